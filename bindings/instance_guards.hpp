#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <exception>
#include <string>

namespace pelk::bindings {

// Two paths on which pybind11 throws a C++ exception out of a C callback,
// which ends the process; both become a TypeError here.

namespace guards {

inline newfunc& unguarded_base_new() {
  static newfunc original = nullptr;
  return original;
}

inline PyObject* guarded_base_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  try {
    return unguarded_base_new()(type, args, kwargs);
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_TypeError, error.what());
    return nullptr;
  }
}

struct InitGuard {
  pybind11::object init;
  const pybind11::detail::type_info* type;
  std::string doc;
  PyMethodDef def;
};

inline PyObject* guarded_init(PyObject* capsule, PyObject* args, PyObject* kwargs) {
  const auto* guard = static_cast<const InitGuard*>(PyCapsule_GetPointer(capsule, nullptr));
  if (guard == nullptr) return nullptr;
  if (PyTuple_GET_SIZE(args) > 0) {
    PyObject* self = PyTuple_GET_ITEM(args, 0);
    if (PyObject_TypeCheck(self, guard->type->type)) {
      const auto& types = pybind11::detail::all_type_info(Py_TYPE(self));
      if (std::find(types.begin(), types.end(), guard->type) == types.end()) {
        PyErr_SetString(PyExc_TypeError, "__init__(self, ...) called with invalid `self` argument");
        return nullptr;
      }
    }
  }
  return PyObject_Call(guard->init.ptr(), args, kwargs);
}

}  // namespace guards

// Calling pybind11's common base class itself (as pickle protocols 0 and 1
// and object.__reduce__ do) fails to allocate an instance. The base is
// shared by every module of the registry, so it is guarded once.
inline void guard_instance_base() {
  static constexpr const char* marker = "pelk.instance_base_guarded";
  if (pybind11::get_shared_data(marker) != nullptr) return;
  auto* base = reinterpret_cast<PyTypeObject*>(pybind11::detail::get_internals().instance_base);
  guards::unguarded_base_new() = base->tp_new;
  base->tp_new = guards::guarded_base_new;
  PyType_Modified(base);
  pybind11::set_shared_data(marker, base);
}

// The __init__ of a class that has a bound C++ subclass, called on an
// instance of that subclass, finds no value of its own type in it. The
// wrapper keeps the signature text and refuses such a `self` first.
template <typename Class>
void guard_init_of_base_class(Class& cls) {
  auto* guard = new guards::InitGuard{};  // lives as long as the class
  guard->init = cls.attr("__init__");
  guard->type = pybind11::detail::get_type_info(typeid(typename Class::type));
  guard->doc = pybind11::str(guard->init.attr("__doc__"));
  guard->def = {"__init__",
                reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guards::guarded_init)),
                METH_VARARGS | METH_KEYWORDS, guard->doc.c_str()};
  const auto capsule =
      pybind11::reinterpret_steal<pybind11::object>(PyCapsule_New(guard, nullptr, nullptr));
  if (!capsule) throw pybind11::error_already_set();
  const auto function = pybind11::reinterpret_steal<pybind11::object>(
      PyCFunction_NewEx(&guard->def, capsule.ptr(), nullptr));
  if (!function) throw pybind11::error_already_set();
  const auto method =
      pybind11::reinterpret_steal<pybind11::object>(PyInstanceMethod_New(function.ptr()));
  if (!method) throw pybind11::error_already_set();
  cls.attr("__init__") = method;
}

}  // namespace pelk::bindings
