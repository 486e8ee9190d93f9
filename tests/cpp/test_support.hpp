#pragma once

#include <gtest/gtest.h>
#include <proj.h>

#include <array>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace test_support {

// The message of the E that `f` throws; any other exception escapes and fails the test on its own.
template <class E, class F>
std::string thrown_message(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  ADD_FAILURE() << "nothing was thrown";
  return {};
}

template <class F>
std::string invalid_argument_message(F&& f) {
  return thrown_message<std::invalid_argument>(std::forward<F>(f));
}

// A row of a table of calls that throw std::invalid_argument: its name, the
// call, and the exact message.
struct InvalidCall {
  const char* name;
  std::function<void()> call;
  std::string message;
};

inline std::string row_name(const testing::TestParamInfo<InvalidCall>& row) {
  return row.param.name;
}

// A two-axis engineering CRS with the given axis directions, in metres. PROJ
// relates it to no geodetic CRS, and reports an area of use for it only when
// it is given one.
inline std::string engineering_wkt(const std::string& axis0, const std::string& axis1,
                                   bool with_area = false) {
  return "ENGCRS[\"local\",EDATUM[\"site\"],CS[Cartesian,2],AXIS[\"x\"," + axis0 +
         ",LENGTHUNIT[\"metre\",1]],AXIS[\"y\"," + axis1 + ",LENGTHUNIT[\"metre\",1]]" +
         (with_area ? ",USAGE[SCOPE[\"test\"],BBOX[-10,-10,10,10]]" : "") + "]";
}

// What the reason-carrying PROJ-layer messages append for a context's current error.
template <class Context>
std::string reason_of(const Context& context) {
  const int error = proj_context_errno(context.pj_context);
  return error == 0 ? "Unknown" : proj_context_errno_string(context.pj_context, error);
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

}  // namespace test_support
