#pragma once

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <xtensor/xbuilder.hpp>
#include <xtensor/xfixed.hpp>
#include <xtensor/xview.hpp>

#include "axes/fixed.hpp"
#include "axes/named_axes.hpp"

namespace pelk {

template <typename T, std::size_t N>
class Rotation {
 public:
  using Matrix = xt::xtensor_fixed<T, xt::xshape<N, N>>;

  Rotation() : matrix_(xt::eye<T>(N)) {}

  Matrix& matrix() { return matrix_; }
  const Matrix& matrix() const { return matrix_; }

 private:
  Matrix matrix_;
};

// The signed permutation that carries coordinates given in `from_axes` into
// coordinates given in `to_axes`: row = target axis, column = source axis.
template <typename T, std::size_t N>
class NamedAxesTransformation : public Rotation<T, N> {
 public:
  NamedAxesTransformation(const NamedAxes<N>& from_axes, const NamedAxes<N>& to_axes)
      : from_axes_(from_axes), to_axes_(to_axes) {
    // A naming without its N axes (a default-constructed one) corresponds to none.
    if (from_axes_.size() != N || to_axes_.size() != N) fail();
    auto& m = this->matrix();
    m.fill(T(0));
    for (std::size_t i = 0; i < N; ++i) {
      const auto& [p, n] = from_axes_[i];
      for (std::size_t j = 0; j < N; ++j) {
        const auto& [target_p, target_n] = to_axes_[j];
        if (p == target_p) {
          if (n != target_n) fail();
          m(j, i) = T(1);
        } else if (p == target_n) {
          if (n != target_p) fail();
          m(j, i) = T(-1);
        }
      }
    }
    for (std::size_t k = 0; k < N; ++k) {
      if (all_zero(xt::row(m, k)) || all_zero(xt::col(m, k))) fail();
    }
  }

 private:
  [[noreturn]] static void fail() { throw std::invalid_argument("Named axes do not correspond"); }

  template <class E>
  static bool all_zero(const E& line) {
    for (const auto& value : line) {
      if (value != T(0)) return false;
    }
    return true;
  }

  NamedAxes<N> from_axes_;
  NamedAxes<N> to_axes_;
};

// Angle a (radians, from the first axis towards the second) to the matrix
// ((cos a, -sin a), (sin a, cos a)).
inline Matrix2d rotation_matrix(double a) {
  const double c = std::cos(a);
  const double s = std::sin(a);
  return matrix2d(c, -s, s, c);
}

// The angle of the image of the first axis: only the first column is read.
template <class M>
double rotation_angle(const M& m) {
  return std::atan2(m(1, 0), m(0, 0));
}

}  // namespace pelk
