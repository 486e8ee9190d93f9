#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>
#include <structmember.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#ifdef __GLIBCXX__
#include <cxxabi.h>
#endif

#include "axes/fixed.hpp"
#include "bindings/checked_caster.hpp"
#include "bindings/exit_barrier.hpp"
#include "bindings/fixed_caster.hpp"

namespace pelk::bindings {

// Why this exists: a point transform is the call users make millions of
// times, and pybind11's dispatcher around it (the argument tuple, its
// function_call with two vectors, the loader frame, the type record looked up
// by name) cost twice the proj_trans it wraps: 361 ns a call against 117 ns.
// A vectorcall entry on pybind11's own function object takes the one call
// shape that needs neither matching nor conversion: every argument by
// position and of exactly its natural type (`self` an initialised instance
// of exactly the bound class, a float64 ndarray that the array caster takes
// without conversion, a float). It loads them with the same casters, calls
// the same function, converts the result with the same caster and translates
// exceptions with pybind11's translators: 228 ns, and 1713 -> 1250 ns for
// geopose_to_epsg3857. Every other call goes to pybind11's dispatcher
// unchanged, through the function's tp_call, so the function object, its
// matching, conversions and messages stay pybind11's.
// Loading without conversion makes no temporaries, so no loader frame.
namespace fast_call {

namespace detail = pybind11::detail;

// The Python type whose exact instances a parameter takes without matching.
template <typename T>
PyTypeObject* natural_type();
template <>
inline PyTypeObject* natural_type<double>() {
  return &PyFloat_Type;
}
template <>
inline PyTypeObject* natural_type<Vector2d>() {
  return numpy_float64().array_type;
}

template <typename A>
class ExactArgument {
 public:
  bool load(PyObject* object) {
    return Py_TYPE(object) == natural_type<detail::intrinsic_t<A>>() && caster.load(object, false);
  }
  decltype(auto) get() && { return detail::cast_op<A>(std::move(caster)); }

 private:
  detail::make_caster<A> caster;
};

// The C++ object of `object` when it is an initialised instance of exactly
// the bound class C; null otherwise.
template <typename C>
C* exact_self(PyObject* object) {
  const detail::type_info* record = RegisteredType<C>::get();
  if (record == nullptr || Py_TYPE(object) != record->type) return nullptr;
  auto part = reinterpret_cast<detail::instance*>(object)->get_value_and_holder();
  if (part.value_ptr() == nullptr || !part.holder_constructed()) return nullptr;
  return part.template value_ptr<C>();
}

inline const detail::function_record* record_of(PyObject* function) {
  return static_cast<const detail::function_record*>(PyCapsule_GetPointer(
      PyCFunction_GET_SELF(function), detail::get_function_record_capsule_name()));
}

// pybind11's report of a result that did not convert.
inline PyObject* unconvertible_result(PyObject* function) {
  std::string message =
      "Unable to convert function return value to a Python type! The signature was\n\t";
  message += record_of(function)->signature;
  if (message.find("std::") != std::string::npos) {
    message +=
        "\n\n"
        "Did you forget to `#include <pybind11/stl.h>`? Or <pybind11/complex.h>,\n"
        "<pybind11/functional.h>, <pybind11/chrono.h>, etc. Some automatic\n"
        "conversions are optional and require extra headers to be included\n"
        "when compiling your pybind11 module.";
  }
  if (PyErr_Occurred()) {
    pybind11::raise_from(PyExc_TypeError, message.c_str());
  } else {
    pybind11::set_error(PyExc_TypeError, message.c_str());
  }
  return nullptr;
}

// Runs `body` (true: `result` is set) under pybind11's handling of what a
// call throws: a Python error restored, any other exception translated by
// pybind11's translators. An error that pybind11 takes as "no overload
// matched" gives false: the general path then says so in its own words.
template <typename Body>
bool guarded(PyObject*& result, Body&& body) {
  try {
    return body();
  } catch (pybind11::reference_cast_error&) {
    return false;
  } catch (pybind11::error_already_set& error) {
    error.restore();
#ifdef __GLIBCXX__
  } catch (abi::__forced_unwind&) {
    throw;
#endif
  } catch (...) {
    detail::try_translate_exceptions();
  }
  result = nullptr;
  return true;
}

// The result converted as pybind11's dispatcher converts it.
template <typename R>
PyObject* convert_result(PyObject* function, PyObject* parent, R&& value) {
  const pybind11::handle out = detail::make_caster<R>::cast(
      std::forward<R>(value), pybind11::return_value_policy::move, parent);
  return out ? out.ptr() : unconvertible_result(function);
}

// `self`: an initialised instance of exactly the bound class C.
template <typename C>
class ExactSelf {
 public:
  bool load(PyObject* object) {
    self = exact_self<C>(object);
    return self != nullptr;
  }
  const C& get() && { return *self; }

 private:
  const C* self = nullptr;
};

// The call of Invoke::invoke on the arguments that `Loaders` take, one each.
template <typename Invoke, typename... Loaders>
struct ExactCall {
  static constexpr Py_ssize_t arity = sizeof...(Loaders);

  static bool call(PyObject* function, PyObject* const* args, PyObject*& result) {
    return call(function, args, result, std::index_sequence_for<Loaders...>{});
  }

  template <std::size_t... I>
  static bool call(PyObject* function, PyObject* const* args, PyObject*& result,
                   std::index_sequence<I...>) {
    return guarded(result, [&] {
      std::tuple<Loaders...> loaded;
      if (!(std::get<I>(loaded).load(args[I]) && ...)) return false;
      result = convert_result(function, arity > 0 ? args[0] : nullptr,
                              Invoke::invoke(std::move(std::get<I>(loaded)).get()...));
      return true;
    });
  }
};

template <auto F, typename Signature = decltype(F)>
struct Shape;

// A const member function: `self` first, then its parameters.
template <auto F, typename R, typename C, typename... A>
struct Shape<F, R (C::*)(A...) const> : ExactCall<Shape<F>, ExactSelf<C>, ExactArgument<A>...> {
  static R invoke(const C& self, A... args) { return (self.*F)(std::forward<A>(args)...); }
};

// A free function: its parameters.
template <auto F, typename R, typename... A>
struct Shape<F, R (*)(A...)> : ExactCall<Shape<F>, ExactArgument<A>...> {
  static R invoke(A... args) { return F(std::forward<A>(args)...); }
};

template <auto F>
PyObject* vectorcall(PyObject* function, PyObject* const* args, std::size_t nargsf,
                     PyObject* kwnames) {
  const exit_barrier::CallInFlight call;
  const Py_ssize_t count = PyVectorcall_NARGS(nargsf);
  if (count == Shape<F>::arity && (kwnames == nullptr || PyTuple_GET_SIZE(kwnames) == 0)) {
    if (Py_EnterRecursiveCall(" while calling a Python object") != 0) return nullptr;
    PyObject* result = nullptr;
    const bool done = Shape<F>::call(function, args, result);
    Py_LeaveRecursiveCall();
    if (done) return result;
  }
  return exit_barrier::general_call(function, args, count, kwnames);
}

// Calling an instance goes through its class's tp_call: CPython's generic
// slot, which looks `__call__` up and binds it at every call (~25 ns). This
// one takes the same shape first; the slot it replaces gets every other call.
// Assigning the class's `__call__` afterwards makes CPython reset the slot.
template <auto F>
class InstanceCall {
 public:
  static void install(PyTypeObject* type, PyObject* call_function) {
    Py_INCREF(call_function);  // for good: the slot may outlive the attribute
    function = call_function;
    generic = type->tp_call;
    type->tp_call = &call;
  }

 private:
  static PyObject* call(PyObject* self, PyObject* args, PyObject* kwargs) {
    const exit_barrier::CallInFlight in_flight;
    constexpr Py_ssize_t arity = Shape<F>::arity;
    if (PyTuple_GET_SIZE(args) == arity - 1 &&
        (kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0)) {
      PyObject* argv[arity] = {self};
      for (Py_ssize_t i = 1; i < arity; ++i) argv[i] = PyTuple_GET_ITEM(args, i - 1);
      if (Py_EnterRecursiveCall(" while calling a Python object") != 0) return nullptr;
      PyObject* result = nullptr;
      const bool done = Shape<F>::call(function, argv, result);
      Py_LeaveRecursiveCall();
      if (done) return result;
    }
    return generic(self, args, kwargs);
  }

  static inline PyObject* function = nullptr;  // the class's __call__
  static inline ternaryfunc generic = nullptr;
};

// pybind11 puts a method in its class as an instancemethod, which CPython's
// method-call path (`t.transform(a)`) binds into a new bound method at every
// call (~30 ns). This attribute is an instancemethod in all else: read from
// the class it is itself (pybind11's metaclass hands instancemethods back
// so, and aliasing in a subclass relies on it), from an instance a bound
// method, and its attributes are its type's first, then the function's. It
// is a method descriptor as well: that path then calls it with `self`
// first, binding nothing.
// The type is static because that is the one kind that is immutable on
// every interpreter from 3.9 (a heap type can be made immutable from 3.10
// only), and without tp_new it makes no instance from Python; an instance
// without a function therefore never exists, but no slot relies on that.
struct Method {
  PyObject_HEAD PyObject* function;
  vectorcallfunc vectorcall;

  // Puts a Method for the class's attribute `name` (an instancemethod) in its place.
  static void install(PyTypeObject* cls, const char* name) {
    PyObject* const current = PyDict_GetItemString(cls->tp_dict, name);
    if (current == nullptr || !PyInstanceMethod_Check(current)) {
      throw std::logic_error(std::string("fast method: ") + name + " is not an instancemethod");
    }
    auto* const method = PyObject_New(Method, type());
    if (method == nullptr) throw pybind11::error_already_set();
    method->function = PyInstanceMethod_GET_FUNCTION(current);
    Py_INCREF(method->function);
    method->vectorcall = call;
    // Straight into the dict: setting the attribute would make CPython reset
    // the class's call slot when the name is `__call__`.
    const int status =
        PyDict_SetItemString(cls->tp_dict, name, reinterpret_cast<PyObject*>(method));
    Py_DECREF(method);
    if (status != 0) throw pybind11::error_already_set();
    PyType_Modified(cls);
  }

  // The function of `object` if it is a Method; null otherwise.
  static PyObject* function_of(PyObject* object) {
    return Py_TYPE(object) == type() ? of(object)->function : nullptr;
  }

 private:
  static Method* of(PyObject* self) { return reinterpret_cast<Method*>(self); }

  static PyObject* no_function() {
    PyErr_SetString(PyExc_TypeError, "pelk.backend.method has no function");
    return nullptr;
  }

  static PyObject* call(PyObject* self, PyObject* const* args, std::size_t nargsf,
                        PyObject* kwnames) {
    PyObject* const function = of(self)->function;
    if (function == nullptr) return no_function();
    return PyObject_Vectorcall(function, args, nargsf, kwnames);
  }

  static PyObject* get(PyObject* self, PyObject* instance, PyObject*) {
    if (instance == nullptr) {
      Py_INCREF(self);
      return self;
    }
    PyObject* const function = of(self)->function;
    if (function == nullptr) return no_function();
    return PyMethod_New(function, instance);
  }

  static PyObject* getattro(PyObject* self, PyObject* name) {
    PyTypeObject* const type = Py_TYPE(self);
    PyObject* const attribute = _PyType_Lookup(type, name);  // held by the immutable type
    if (attribute != nullptr) {
      const descrgetfunc get = Py_TYPE(attribute)->tp_descr_get;
      if (get != nullptr) return get(attribute, self, reinterpret_cast<PyObject*>(type));
      Py_INCREF(attribute);
      return attribute;
    }
    PyObject* const function = of(self)->function;
    if (function == nullptr) {
      PyErr_Format(PyExc_AttributeError, "'%.100s' object has no attribute '%U'", type->tp_name,
                   name);
      return nullptr;
    }
    return PyObject_GetAttr(function, name);
  }

  static PyObject* repr(PyObject* self) {
    PyObject* const function = of(self)->function;
    PyObject* name = nullptr;
    if (function != nullptr) {
      name = PyObject_GetAttrString(function, "__name__");
      if (name == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
        PyErr_Clear();
      } else if (!PyUnicode_Check(name)) {
        Py_CLEAR(name);
      }
    }
    PyObject* const text =
        PyUnicode_FromFormat("<%s %V at %p>", Py_TYPE(self)->tp_name, name, "?", self);
    Py_XDECREF(name);
    return text;
  }

  static PyObject* func(PyObject* self, void*) {
    PyObject* const function = of(self)->function;
    if (function == nullptr) Py_RETURN_NONE;
    Py_INCREF(function);
    return function;
  }

  static PyObject* doc(PyObject* self, void*) {
    PyObject* const function = of(self)->function;
    if (function == nullptr) Py_RETURN_NONE;
    return PyObject_GetAttrString(function, "__doc__");
  }

  static void dealloc(PyObject* self) {
    Py_XDECREF(of(self)->function);
    Py_TYPE(self)->tp_free(self);
  }

  // Made once for the process.
  static PyTypeObject* type() {
    static PyTypeObject* const ready = [] {
      static PyGetSetDef getset[] = {{"__func__", func, nullptr, nullptr, nullptr},
                                     {"__doc__", doc, nullptr, nullptr, nullptr},
                                     {nullptr, nullptr, nullptr, nullptr, nullptr}};
      static PyTypeObject made{};
      made.ob_base = PyVarObject{PyObject_HEAD_INIT(nullptr) 0};
      made.tp_name = "pelk.backend.method";
      made.tp_basicsize = sizeof(Method);
      made.tp_dealloc = dealloc;
      made.tp_vectorcall_offset = offsetof(Method, vectorcall);
      made.tp_repr = repr;
      made.tp_call = PyVectorcall_Call;
      made.tp_getattro = getattro;
      made.tp_flags =
          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_HAVE_VECTORCALL;
      made.tp_getset = getset;
      made.tp_descr_get = get;
      if (PyType_Ready(&made) != 0) throw pybind11::error_already_set();
      return &made;
    }();
    return ready;
  }
};

}  // namespace fast_call

// Gives the function that `attribute` holds (a pybind11 function of one
// overload binding F, or a method wrapping one) the fast entry for F.
template <auto F>
void add_fast_call(pybind11::handle attribute) {
  PyObject* function = attribute.ptr();
  if (PyInstanceMethod_Check(function)) function = PyInstanceMethod_GET_FUNCTION(function);
  const bool pybind11_function =
      PyCFunction_CheckExact(function) &&
      PyCFunction_GET_FLAGS(function) == (METH_VARARGS | METH_KEYWORDS) &&
      PyCapsule_CheckExact(PyCFunction_GET_SELF(function)) &&
      pybind11::detail::is_function_record_capsule(
          pybind11::reinterpret_borrow<pybind11::capsule>(PyCFunction_GET_SELF(function)));
  if (!pybind11_function) throw std::logic_error("add_fast_call: not a pybind11 function");
  const auto* record = fast_call::record_of(function);
  if (record->next != nullptr ||
      record->nargs != static_cast<std::uint16_t>(fast_call::Shape<F>::arity)) {
    throw std::logic_error(std::string("add_fast_call: ") + record->name +
                           " is not one overload of this shape");
  }
  reinterpret_cast<PyCFunctionObject*>(function)->vectorcall = &fast_call::vectorcall<F>;
}

// Calling an instance of `cls`, whose `__call__` binds F, takes the fast
// entry too.
template <auto F, typename Class>
void add_fast_instance_call(Class& cls) {
  PyObject* function = cls.attr("__call__").ptr();  // held by the class
  if (PyObject* const wrapped = fast_call::Method::function_of(function)) {
    function = wrapped;
  } else if (PyInstanceMethod_Check(function)) {
    function = PyInstanceMethod_GET_FUNCTION(function);
  }
  if (!PyCFunction_CheckExact(function) ||
      reinterpret_cast<PyCFunctionObject*>(function)->vectorcall != &fast_call::vectorcall<F>) {
    throw std::logic_error("add_fast_instance_call: __call__ has no fast entry for this function");
  }
  fast_call::InstanceCall<F>::install(reinterpret_cast<PyTypeObject*>(cls.ptr()), function);
}

// `scope.def(name, F, extra...)` with the fast entry for F.
// For a method, the class's attribute is a fast_call::Method.
template <auto F, typename Scope, typename... Extra>
Scope& def_fast(Scope& scope, const char* name, const Extra&... extra) {
  scope.def(name, F, extra...);
  add_fast_call<F>(scope.attr(name));
  if (PyType_Check(scope.ptr())) {
    fast_call::Method::install(reinterpret_cast<PyTypeObject*>(scope.ptr()), name);
  }
  return scope;
}

}  // namespace pelk::bindings
