#pragma once

#include <pybind11/pybind11.h>

#include <deque>
#include <exception>
#include <string>

#include "bindings/exception_messages.hpp"

namespace pelk::bindings {

namespace entry {

// The interpreter keeps the definition record of a module it has loaded and
// reads it until it ends. pybind11's own entry point refills one static
// record at every call, so a second load of the library (under another name)
// would overwrite what the interpreter holds for the first. Each call gets a
// record of its own instead; the records are never destroyed, since the
// interpreter may read them until its very end.
inline PyModuleDef* new_module_def() {
  static auto& records = *new std::deque<PyModuleDef>();
  return &records.emplace_back();
}

// The names in sys.modules that begin with `prefix`.
inline pybind11::set module_names(const pybind11::handle& prefix) {
  pybind11::set names;
  PyObject* const modules = PyImport_GetModuleDict();
  if (!PyDict_Check(modules)) return names;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t position = 0;
  while (PyDict_Next(modules, &position, &key, &value)) {
    if (PyUnicode_Check(key) &&
        PyUnicode_Tailmatch(key, prefix.ptr(), 0, PY_SSIZE_T_MAX, -1) == 1) {
      names.add(key);
    }
  }
  return names;
}

// Undoes what a failed module body left behind: the submodules it entered in
// sys.modules and, once the interpreter has collected them, the classes it
// registered (a freed class leaves pybind11's registry), so that the next
// attempt runs like the first. The pending ImportError is kept.
inline void forget_failed_attempt(const pybind11::object& prefix, const pybind11::set& before) {
  const pybind11::error_scope pending;
  try {
    PyObject* const modules = PyImport_GetModuleDict();
    for (const auto name : module_names(prefix)) {
      if (!before.contains(name) && PyDict_DelItem(modules, name.ptr()) != 0) PyErr_Clear();
    }
    // The classes sit in reference cycles of their own (their __mro__), so
    // only the collector frees them; gc.collect runs even when gc is disabled.
    pybind11::module_::import("gc").attr("collect")();
  } catch (const pybind11::error_already_set&) {
    // Best effort: the importer gets the original failure either way.
  }
}

}  // namespace entry

// Whether the main interpreter is the one that imports. From 3.13 on, an
// import by a sub-interpreter runs the entry point of a module like this one
// (initialised once, m_size -1) with the main interpreter switched in, on a
// thread state made for that call alone; an import proper runs it from the
// frames of importlib.
inline bool main_interpreter_imports() {
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) return false;
#if PY_VERSION_HEX >= 0x030D0000
  return PyEval_GetFrame() != nullptr;
#else
  return true;
#endif
}

// pybind11 2 supports no sub-interpreter: its one-time set-up takes the
// thread state of whichever interpreter imports first, and the first array
// conversion then hangs or crashes. So any interpreter but the main one is
// refused: true, with ImportError set.
inline bool refuse_sub_interpreter() {
  if (main_interpreter_imports()) return false;
  PyErr_SetString(PyExc_ImportError,
                  "pelk supports only the main interpreter, not a sub-interpreter");
  return true;
}

// The entry point's work after the version check: creates the module from a
// fresh definition record, runs `body` on it and returns it, or returns null
// with ImportError set ("initialization failed" caused by a Python error, the
// message of any other exception) and nothing of the attempt left behind.
inline PyObject* create_module(const char* name, void (*body)(pybind11::module_&)) {
  // Once for the library: a retried import must not add it again.
  static const bool translator_registered = [] {
    pybind11::register_local_exception_translator(&translate_exception);
    return true;
  }();
  static_cast<void>(translator_registered);
  pybind11::object prefix;  // set once the module exists
  pybind11::set before;
  try {
    auto module =
        pybind11::module_::create_extension_module(name, nullptr, entry::new_module_def());
    // pybind11 hands the new module out borrowed and leaves the interpreter's
    // own reference to it for the return; owning that one here too means a
    // failed attempt frees its module instead of leaking it.
    auto created = pybind11::reinterpret_steal<pybind11::module_>(module.ptr());
    const char* const full_name = PyModule_GetName(module.ptr());
    if (full_name == nullptr) throw pybind11::error_already_set();
    const pybind11::str dotted(std::string(full_name) + ".");
    before = entry::module_names(dotted);
    prefix = dotted;
    body(module);
    return created.release().ptr();
  } catch (pybind11::error_already_set& error) {
    pybind11::raise_from(error, PyExc_ImportError, "initialization failed");
  } catch (const std::exception& error) {
    pybind11::set_error(PyExc_ImportError, readable_message(error.what()).c_str());
  }
  if (prefix) entry::forget_failed_attempt(prefix, before);
  return nullptr;
}

}  // namespace pelk::bindings

// The entry point PyInit_<name> of an extension module whose body is `body`:
// pybind11's version check and registry first, as its own entry point does,
// with the main interpreter's test between them.
#define PELK_EXTENSION_MODULE(name, body)                           \
  PYBIND11_PLUGIN_IMPL(name) {                                      \
    PYBIND11_CHECK_PYTHON_VERSION                                   \
    if (::pelk::bindings::refuse_sub_interpreter()) return nullptr; \
    PYBIND11_ENSURE_INTERNALS_READY                                 \
    return ::pelk::bindings::create_module(#name, &(body));         \
  }
