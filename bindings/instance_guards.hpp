#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <memory>
#include <string>

namespace pelk::bindings {

namespace guards {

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

inline void free_init_guard(PyObject* capsule) {
  delete static_cast<InitGuard*>(PyCapsule_GetPointer(capsule, nullptr));
}

// object's own descriptor of `__class__`, which does CPython's checks of an
// assignment; looked up once, kept for the process's lifetime.
inline PyObject* object_class_descriptor() {
  static PyObject* const descriptor = [] {
    const auto dict = pybind11::reinterpret_borrow<pybind11::object>(
                          reinterpret_cast<PyObject*>(&PyBaseObject_Type))
                          .attr("__dict__");
    return pybind11::object(dict["__class__"]).release().ptr();
  }();
  return descriptor;
}

inline PyObject* get_class(PyObject* self, void*) {
  Py_INCREF(Py_TYPE(self));
  return reinterpret_cast<PyObject*>(Py_TYPE(self));
}

// Sound only when both classes hold the same bound C++ types in the same
// order: then every value and holder of the instance keeps its meaning.
inline bool same_bound_parts(PyTypeObject* from, PyTypeObject* to) {
  auto* instance_base =
      reinterpret_cast<PyTypeObject*>(pybind11::detail::get_internals().instance_base);
  if (!PyType_IsSubtype(to, instance_base)) return false;
  return pybind11::detail::all_type_info(from) == pybind11::detail::all_type_info(to);
}

inline int set_class(PyObject* self, PyObject* value, void*) {
  if (value != nullptr && PyType_Check(value)) {
    auto* from = Py_TYPE(self);
    auto* to = reinterpret_cast<PyTypeObject*>(value);
    if (from != to && !same_bound_parts(from, to)) {
      PyErr_Format(PyExc_TypeError, "__class__ assignment: '%s' object layout differs from '%s'",
                   to->tp_name, from->tp_name);
      return -1;
    }
  }
  PyObject* const descriptor = object_class_descriptor();
  return Py_TYPE(descriptor)->tp_descr_set(descriptor, self, value);
}

inline PyGetSetDef class_getset[] = {
    {"__class__", get_class, set_class, "the object's class", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

inline void set_in_class_dict(PyTypeObject* type, const char* name, PyObject* value) {
  const auto owned = pybind11::reinterpret_steal<pybind11::object>(value);
  if (!owned || PyDict_SetItemString(type->tp_dict, name, owned.ptr()) != 0) {
    throw pybind11::error_already_set();
  }
}

}  // namespace guards

// All bound classes share pybind11's common base and one instance layout,
// and this base is shared with every other module of the registry, so the
// guards live on each of pelk's own classes instead:
// - `__new__` of the class's own, the very wrapper CPython gives a type with
//   a tp_new of its own. copyreg (pickle protocols 0 and 1, `__reduce__`)
//   then stops at this class and refuses it with TypeError, instead of
//   calling the common base, whose allocation throws out of a C callback.
// - `__class__` whose assignment to another bound class raises TypeError,
//   since the C++ value would then be used as the other type.
inline void isolate_bound_class(pybind11::handle cls) {
  if (!PyType_Check(cls.ptr())) throw pybind11::type_error("not a class");
  guards::object_class_descriptor();  // now, not at the first assignment
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  const auto object_dict = pybind11::reinterpret_borrow<pybind11::object>(
                               reinterpret_cast<PyObject*>(&PyBaseObject_Type))
                               .attr("__dict__");
  const pybind11::object object_new = object_dict["__new__"];
  if (!PyCFunction_Check(object_new.ptr())) throw pybind11::type_error("unexpected object.__new__");
  PyMethodDef* const new_wrapper = reinterpret_cast<PyCFunctionObject*>(object_new.ptr())->m_ml;
  guards::set_in_class_dict(type, "__new__", PyCFunction_NewEx(new_wrapper, cls.ptr(), nullptr));
  guards::set_in_class_dict(type, "__class__", PyDescr_NewGetSet(type, guards::class_getset));
  PyType_Modified(type);
}

// The __init__ of a class that has a bound C++ subclass, called on an
// instance of that subclass, finds no value of its own type in it. The
// wrapper keeps the signature text and refuses such a `self` first.
template <typename Class>
void guard_init_of_base_class(Class& cls) {
  auto guard = std::make_unique<guards::InitGuard>();
  guard->init = cls.attr("__init__");
  guard->type = pybind11::detail::get_type_info(typeid(typename Class::type));
  guard->doc = pybind11::str(guard->init.attr("__doc__"));
  guard->def = {"__init__",
                reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guards::guarded_init)),
                METH_VARARGS | METH_KEYWORDS, guard->doc.c_str()};
  // The wrapper's capsule owns the guard: both go with the class (a failed
  // import frees its classes). CPython reads a function's PyMethodDef only
  // before it releases the function's self.
  const auto capsule = pybind11::reinterpret_steal<pybind11::object>(
      PyCapsule_New(guard.get(), nullptr, guards::free_init_guard));
  if (!capsule) throw pybind11::error_already_set();
  guards::InitGuard* const owned = guard.release();
  const auto function = pybind11::reinterpret_steal<pybind11::object>(
      PyCFunction_NewEx(&owned->def, capsule.ptr(), nullptr));
  if (!function) throw pybind11::error_already_set();
  const auto method =
      pybind11::reinterpret_steal<pybind11::object>(PyInstanceMethod_New(function.ptr()));
  if (!method) throw pybind11::error_already_set();
  cls.attr("__init__") = method;
}

}  // namespace pelk::bindings
