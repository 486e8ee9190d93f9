#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <string>

#include "bindings/exception_messages.hpp"
#include "bindings/exit_barrier.hpp"

namespace pelk::bindings {

namespace entry {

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

// Undoes what a failed module body left behind: what it added to its
// module's dict, the submodules it entered in sys.modules and, once the
// interpreter has collected them, the classes it registered (a freed class
// leaves pybind11's registry), so that the next attempt runs like the first.
// The pending ImportError is kept.
inline void forget_failed_attempt(const pybind11::dict& dict, const pybind11::dict& keys_before,
                                  const pybind11::object& prefix, const pybind11::set& before) {
  const pybind11::error_scope pending;
  try {
    for (const auto key : pybind11::list(dict)) {
      if (!keys_before.contains(key) && PyDict_DelItem(dict.ptr(), key.ptr()) != 0) PyErr_Clear();
    }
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

// pybind11 2 supports no sub-interpreter: its one-time set-up takes the
// thread state of whichever interpreter imports first, and the first array
// conversion then hangs or crashes. So any interpreter but the main one is
// refused: true, with ImportError set.
inline bool refuse_sub_interpreter() {
  if (PyInterpreterState_Get() == PyInterpreterState_Main()) return false;
  PyErr_SetString(PyExc_ImportError,
                  "pelk supports only the main interpreter, not a sub-interpreter");
  return true;
}

// The entry point of an extension module whose body is `Body`, initialised
// in two phases: the interpreter creates the module, then runs `exec` on it.
// A single-phase module would be handed to a later sub-interpreter as a
// copy of its dict, without a call of ours to refuse it; this way every
// interpreter execs its own module, and from 3.12 on an isolated one is
// refused by CPython itself before that.
template <void (*Body)(pybind11::module_&)>
class ModuleEntry {
 public:
  static PyObject* definition(const char* name) {
    def.m_name = name;
    return PyModuleDef_Init(&def);
  }

 private:
  static int exec(PyObject* module) {
    if (refuse_sub_interpreter()) return -1;
    try {
      pybind11::detail::get_internals();
      const auto name = exit_barrier::name_of(module);
      if (!name) throw pybind11::error_already_set();
      // Imported again under its first name (after `del sys.modules[...]`):
      // the new module gets what the first body made, as CPython gives a
      // single-phase module a copy of its first dict.
      if (first_name != nullptr && PyUnicode_Compare(name.ptr(), first_name) == 0) {
        if (PyDict_Update(PyModule_GetDict(module), made) != 0) throw pybind11::error_already_set();
        return 0;
      }
    } catch (pybind11::error_already_set& error) {
      error.restore();
      return -1;
    } catch (const std::exception& error) {
      pybind11::set_error(PyExc_ImportError, readable_message(error.what()).c_str());
      return -1;
    }
    return run_body(module) ? 0 : -1;
  }

  // Runs the body on `module`: true, or false with ImportError set
  // ("initialization failed" caused by a Python error, the message of any
  // other exception) and nothing of the attempt left behind.
  static bool run_body(PyObject* module_object) {
    // Once for the library: a retried import must not add it again.
    static const bool translator_registered = [] {
      pybind11::register_local_exception_translator(&translate_exception);
      return true;
    }();
    static_cast<void>(translator_registered);
    auto module = pybind11::reinterpret_borrow<pybind11::module_>(module_object);
    const auto dict = pybind11::reinterpret_borrow<pybind11::dict>(PyModule_GetDict(module_object));
    pybind11::object prefix;  // set once the names are known
    pybind11::set before;
    pybind11::dict keys_before;
    try {
      keys_before = dict.attr("copy")();
      const pybind11::str dotted(exit_barrier::name_of(module) + pybind11::str("."));
      before = entry::module_names(dotted);
      prefix = dotted;
      exit_barrier::install();
      Body(module);
      exit_barrier::guard_entries(module);
      pybind11::dict additions;
      for (const auto [key, value] : dict) {
        if (!keys_before.contains(key)) additions[key] = value;
      }
      first_name = exit_barrier::name_of(module).release().ptr();
      made = additions.release().ptr();
      return true;
    } catch (pybind11::error_already_set& error) {
      pybind11::raise_from(error, PyExc_ImportError, "initialization failed");
    } catch (const std::exception& error) {
      pybind11::set_error(PyExc_ImportError, readable_message(error.what()).c_str());
    }
    if (prefix) entry::forget_failed_attempt(dict, keys_before, prefix, before);
    return false;
  }

  static inline PyModuleDef_Slot slots[] = {
      {Py_mod_exec, reinterpret_cast<void*>(&exec)},
#if PY_VERSION_HEX >= 0x030C0000
      {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
      {0, nullptr}};
  static inline PyModuleDef def = {
      PyModuleDef_HEAD_INIT, nullptr, nullptr, 0, nullptr, slots, nullptr, nullptr, nullptr};
  // Kept for good, as CPython keeps a module's first dict.
  static inline PyObject* first_name = nullptr;
  static inline PyObject* made = nullptr;  // what the first body added to its module
};

}  // namespace pelk::bindings

// The entry point PyInit_<name> of an extension module whose body is `body`:
// pybind11's version check, then the definition that the interpreter
// creates the module from.
#define PELK_EXTENSION_MODULE(name, body)                             \
  PYBIND11_PLUGIN_IMPL(name) {                                        \
    PYBIND11_CHECK_PYTHON_VERSION                                     \
    return ::pelk::bindings::ModuleEntry<&(body)>::definition(#name); \
  }
