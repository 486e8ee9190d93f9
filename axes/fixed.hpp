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

}  // namespace pelk
