#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>

namespace pelk::bindings {

// From 3.9 to 3.13 CPython ends a daemon thread that takes the GIL while the
// interpreter finalises by unwinding its stack (pthread_exit). With a call
// of this module on that stack, say in an argument conversion that runs
// Python code, the destructors of pybind11's dispatcher and casters then
// release references without a thread state, and the process crashes. So
// no thread is ever ended inside a call: atexit, which runs before the
// interpreter finalises, lets the calls in flight finish, and a thread that
// starts a call after that waits for the process to end without the GIL, as
// CPython 3.14 makes such threads wait itself. Every entry of the module
// counts its call through a `CallInFlight`; `guard_entries` gives one to
// each function that pybind11 binds.
namespace exit_barrier {

// The module's own, read and written with the GIL held.
struct State {
  int threads_in_call = 0;
  bool closing = false;
  PyThreadState* closer = nullptr;  // the thread that runs the atexit callbacks
};
inline State state;
inline thread_local int depth = 0;  // this thread's calls, nested ones included

// A call in a thread that is not the interpreter's last is never to return.
[[noreturn]] inline void wait_for_the_end() {
  PyEval_SaveThread();
  for (;;) pause();
}

class CallInFlight {
 public:
  CallInFlight() : depth_(depth) {
    if (depth_++ > 0) return;
    if (state.closing && PyThreadState_Get() != state.closer) wait_for_the_end();
    ++state.threads_in_call;
  }
  ~CallInFlight() {
    if (--depth_ == 0) --state.threads_in_call;
  }
  CallInFlight(const CallInFlight&) = delete;
  CallInFlight& operator=(const CallInFlight&) = delete;

 private:
  int& depth_;
};

// A daemon thread blocked for good inside a call would hold up the exit for
// ever; past this it is left to CPython.
constexpr std::chrono::seconds longest_wait{2};

inline PyObject* let_calls_finish(PyObject*, PyObject*) {
  state.closing = true;
  state.closer = PyThreadState_Get();
  const int own = depth > 0 ? 1 : 0;
  const auto deadline = std::chrono::steady_clock::now() + longest_wait;
  while (state.threads_in_call > own && std::chrono::steady_clock::now() < deadline) {
    Py_BEGIN_ALLOW_THREADS std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Py_END_ALLOW_THREADS
  }
  Py_RETURN_NONE;
}

// A forked child has only the thread that forked.
inline PyObject* forget_other_threads(PyObject*, PyObject*) {
  state.threads_in_call = depth > 0 ? 1 : 0;
  Py_RETURN_NONE;
}

// Once for the library, before its first module body runs.
inline void install() {
  static bool installed = false;
  if (installed) return;
  static PyMethodDef at_exit = {"pelk_let_calls_finish", let_calls_finish, METH_NOARGS, nullptr};
  static PyMethodDef at_fork = {"pelk_forget_other_threads", forget_other_threads, METH_NOARGS,
                                nullptr};
  const auto callback = [](PyMethodDef* def) {
    auto function = pybind11::reinterpret_steal<pybind11::object>(PyCFunction_New(def, nullptr));
    if (!function) throw pybind11::error_already_set();
    return function;
  };
  pybind11::module_::import("atexit").attr("register")(callback(&at_exit));
  pybind11::module_::import("os").attr("register_at_fork")(pybind11::arg("after_in_child") =
                                                               callback(&at_fork));
  installed = true;
}

// The call as CPython makes it of a function without a vectorcall entry:
// a tuple and a dict, then the type's tp_call (pybind11's dispatcher).
inline PyObject* general_call(PyObject* function, PyObject* const* args, Py_ssize_t count,
                              PyObject* kwnames) {
  PyObject* const positional = PyTuple_New(count);
  if (positional == nullptr) return nullptr;
  for (Py_ssize_t i = 0; i < count; ++i) {
    Py_INCREF(args[i]);
    PyTuple_SET_ITEM(positional, i, args[i]);
  }
  PyObject* keywords = nullptr;
  const Py_ssize_t keyword_count = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  if (keyword_count > 0) {
    keywords = PyDict_New();
    for (Py_ssize_t i = 0; keywords != nullptr && i < keyword_count; ++i) {
      if (PyDict_SetItem(keywords, PyTuple_GET_ITEM(kwnames, i), args[count + i]) != 0) {
        Py_CLEAR(keywords);
      }
    }
    if (keywords == nullptr) {
      Py_DECREF(positional);
      return nullptr;
    }
  }
  PyObject* result = nullptr;
  if (Py_EnterRecursiveCall(" while calling a Python object") == 0) {
    result = Py_TYPE(function)->tp_call(function, positional, keywords);
    Py_LeaveRecursiveCall();
  }
  Py_DECREF(positional);
  Py_XDECREF(keywords);
  return result;
}

inline PyObject* counted_call(PyObject* function, PyObject* const* args, std::size_t nargsf,
                              PyObject* kwnames) {
  const CallInFlight call;
  return general_call(function, args, PyVectorcall_NARGS(nargsf), kwnames);
}

// pybind11's functions take METH_VARARGS | METH_KEYWORDS, for which CPython
// sets no vectorcall entry: this one counts the call. An entry set already
// is a fast entry of this module's, which counts its calls itself.
inline void count_calls_of(PyObject* object) {
  if (object == nullptr || !PyCFunction_Check(object)) return;
  if (PyCFunction_GET_FLAGS(object) != (METH_VARARGS | METH_KEYWORDS)) {
    throw std::logic_error(std::string("exit barrier: unexpected kind of function ") +
                           reinterpret_cast<PyCFunctionObject*>(object)->m_ml->ml_name);
  }
  auto* const function = reinterpret_cast<PyCFunctionObject*>(object);
  if (function->vectorcall == nullptr) function->vectorcall = &counted_call;
}

// The functions that a class attribute calls: its own, a method's, a
// property's accessors, a wrapper's __func__.
inline void count_calls_of_attribute(PyObject* value) {
  if (PyCFunction_Check(value)) {
    count_calls_of(value);
  } else if (PyInstanceMethod_Check(value)) {
    count_calls_of(PyInstanceMethod_GET_FUNCTION(value));
  } else if (PyObject_TypeCheck(value, &PyProperty_Type)) {
    for (const char* accessor : {"fget", "fset", "fdel"}) {
      count_calls_of(pybind11::handle(value).attr(accessor).ptr());
    }
  } else if (PyObject_HasAttrString(value, "__func__")) {
    count_calls_of(pybind11::handle(value).attr("__func__").ptr());
  }
}

inline pybind11::object name_of(pybind11::handle module) {
  return pybind11::reinterpret_steal<pybind11::object>(PyModule_GetNameObject(module.ptr()));
}

// Every function of `module`, of its submodules and of the classes they
// define: what the module body bound.
inline void guard_entries(pybind11::handle module) {
  const pybind11::str name = name_of(module);
  const pybind11::dict items =
      pybind11::reinterpret_borrow<pybind11::dict>(PyModule_GetDict(module.ptr()));
  for (const auto [key, value] : items) {
    if (PyModule_Check(value.ptr())) {
      const auto inner = name_of(value);
      if (inner && PyUnicode_Tailmatch(inner.ptr(), (name + pybind11::str(".")).ptr(), 0,
                                       PY_SSIZE_T_MAX, -1) == 1) {
        guard_entries(value);
      }
    } else if (PyType_Check(value.ptr())) {
      if (!pybind11::object(value.attr("__module__")).equal(name)) continue;
      auto* const type = reinterpret_cast<PyTypeObject*>(value.ptr());
      PyObject* attribute_name = nullptr;
      PyObject* attribute = nullptr;
      Py_ssize_t position = 0;
      while (PyDict_Next(type->tp_dict, &position, &attribute_name, &attribute)) {
        count_calls_of_attribute(attribute);
      }
    } else {
      count_calls_of_attribute(value.ptr());
    }
  }
}

}  // namespace exit_barrier
}  // namespace pelk::bindings
