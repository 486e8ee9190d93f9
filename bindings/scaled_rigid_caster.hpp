#pragma once

#include <pybind11/pybind11.h>

#include "axes/scaled_rigid.hpp"
#include "bindings/fixed_caster.hpp"

namespace pybind11::detail {

// Results only: a pelk::ScaledRigid becomes an instance of the package's
// Python class pelk.ScaledRigid, looked up anew at every conversion.
template <>
struct type_caster<pelk::ScaledRigid> {
  static constexpr auto name = const_name("ScaledRigid");

  static handle cast(const pelk::ScaledRigid& src, return_value_policy, handle) {
    const auto package = module_::import("pelk");
    auto rotation = reinterpret_steal<object>(
        make_caster<pelk::Matrix2d>::cast(src.rotation(), return_value_policy::copy, handle()));
    if (!rotation) throw error_already_set();
    auto translation = reinterpret_steal<object>(
        make_caster<pelk::Vector2d>::cast(src.translation(), return_value_policy::copy, handle()));
    if (!translation) throw error_already_set();
    const tuple arguments = make_tuple(std::move(rotation), std::move(translation), src.scale());
    const object cls = package.attr("ScaledRigid");
    PyObject* result = PyObject_CallObject(cls.ptr(), arguments.ptr());
    if (result == nullptr) throw error_already_set();
    return result;
  }
};

}  // namespace pybind11::detail
