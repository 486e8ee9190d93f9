#pragma once

#include <utility>
#include <xtensor-blas/xlinalg.hpp>
#include <xtensor/xscalar.hpp>

#include "axes/fixed.hpp"

namespace pelk {

// x -> scale * (rotation * x) + translation.
class ScaledRigid {
 public:
  ScaledRigid(const Matrix2d& rotation, const Vector2d& translation, double scale)
      : rotation_(rotation), translation_(translation), scale_(scale) {}

  // Unevaluated: the product rotation * x is taken now, while scale and
  // translation are read from this object when the expression is evaluated.
  auto apply(Vector2d x) const {
    Vector2d product = xt::linalg::dot(rotation_, x);
    return xt::xscalar<const double&>(scale_) * std::move(product) + translation_;
  }

  // a * b applies b first, then a.
  ScaledRigid operator*(const ScaledRigid& b) const {
    const double scale = scale_ * b.scale();
    const Vector2d translation = apply(b.translation());
    const Matrix2d rotation = xt::linalg::dot(rotation_, b.rotation());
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
