#pragma once

#include <xtensor/xfixed.hpp>

namespace pelk {

// Points, translations and axis directions.
using Vector2d = xt::xtensor_fixed<double, xt::xshape<2>>;
// Rotations and axis-convention matrices, row-major.
using Matrix2d = xt::xtensor_fixed<double, xt::xshape<2, 2>>;

}  // namespace pelk
