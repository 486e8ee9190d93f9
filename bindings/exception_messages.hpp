#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

namespace pelk::bindings {

// `message` as Python's UTF-8 decoder reads it with backslashreplace: bytes
// that are not UTF-8 show as \xNN, and a valid message comes back as it is.
// Given such bytes, PyErr_SetString raises the exception without text on
// older versions (3.10, 3.11.2) and the decoder's UnicodeDecodeError in its
// place on newer ones (3.11.7, 3.12).
inline std::string readable_message(const char* message) {
  const auto size = static_cast<Py_ssize_t>(std::strlen(message));
  // The decoder calls Python's error handler, which must not find the error
  // that a translated exception is to be raised from.
  const pybind11::error_scope pending;
  const auto text = pybind11::reinterpret_steal<pybind11::object>(
      PyUnicode_DecodeUTF8(message, size, "backslashreplace"));
  Py_ssize_t length = 0;
  const char* const utf8 = text ? PyUnicode_AsUTF8AndSize(text.ptr(), &length) : nullptr;
  return utf8 != nullptr ? std::string(utf8, static_cast<std::size_t>(length))
                         : std::string(message, static_cast<std::size_t>(size));
}

// The Python exception type that pybind11's default translator gives `error`
// (in its order), and whether it is raised from an error already pending, as
// it is for all but pybind11's own exceptions; null for one of pybind11's
// own that is not listed here.
struct DefaultTranslation {
  PyObject* type;
  bool from_pending;
};

inline DefaultTranslation default_translation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const pybind11::stop_iteration&) {
    return {PyExc_StopIteration, false};
  } catch (const pybind11::index_error&) {
    return {PyExc_IndexError, false};
  } catch (const pybind11::key_error&) {
    return {PyExc_KeyError, false};
  } catch (const pybind11::value_error&) {
    return {PyExc_ValueError, false};
  } catch (const pybind11::type_error&) {
    return {PyExc_TypeError, false};
  } catch (const pybind11::buffer_error&) {
    return {PyExc_BufferError, false};
  } catch (const pybind11::import_error&) {
    return {PyExc_ImportError, false};
  } catch (const pybind11::attribute_error&) {
    return {PyExc_AttributeError, false};
  } catch (const pybind11::cast_error&) {
    return {PyExc_RuntimeError, false};
  } catch (const pybind11::reference_cast_error&) {
    return {PyExc_RuntimeError, false};
  } catch (const pybind11::builtin_exception&) {
    return {nullptr, false};
  } catch (const std::bad_alloc&) {
    return {PyExc_MemoryError, true};
  } catch (const std::domain_error&) {
    return {PyExc_ValueError, true};
  } catch (const std::invalid_argument&) {
    return {PyExc_ValueError, true};
  } catch (const std::length_error&) {
    return {PyExc_ValueError, true};
  } catch (const std::out_of_range&) {
    return {PyExc_IndexError, true};
  } catch (const std::range_error&) {
    return {PyExc_ValueError, true};
  } catch (const std::overflow_error&) {
    return {PyExc_OverflowError, true};
  } catch (const std::exception&) {
    return {PyExc_RuntimeError, true};
  } catch (...) {
  }
  return {nullptr, false};
}

// A module-local exception translator: pybind11's default translation of
// every std::exception, the nested one it carries included, with the message
// made readable (above). A pending Python error (error_already_set) and
// anything that is no std::exception go on to pybind11's translators.
inline void translate_exception(std::exception_ptr error);

// What pybind11's default translator does first with an exception that
// carries another: the other one translated, to become the cause.
inline void translate_nested(const std::exception& exception, const std::exception_ptr& error) {
  const auto* const nested = dynamic_cast<const std::nested_exception*>(&exception);
  if (nested == nullptr || nested->nested_ptr() == nullptr || nested->nested_ptr() == error) {
    return;
  }
  try {
    translate_exception(nested->nested_ptr());
  } catch (...) {
    pybind11::detail::translate_exception(std::current_exception());
  }
}

inline void translate_exception(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const pybind11::error_already_set&) {
    throw;
  } catch (const std::exception& exception) {
    const DefaultTranslation translation = default_translation(error);
    if (translation.type == nullptr) throw;
    translate_nested(exception, error);
    const std::string message = readable_message(exception.what());
    if (translation.from_pending) {
      pybind11::detail::raise_err(translation.type, message.c_str());
    } else {
      pybind11::set_error(translation.type, message.c_str());
    }
  }
}

}  // namespace pelk::bindings
