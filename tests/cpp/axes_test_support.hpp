#pragma once

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace axes_test {

// The message of the std::invalid_argument that `f` throws; any other exception escapes and fails
// the test on its own.
template <class F>
std::string invalid_argument_message(F&& f) {
  try {
    f();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  ADD_FAILURE() << "no std::invalid_argument was thrown";
  return {};
}

// Plain arrays compare exactly with EXPECT_EQ and print their values on failure.
template <class E>
auto as_array(const E& v) {
  using T = std::decay_t<decltype(v(0))>;
  return std::array<T, 2>{v(0), v(1)};
}

template <class E>
std::array<std::array<double, 2>, 2> as_rows(const E& m) {
  return {{{m(0, 0), m(0, 1)}, {m(1, 0), m(1, 1)}}};
}

using Rows = std::array<std::array<double, 2>, 2>;

}  // namespace axes_test
