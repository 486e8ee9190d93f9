#pragma once

#include <xtensor/xfixed.hpp>

namespace pelk {

// Points, translations and axis directions.
using Vector2d = xt::xtensor_fixed<double, xt::xshape<2>>;
// Rotations and axis-convention matrices, row-major.
using Matrix2d = xt::xtensor_fixed<double, xt::xshape<2, 2>>;

// The layout of every class that holds these (and what the units of one
// program agree on) depends on xsimd's 64-byte aligned storage. A unit built
// without the pelk_axes target's compile definitions would silently get 8.
static_assert(alignof(Vector2d) == 64,
              "Vector2d must be 64-byte aligned: build with the pelk_axes target's definitions");
static_assert(alignof(Matrix2d) == 64,
              "Matrix2d must be 64-byte aligned: build with the pelk_axes target's definitions");

// ((m00, m01), (m10, m11)), entry by entry: a nested initializer list copies
// each row through memmove.
inline Matrix2d matrix2d(double m00, double m01, double m10, double m11) {
  Matrix2d m;
  m(0, 0) = m00;
  m(0, 1) = m01;
  m(1, 0) = m10;
  m(1, 1) = m11;
  return m;
}

}  // namespace pelk
