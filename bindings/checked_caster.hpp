#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

#include "axes/compass_axes.hpp"
#include "axes/named_axes.hpp"
#include "axes/rotation.hpp"
// The axes' own items convert as "Tuple[str, str]" in every unit that binds them.
#include "bindings/axis_caster.hpp"

namespace pelk::bindings {

namespace detail = pybind11::detail;

// pybind11's own casters look a bound class's type record up by its C++ type
// at every call (a hash of the type name, twice, ~40 ns a call). This keeps
// the record from its first successful lookup; a weak reference on the class
// forgets it again should the class ever be freed.
template <typename T>
class RegisteredType {
 public:
  // Null while the class is not registered: the next call looks again.
  static const detail::type_info* get() {
    if (record != nullptr) return record;
    const detail::type_info* found = detail::get_type_info(typeid(T));
    if (found != nullptr && watch(found)) record = found;
    return found;
  }

 private:
  static bool watch(const detail::type_info* found) {
    static PyMethodDef forget_def = {"forget", forget, METH_O, nullptr};
    PyObject* const callback = PyCFunction_New(&forget_def, nullptr);
    if (callback == nullptr) {
      PyErr_Clear();
      return false;
    }
    // The reference stays until the callback drops it.
    PyObject* const reference =
        PyWeakref_NewRef(reinterpret_cast<PyObject*>(found->type), callback);
    Py_DECREF(callback);
    if (reference == nullptr) {
      PyErr_Clear();
      return false;
    }
    return true;
  }

  static PyObject* forget(PyObject*, PyObject* reference) {
    record = nullptr;
    Py_DECREF(reference);
    Py_RETURN_NONE;
  }

  static inline const detail::type_info* record = nullptr;
};

// The instance caster of a bound class (by value, reference, pointer and as
// `self`): pybind11's, with the type record from RegisteredType.
template <typename T>
class CachedTypeCaster : public detail::type_caster_generic {
  using Stock = detail::type_caster_base<T>;

 public:
  static constexpr auto name = Stock::name;

  CachedTypeCaster() : type_caster_generic(RegisteredType<T>::get()) { cpptype = &typeid(T); }

  static pybind11::handle cast(const T& src, pybind11::return_value_policy policy,
                               pybind11::handle parent) {
    return Stock::cast(src, policy, parent);
  }
  static pybind11::handle cast(T&& src, pybind11::return_value_policy policy,
                               pybind11::handle parent) {
    return Stock::cast(std::move(src), policy, parent);
  }
  static pybind11::handle cast(const T* src, pybind11::return_value_policy policy,
                               pybind11::handle parent) {
    return Stock::cast(src, policy, parent);
  }

  template <typename U>
  using cast_op_type = detail::cast_op_type<U>;
  operator T*() { return static_cast<T*>(value); }
  operator T&() {
    if (value == nullptr) throw pybind11::reference_cast_error();
    return *static_cast<T*>(value);
  }
};

// pybind11's caster of a std::shared_ptr holder, with the type record from
// RegisteredType; load_impl calls the members below as it does pybind11's.
template <typename T>
class CachedSharedCaster : public detail::type_caster_generic {
 public:
  using holder_type = std::shared_ptr<T>;
  static constexpr auto name = detail::type_caster_base<T>::name;

  CachedSharedCaster() : type_caster_generic(RegisteredType<T>::get()) { cpptype = &typeid(T); }
  explicit CachedSharedCaster(const std::type_info& info) : type_caster_generic(info) {}

  bool load(pybind11::handle src, bool convert) {
    return load_impl<CachedSharedCaster>(src, convert);
  }

  static pybind11::handle cast(const holder_type& src, pybind11::return_value_policy,
                               pybind11::handle) {
    return detail::type_caster_base<T>::cast_holder(src.get(), &src);
  }

  template <typename U>
  using cast_op_type = detail::cast_op_type<U>;
  explicit operator T*() { return static_cast<T*>(value); }
  explicit operator T&() { return *static_cast<T*>(value); }
  explicit operator holder_type*() { return &holder; }
  explicit operator holder_type&() { return holder; }

 protected:
  friend class detail::type_caster_generic;

  void check_holder_compat() {
    if (typeinfo->default_holder) {
      throw pybind11::cast_error(
          "Unable to load a custom holder type from a default-holder instance");
    }
  }

  void load_value(detail::value_and_holder&& v_h) {
    if (v_h.holder_constructed()) {
      value = v_h.value_ptr();
      holder = v_h.template holder<holder_type>();
      return;
    }
    throw pybind11::cast_error(
        "Unable to cast from non-held to held instance (T& to Holder<T>) "
#if !defined(PYBIND11_DETAILED_ERROR_MESSAGES)
        "(#define PYBIND11_DETAILED_ERROR_MESSAGES or compile in debug "
        "mode for type information)");
#else
        "of type '" +
        pybind11::type_id<holder_type>() + "''");
#endif
  }

  bool try_implicit_casts(pybind11::handle src, bool convert) {
    for (const auto& cast : typeinfo->implicit_casts) {
      CachedSharedCaster sub_caster(*cast.first);
      if (sub_caster.load(src, convert)) {
        value = cast.second(sub_caster.value);
        holder = holder_type(sub_caster.holder, static_cast<T*>(value));
        return true;
      }
    }
    return false;
  }

  static bool try_direct_conversions(pybind11::handle) { return false; }

  holder_type holder;
};

// Every parameter of a bound class (self included) goes through this caster.
// pybind11 would take None as a null pointer, and an instance made by
// __new__ alone (or whose __setstate__ failed) as freshly allocated,
// unconstructed memory; both are refused here before pybind11 looks closer.
template <typename Base>
class CheckedCaster : public Base {
 public:
  bool load(pybind11::handle src, bool convert) {
    if (src.is_none()) return false;
    if (this->typeinfo != nullptr && PyObject_TypeCheck(src.ptr(), this->typeinfo->type) &&
        !fully_initialised(src, Py_TYPE(src.ptr()) == this->typeinfo->type)) {
      throw pybind11::type_error(std::string(Py_TYPE(src.ptr())->tp_name) +
                                 " object is not initialised");
    }
    return Base::load(src, convert);
  }

  // Every C++ part of the instance, not only the one asked for: a Python
  // class may derive from two bound classes and have run one __init__ only.
  static bool fully_initialised(pybind11::handle src, bool exact_type) {
    auto* instance = reinterpret_cast<detail::instance*>(src.ptr());
    const auto built = [](const detail::value_and_holder& part) {
      return part.value_ptr() != nullptr && part.holder_constructed();
    };
    // A bound class's own instances have exactly one part.
    if (exact_type) return built(instance->get_value_and_holder());
    for (const auto& part : detail::values_and_holders(instance)) {
      if (!built(part)) return false;
    }
    return true;
  }
};

template <typename T>
using CheckedValueCaster = CheckedCaster<CachedTypeCaster<T>>;

template <typename T>
using CheckedSharedCaster = CheckedCaster<CachedSharedCaster<T>>;

}  // namespace pelk::bindings

namespace pybind11::detail {

template <>
class type_caster<pelk::NamedAxes<2>>
    : public pelk::bindings::CheckedValueCaster<pelk::NamedAxes<2>> {};
template <>
class type_caster<pelk::geo::CompassAxes>
    : public pelk::bindings::CheckedValueCaster<pelk::geo::CompassAxes> {};
template <>
class type_caster<pelk::Rotation<double, 2>>
    : public pelk::bindings::CheckedValueCaster<pelk::Rotation<double, 2>> {};
}  // namespace pybind11::detail
