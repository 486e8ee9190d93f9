#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "axes/compass_axes.hpp"
#include "axes/named_axes.hpp"
#include "axes/rotation.hpp"

namespace pelk::bindings {

// Every parameter of a bound class (self included) goes through this caster.
// pybind11 would take None as a null pointer, and an instance made by
// __new__ alone (or whose __setstate__ failed) as freshly allocated,
// unconstructed memory; both are refused here before pybind11 looks closer.
template <typename Base>
class CheckedCaster : public Base {
 public:
  bool load(pybind11::handle src, bool convert) {
    if (src.is_none()) return false;
    if (this->typeinfo != nullptr && PyObject_TypeCheck(src.ptr(), this->typeinfo->type)) {
      auto* instance = reinterpret_cast<pybind11::detail::instance*>(src.ptr());
      const auto slot = instance->get_value_and_holder();
      if (slot.value_ptr() == nullptr || !slot.holder_constructed()) {
        throw pybind11::type_error(std::string(Py_TYPE(src.ptr())->tp_name) +
                                   " object is not initialised");
      }
    }
    return Base::load(src, convert);
  }
};

template <typename T>
using CheckedValueCaster = CheckedCaster<pybind11::detail::type_caster_base<T>>;

template <typename T>
using CheckedSharedCaster =
    CheckedCaster<pybind11::detail::copyable_holder_caster<T, std::shared_ptr<T>>>;

}  // namespace pelk::bindings

namespace pybind11::detail {

template <>
class type_caster<pelk::NamedAxes<2>>
    : public pelk::bindings::CheckedValueCaster<pelk::NamedAxes<2>> {};
template <>
class type_caster<pelk::geo::CompassAxes>
    : public pelk::bindings::CheckedValueCaster<pelk::geo::CompassAxes> {};
template <>
class type_caster<pelk::Rotation<double, 2>>
    : public pelk::bindings::CheckedValueCaster<pelk::Rotation<double, 2>> {};
}  // namespace pybind11::detail
