#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "axes/fixed.hpp"
#include "axes/products.hpp"
#include "axes/scaled_rigid.hpp"
#include "blas_oracle.hpp"

namespace {

using blas_oracle::bits;
using pelk::Matrix2d;
using pelk::matrix_product;
using pelk::ScaledRigid;
using pelk::Vector2d;

double from_bits(std::uint64_t b) {
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// Signed zeros, subnormals, the extremes, products that overflow or
// underflow, infinities, and quiet and signalling NaNs with payloads.
const std::vector<double>& specials() {
  static const std::vector<double> values = {
      0.0,
      -0.0,
      1.0,
      -1.0,
      0.1,
      -3.5,
      1.0 + DBL_EPSILON,
      6.123233995736766e-17,
      std::numeric_limits<double>::denorm_min(),
      -std::numeric_limits<double>::denorm_min(),
      from_bits(0x000fffffffffffff),  // the largest subnormal
      DBL_MIN,
      -DBL_MIN,
      1e-160,
      -1e-300,
      1.3e154,
      1e300,
      DBL_MAX,
      -DBL_MAX,
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(),
      -std::numeric_limits<double>::quiet_NaN(),
      from_bits(0x7ff8000000000123),  // quiet, with a payload
      from_bits(0xfff0000000000007),  // signalling, negative
  };
  return values;
}

std::string describe(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%a (0x%016llx)", v, static_cast<unsigned long long>(bits(v)));
  return text;
}

// A double, and whether two NaNs met in one operation on its way: which of
// them comes out is then the compiler's choice in the xtensor-blas
// formulation (one NaN at -O2, the other at -O3), while the new code keeps
// the written order (WhereTwoNaNsMeetTheFirstOperandWins).
struct Traced {
  double value;
  bool nan_choice = false;
};

Traced meet(double value, Traced a, Traced b) {
  return {value, a.nan_choice || b.nan_choice || (std::isnan(a.value) && std::isnan(b.value))};
}
Traced operator*(Traced a, Traced b) { return meet(a.value * b.value, a, b); }
Traced operator+(Traced a, Traced b) { return meet(a.value + b.value, a, b); }

// An entry of a product as the kernel forms it.
Traced traced_dot(double a0, double b0, double a1, double b1) {
  return (Traced{0.0} + Traced{a0} * Traced{b0}) + Traced{a1} * Traced{b1};
}

std::vector<Traced> traced_product(const Matrix2d& m, const Vector2d& x) {
  return {traced_dot(m(0, 0), x(0), m(0, 1), x(1)), traced_dot(m(1, 0), x(0), m(1, 1), x(1))};
}

std::vector<Traced> traced_product(const Matrix2d& a, const Matrix2d& b) {
  std::vector<Traced> entries;
  for (std::size_t i = 0; i < 2; ++i) {
    for (std::size_t j = 0; j < 2; ++j) {
      entries.push_back(traced_dot(a(i, 0), b(0, j), a(i, 1), b(1, j)));
    }
  }
  return entries;
}

// scale * (rotation * x) + translation, entry by entry.
std::vector<Traced> traced_apply(const ScaledRigid& t, const Vector2d& x) {
  std::vector<Traced> entries = traced_product(t.rotation(), x);
  for (std::size_t k = 0; k < 2; ++k) {
    entries[k] = Traced{t.scale()} * entries[k] + Traced{t.translation()(k)};
  }
  return entries;
}

// Every entry the same bits (-0.0 is not +0.0, and a NaN keeps its sign and
// payload), except that where two NaNs met, both must be NaN.
template <class E>
testing::AssertionResult same_doubles(const E& actual, const E& expected,
                                      const std::vector<Traced>& trace) {
  for (std::size_t k = 0; k < actual.size(); ++k) {
    const double a = actual.data()[k];
    const double e = expected.data()[k];
    const bool same = trace[k].nan_choice ? std::isnan(a) && std::isnan(e) : bits(a) == bits(e);
    if (!same) {
      return testing::AssertionFailure()
             << "entry " << k << ": " << describe(a) << " instead of " << describe(e);
    }
  }
  return testing::AssertionSuccess();
}

template <class E>
std::string operands(const Matrix2d& m, const E& right) {
  std::string text;
  for (const double v : m) text += describe(v) + " ";
  text += "by ";
  for (const double v : right) text += describe(v) + " ";
  return text;
}

// Each sum a0 * b0 + a1 * b1 over every quadruple of special values, in
// every entry of both products: ((w, x), (x, w)) by (y, z) and by
// ((y, z), (z, y)).
TEST(MatrixProduct, MatchesXtensorBlasOnEveryQuadrupleOfSpecialValues) {
  const auto& s = specials();
  std::size_t failures = 0;
  for (const double w : s) {
    for (const double x : s) {
      for (const double y : s) {
        for (const double z : s) {
          const Matrix2d m{{w, x}, {x, w}};
          const Vector2d v{y, z};
          const Matrix2d n{{y, z}, {z, y}};
          const auto vector_result =
              same_doubles(matrix_product(m, v), blas_oracle::product(m, v), traced_product(m, v));
          const auto matrix_result =
              same_doubles(matrix_product(m, n), blas_oracle::product(m, n), traced_product(m, n));
          if (!vector_result && failures++ < 5) {
            ADD_FAILURE() << operands(m, v) << ": " << vector_result.message();
          }
          if (!matrix_result && failures++ < 5) {
            ADD_FAILURE() << operands(m, n) << ": " << matrix_result.message();
          }
        }
      }
    }
  }
  EXPECT_EQ(failures, 0u);
}

// -0.0 + -0.0 would be -0.0; the kernel's +0.0 accumulator gives +0.0.
TEST(MatrixProduct, SumOfNegativeZerosIsPositiveZero) {
  const Matrix2d m{{-0.0, -0.0}, {1.0, 1.0}};
  const Vector2d product = matrix_product(m, Vector2d{1.0, 1.0});
  EXPECT_EQ(bits(product(0)), bits(0.0));
  EXPECT_EQ(bits(product(1)), bits(2.0));
}

// Written order, on the machine too: x86 gives the first operand's NaN.
TEST(MatrixProduct, WhereTwoNaNsMeetTheFirstOperandWins) {
#ifndef __x86_64__
  GTEST_SKIP() << "x86-64 only: elsewhere the compiler orders the operands";
#endif
  const double a = from_bits(0x7ff8000000000aaa);
  const double b = from_bits(0xfff8000000000bbb);
  const struct {
    const char* name;
    double value;
  } cases[] = {
      {"product of NaNs", matrix_product(Matrix2d{{a, 0.0}, {0.0, 0.0}}, Vector2d{b, 0.0})(0)},
      {"sum of NaN terms", matrix_product(Matrix2d{{1.0, 1.0}, {0.0, 0.0}}, Vector2d{a, b})(0)},
      {"matrix entry", matrix_product(Matrix2d{{a, a}, {a, a}}, Matrix2d{{b, b}, {b, b}})(1, 1)},
      {"composed scale",
       (ScaledRigid({{1, 0}, {0, 1}}, {0, 0}, a) * ScaledRigid({{1, 0}, {0, 1}}, {0, 0}, b))
           .scale()},
      // The scale meets the product, then the result meets the translation.
      {"composed translation",
       (ScaledRigid({{1, 0}, {0, 1}}, {b, b}, a) * ScaledRigid({{1, 0}, {0, 1}}, {b, b}, 1.0))
           .translation()(0)},
  };
  for (const auto& c : cases) EXPECT_EQ(bits(c.value), bits(a)) << c.name;
}

// Draws one double.
using Draw = std::function<double(std::mt19937_64&)>;

struct Distribution {
  const char* name;
  Draw draw;
};

void PrintTo(const Distribution& distribution, std::ostream* out) { *out << distribution.name; }

double any_bits(std::mt19937_64& random) { return from_bits(random()); }

// Mostly finite values over a wide range of exponents, a special value now and then.
double mixed(std::mt19937_64& random) {
  const auto& s = specials();
  if (random() % 4 == 0) return s[random() % s.size()];
  const double mantissa = std::uniform_real_distribution<double>(-2.0, 2.0)(random);
  const int exponent = static_cast<int>(random() % 2100) - 1075;
  return std::ldexp(mantissa, exponent);
}

// Similar magnitudes, so that sums cancel and round.
double moderate(std::mt19937_64& random) {
  return std::uniform_real_distribution<double>(-1e3, 1e3)(random);
}

class RandomOperands : public testing::TestWithParam<Distribution> {
 protected:
  Matrix2d matrix() { return {{draw(), draw()}, {draw(), draw()}}; }
  Vector2d vector() { return {draw(), draw()}; }
  double draw() { return GetParam().draw(random); }

  std::mt19937_64 random{20240917};
  static constexpr int count = 100000;
};

TEST_P(RandomOperands, MatrixProductsMatchXtensorBlas) {
  int failures = 0;
  for (int i = 0; i < count && failures < 5; ++i) {
    const Matrix2d m = matrix();
    const Matrix2d n = matrix();
    const Vector2d x = vector();
    const auto vector_result =
        same_doubles(matrix_product(m, x), blas_oracle::product(m, x), traced_product(m, x));
    const auto matrix_result =
        same_doubles(matrix_product(m, n), blas_oracle::product(m, n), traced_product(m, n));
    if (!vector_result)
      ++failures, ADD_FAILURE() << operands(m, x) << ": " << vector_result.message();
    if (!matrix_result)
      ++failures, ADD_FAILURE() << operands(m, n) << ": " << matrix_result.message();
  }
}

TEST_P(RandomOperands, ScaledRigidMatchesItsXtensorBlasFormulation) {
  int failures = 0;
  for (int i = 0; i < count && failures < 5; ++i) {
    const ScaledRigid a(matrix(), vector(), draw());
    const ScaledRigid b(matrix(), vector(), draw());
    const Vector2d x = vector();
    const Vector2d applied = a.apply(x);
    const ScaledRigid composed = a * b;
    const ScaledRigid expected = blas_oracle::compose(a, b);
    for (const auto& result : {same_doubles(applied, blas_oracle::apply(a, x), traced_apply(a, x)),
                               same_doubles(composed.rotation(), expected.rotation(),
                                            traced_product(a.rotation(), b.rotation())),
                               same_doubles(composed.translation(), expected.translation(),
                                            traced_apply(a, b.translation()))}) {
      if (!result) ++failures, ADD_FAILURE() << "case " << i << ": " << result.message();
    }
    const auto scale_result =
        same_doubles(std::array{composed.scale()}, std::array{expected.scale()},
                     {Traced{a.scale()} * Traced{b.scale()}});
    if (!scale_result) ++failures, ADD_FAILURE() << "case " << i << ": " << scale_result.message();
  }
}

INSTANTIATE_TEST_SUITE_P(Distributions, RandomOperands,
                         testing::Values(Distribution{"AnyBits", any_bits},
                                         Distribution{"Mixed", mixed},
                                         Distribution{"Moderate", moderate}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
