#pragma once

#include <pybind11/gil_safe_call_once.h>
#include <pybind11/pybind11.h>

#include "axes/scaled_rigid.hpp"
#include "bindings/fixed_caster.hpp"

namespace pelk::bindings {

// The names of the package and its class, interned once: a name made from a
// C string at every conversion cost more than the lookup it names.
struct PackageNames {
  PyObject* package;
  PyObject* cls;
};

inline const PackageNames& package_names() {
  PYBIND11_CONSTINIT static pybind11::gil_safe_call_once_and_store<PackageNames> storage;
  return storage
      .call_once_and_store_result([] {
        // Kept for good, like every interned name of the interpreter.
        PyObject* const package = PyUnicode_InternFromString("pelk");
        if (package == nullptr) throw pybind11::error_already_set();
        PyObject* const cls = PyUnicode_InternFromString("ScaledRigid");
        if (cls == nullptr) {
          Py_DECREF(package);
          throw pybind11::error_already_set();
        }
        return PackageNames{package, cls};
      })
      .get_stored();
}

}  // namespace pelk::bindings

namespace pybind11::detail {

// Results only: a pelk::ScaledRigid becomes an instance of the package's
// Python class pelk.ScaledRigid. The package is imported and the class
// looked up anew at every conversion.
template <>
struct type_caster<pelk::ScaledRigid> {
  static constexpr auto name = const_name("ScaledRigid");

  static handle cast(const pelk::ScaledRigid& src, return_value_policy, handle) {
    const pelk::bindings::PackageNames& names = pelk::bindings::package_names();
    // What PyImport_ImportModule("pelk") does, without making the name anew.
    const auto package = reinterpret_steal<object>(PyImport_Import(names.package));
    if (!package) throw error_already_set();
    auto rotation = reinterpret_steal<object>(
        make_caster<pelk::Matrix2d>::cast(src.rotation(), return_value_policy::copy, handle()));
    if (!rotation) throw error_already_set();
    auto translation = reinterpret_steal<object>(
        make_caster<pelk::Vector2d>::cast(src.translation(), return_value_policy::copy, handle()));
    if (!translation) throw error_already_set();
    const tuple arguments = make_tuple(std::move(rotation), std::move(translation), src.scale());
    const auto cls = reinterpret_steal<object>(PyObject_GetAttr(package.ptr(), names.cls));
    if (!cls) throw error_already_set();
    PyObject* result = PyObject_CallObject(cls.ptr(), arguments.ptr());
    if (result == nullptr) throw error_already_set();
    return result;
  }
};

}  // namespace pybind11::detail
