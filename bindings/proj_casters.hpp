#pragma once

#include <memory>
#include <type_traits>

#include "bindings/checked_caster.hpp"
#include "proj/crs.hpp"
#include "proj/transformer.hpp"

namespace pybind11::detail {

// class_ recognises a holder by pybind11's own holder caster; these casters
// are the checked ones, so the two holders are declared here.
template <>
struct is_holder_type<pelk::proj::CRS, std::shared_ptr<pelk::proj::CRS>> : std::true_type {};
template <>
struct is_holder_type<pelk::proj::Transformer, std::shared_ptr<pelk::proj::Transformer>>
    : std::true_type {};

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
