#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "axes/compass_axes.hpp"
#include "axes/named_axes.hpp"
#include "axes/rotation.hpp"
// The axes' own items convert as "Tuple[str, str]" in every unit that binds them.
#include "bindings/axis_caster.hpp"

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
    if (this->typeinfo != nullptr && PyObject_TypeCheck(src.ptr(), this->typeinfo->type) &&
        !fully_initialised(src, Py_TYPE(src.ptr()) == this->typeinfo->type)) {
      throw pybind11::type_error(std::string(Py_TYPE(src.ptr())->tp_name) +
                                 " object is not initialised");
    }
    return Base::load(src, convert);
  }

 private:
  // Every C++ part of the instance, not only the one asked for: a Python
  // class may derive from two bound classes and have run one __init__ only.
  static bool fully_initialised(pybind11::handle src, bool exact_type) {
    auto* instance = reinterpret_cast<pybind11::detail::instance*>(src.ptr());
    const auto built = [](const pybind11::detail::value_and_holder& part) {
      return part.value_ptr() != nullptr && part.holder_constructed();
    };
    // A bound class's own instances have exactly one part.
    if (exact_type) return built(instance->get_value_and_holder());
    for (const auto& part : pybind11::detail::values_and_holders(instance)) {
      if (!built(part)) return false;
    }
    return true;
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
