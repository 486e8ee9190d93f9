#pragma once

#include <utility>
#include <xtensor/xscalar.hpp>

#include "axes/fixed.hpp"
#include "axes/products.hpp"

namespace pelk {

// x -> scale * (rotation * x) + translation.
class ScaledRigid {
 public:
  ScaledRigid(const Matrix2d& rotation, const Vector2d& translation, double scale)
      : rotation_(rotation), translation_(translation), scale_(scale) {}

  // Unevaluated: the product rotation * x is taken now, while scale and
  // translation are read from this object when the expression is evaluated.
  auto apply(Vector2d x) const {
    Vector2d product = matrix_product(rotation_, x);
    return xt::xscalar<const double&>(scale_) * std::move(product) + translation_;
  }

  // a * b applies b first, then a.
  // The translation is apply's value for b's translation, computed here in
  // apply's order (product, scale, translation) with the operands kept in
  // place, which an evaluated expression does not promise for NaNs.
  ScaledRigid operator*(const ScaledRigid& b) const {
    const double scale = ordered::mul(scale_, b.scale());
    const Vector2d product = matrix_product(rotation_, b.translation());
    const Vector2d translation{ordered::add(ordered::mul(scale_, product(0)), translation_(0)),
                               ordered::add(ordered::mul(scale_, product(1)), translation_(1))};
    const Matrix2d rotation = matrix_product(rotation_, b.rotation());
    return {rotation, translation, scale};
  }

  Matrix2d& rotation() { return rotation_; }
  const Matrix2d& rotation() const { return rotation_; }
  Vector2d& translation() { return translation_; }
  const Vector2d& translation() const { return translation_; }
  double& scale() { return scale_; }
  const double& scale() const { return scale_; }

 private:
  Matrix2d rotation_;
  Vector2d translation_;
  double scale_;
};

}  // namespace pelk
