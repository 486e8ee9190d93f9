#pragma once

#include <pybind11/gil_safe_call_once.h>
#include <pybind11/pybind11.h>

#ifdef __GLIBCXX__
#include <cxxabi.h>
#include <unistd.h>
#endif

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

#ifdef __GLIBCXX__
// CPython ends a daemon thread that waits for the GIL while the interpreter
// finalises by unwinding its stack (pthread_exit, a forced unwind), and the
// destructors on it then run without a thread state. Frames further up
// hold references too (pybind11's dispatcher the dict of a call by keyword),
// whose release then ends the process; so the thread waits here for the
// process to end instead, as CPython 3.14 itself does. Any other forced
// unwind goes on. Called from a handler of abi::__forced_unwind.
[[noreturn]] inline void forced_unwind_in_python_call() {
#if PY_VERSION_HEX >= 0x030D0000
  const bool finalizing = Py_IsFinalizing() != 0;
#else
  const bool finalizing = _Py_IsFinalizing() != 0;
#endif
  if (finalizing) {
    for (;;) pause();
  }
  throw;
}
#endif

// pelk.ScaledRigid(rotation, translation, scale): a new reference, or null
// with a Python error set.
//
// The references held across the calls into Python are raw and released by
// hand, never by a destructor, so that a forced unwind (above) releases
// none; it leaks them, which is harmless, since the thread is ending.
inline PyObject* new_scaled_rigid(const ScaledRigid& value) {
  const PackageNames& names = package_names();
  PyObject* package = nullptr;
  PyObject* arguments = nullptr;
  PyObject* cls = nullptr;
  PyObject* result = nullptr;
  const auto release = [&] {
    Py_XDECREF(cls);
    Py_XDECREF(arguments);
    Py_XDECREF(package);
  };
  try {
    // What PyImport_ImportModule("pelk") does, without making the name anew.
    package = PyImport_Import(names.package);
    if (package != nullptr) arguments = PyTuple_New(3);
    if (arguments != nullptr && set_scaled_rigid_arguments(arguments, value)) {
      cls = PyObject_GetAttr(package, names.cls);
    }
    if (cls != nullptr) result = PyObject_CallObject(cls, arguments);
#ifdef __GLIBCXX__
  } catch (abi::__forced_unwind&) {
    forced_unwind_in_python_call();
#endif
  } catch (...) {
    release();
    throw;
  }
  release();
  return result;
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
