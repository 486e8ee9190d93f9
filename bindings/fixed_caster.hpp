#pragma once

#include <pybind11/gil_safe_call_once.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstring>
#include <xtensor/xfixed.hpp>

namespace pelk::bindings {

namespace detail = pybind11::detail;

// NumPy's array type, float64 descriptor and array constructor, looked up
// once for every call that follows: each result array needs them. The
// descriptor keeps the reference taken here for good.
struct NumpyFloat64 {
  PyTypeObject* array_type;
  PyObject* descr;
  decltype(detail::npy_api::PyArray_NewFromDescr_) new_from_descr;
};

inline const NumpyFloat64& numpy_float64() {
  // pybind11's once-guard rather than a local static: the lookup may import
  // NumPy, which can let another thread take the GIL meanwhile. A failed
  // lookup throws, and the next call tries again.
  PYBIND11_CONSTINIT static pybind11::gil_safe_call_once_and_store<NumpyFloat64> storage;
  return storage
      .call_once_and_store_result([] {
        const auto& api = detail::npy_api::get();
        PyObject* const descr = api.PyArray_DescrFromType_(detail::npy_api::NPY_DOUBLE_);
        if (descr == nullptr) throw pybind11::error_already_set();
        return NumpyFloat64{api.PyArray_Type_, descr, api.PyArray_NewFromDescr_};
      })
      .get_stored();
}

// Exact float64 arrays in native byte order are read directly; with
// conversions on, anything else goes through NumPy's forced float64 cast.
template <std::size_t... N>
class FixedArrayCaster {
 public:
  using Value = xt::xtensor_fixed<double, xt::xshape<N...>>;
  static constexpr std::size_t rank = sizeof...(N);
  static constexpr std::size_t shape[rank] = {N...};
  static constexpr std::size_t size = (N * ...);

  bool load(pybind11::handle src, bool convert) {
    PyObject* const object = src.ptr();
    if (PyObject_TypeCheck(object, numpy_float64().array_type) && is_native_float64(object)) {
      return read(object);
    }
    if (!convert) return false;
    using Forced = pybind11::array_t<double, pybind11::array::forcecast>;
    const auto array = Forced::ensure(src);  // clears NumPy's error when it fails
    return array && read(array.ptr());
  }

  static pybind11::handle cast(const Value& src, pybind11::return_value_policy, pybind11::handle) {
    const NumpyFloat64& numpy = numpy_float64();
    static constexpr Py_intptr_t dims[rank] = {static_cast<Py_intptr_t>(N)...};
    // The constructor steals a reference to the descriptor; the cached one stays.
    Py_INCREF(numpy.descr);
    PyObject* const array = numpy.new_from_descr(
        numpy.array_type, numpy.descr, static_cast<int>(rank), dims, nullptr, nullptr, 0, nullptr);
    if (array == nullptr) return nullptr;
    std::memcpy(detail::array_proxy(array)->data, src.data(), sizeof(double) * size);
    return array;
  }

  static constexpr auto name = detail::const_name("numpy.ndarray[numpy.float64]");
  template <typename T>
  using cast_op_type = detail::movable_cast_op_type<T>;
  operator Value*() { return &value; }
  operator Value&() { return value; }
  operator Value&&() && { return std::move(value); }

 private:
  static bool is_native_float64(PyObject* array) {
    const auto* descr = detail::array_descriptor_proxy(detail::array_proxy(array)->descr);
    constexpr char swapped = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? '>' : '<';
    return descr->type_num == detail::npy_api::NPY_DOUBLE_ && descr->byteorder != swapped;
  }

  // `array` is a native float64 array: copy it in if its shape is ours.
  bool read(PyObject* array) {
    const auto* proxy = detail::array_proxy(array);
    if (proxy->nd != static_cast<int>(rank)) return false;
    for (std::size_t i = 0; i < rank; ++i) {
      if (proxy->dimensions[i] != static_cast<Py_intptr_t>(shape[i])) return false;
    }
    // Strided reads: views and non-contiguous arrays need no copy first.
    for (std::size_t flat = 0; flat < size; ++flat) {
      std::size_t rest = flat;
      Py_intptr_t offset = 0;
      for (std::size_t i = rank; i-- > 0;) {
        offset += static_cast<Py_intptr_t>(rest % shape[i]) * proxy->strides[i];
        rest /= shape[i];
      }
      std::memcpy(value.data() + flat, proxy->data + offset, sizeof(double));
    }
    return true;
  }

  Value value;
};

}  // namespace pelk::bindings

namespace pybind11::detail {

template <std::size_t... N>
struct type_caster<xt::xtensor_fixed<double, xt::xshape<N...>>>
    : pelk::bindings::FixedArrayCaster<N...> {};

}  // namespace pybind11::detail
