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

// Fills the new 3-tuple `arguments` with rotation, translation and scale;
// false with a Python error set when an item cannot be made.
inline bool set_scaled_rigid_arguments(PyObject* arguments, const ScaledRigid& value) {
  const auto set = [arguments](Py_ssize_t index, PyObject* item) {
    if (item == nullptr) return false;
    PyTuple_SET_ITEM(arguments, index, item);
    return true;
  };
  constexpr auto copy = pybind11::return_value_policy::copy;
  return set(0, detail::make_caster<Matrix2d>::cast(value.rotation(), copy, {}).ptr()) &&
         set(1, detail::make_caster<Vector2d>::cast(value.translation(), copy, {}).ptr()) &&
         set(2, PyFloat_FromDouble(value.scale()));
}

// pelk.ScaledRigid(rotation, translation, scale): a new reference, or null
// with a Python error set.
inline PyObject* new_scaled_rigid(const ScaledRigid& value) {
  const PackageNames& names = package_names();
  using pybind11::reinterpret_steal;
  // The import that builtins.__import__ makes, without its fromlist: for a
  // package, PyImport_ImportModule's fromlist runs importlib's Python code
  // at every call, a third of the conversion's cost.
  const auto package = reinterpret_steal<pybind11::object>(
      PyImport_ImportModuleLevelObject(names.package, nullptr, nullptr, nullptr, 0));
  if (!package) return nullptr;
  const auto arguments = reinterpret_steal<pybind11::object>(PyTuple_New(3));
  if (!arguments || !set_scaled_rigid_arguments(arguments.ptr(), value)) return nullptr;
  const auto cls = reinterpret_steal<pybind11::object>(PyObject_GetAttr(package.ptr(), names.cls));
  if (!cls) return nullptr;
  return PyObject_CallObject(cls.ptr(), arguments.ptr());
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
    PyObject* const result = pelk::bindings::new_scaled_rigid(src);
    if (result == nullptr) throw error_already_set();
    return result;
  }
};

}  // namespace pybind11::detail
