#pragma once

#include <memory>

#include "bindings/checked_caster.hpp"
#include "proj/crs.hpp"
#include "proj/transformer.hpp"

namespace pybind11::detail {

template <>
class type_caster<pelk::proj::CRS> : public pelk::bindings::CheckedValueCaster<pelk::proj::CRS> {};
template <>
class type_caster<std::shared_ptr<pelk::proj::CRS>>
    : public pelk::bindings::CheckedSharedCaster<pelk::proj::CRS> {};
template <>
class type_caster<pelk::proj::Transformer>
    : public pelk::bindings::CheckedValueCaster<pelk::proj::Transformer> {};
template <>
class type_caster<std::shared_ptr<pelk::proj::Transformer>>
    : public pelk::bindings::CheckedSharedCaster<pelk::proj::Transformer> {};

}  // namespace pybind11::detail
