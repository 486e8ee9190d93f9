/*
 * Reference versions of the library's maps: apply and compose are built on the two xt::linalg::dot
 * products, and the two geodetic conversions follow the steps of proj/geo_conversions.cpp on top
 * of compose, so tests can compare every result bit for bit through bits.
 */
#pragma once

// The products as xtensor-blas computes them, and the scaled rigid transform
// and geodetic conversions written over them: what the fixed-size products
// of axes/products.hpp must reproduce bit for bit.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <xtensor-blas/xlinalg.hpp>

#include "axes/fixed.hpp"
#include "axes/rotation.hpp"
#include "axes/scaled_rigid.hpp"
#include "proj/geo_conversions.hpp"
#include "proj/transformer.hpp"

namespace blas_oracle {

using pelk::Matrix2d;
using pelk::ScaledRigid;
using pelk::Vector2d;

inline Vector2d product(const Matrix2d& m, const Vector2d& x) { return xt::linalg::dot(m, x); }
inline Matrix2d product(const Matrix2d& a, const Matrix2d& b) { return xt::linalg::dot(a, b); }

inline Vector2d apply(const ScaledRigid& t, const Vector2d& x) {
  const Vector2d p = product(t.rotation(), x);
  return t.scale() * p + t.translation();
}

// compose(a, b) maps x to a(b(x)), which is sa*sb*Ra*Rb*x + sa*Ra*tb + ta; that is why the
// translation is a applied to b's translation.
inline ScaledRigid compose(const ScaledRigid& a, const ScaledRigid& b) {
  return {product(a.rotation(), b.rotation()), apply(a, b.translation()), a.scale() * b.scale()};
}

// At latitude 60, c is about 0.5. s carries d halved and r scales by about 2, so the composed
// translation comes back to d only up to the rounding of both multiplications.
inline ScaledRigid eastnorthmeters_at_latlon_to_epsg3857(const Vector2d& latlon,
                                                         const pelk::proj::Transformer& t) {
  const Matrix2d identity = {{1.0, 0.0}, {0.0, 1.0}};
  const double c = std::cos(pelk::degrees_to_radians(latlon(0)));
  const Vector2d d = t(latlon);
  const ScaledRigid s(identity, Vector2d{d(0) * c, d(1) * c}, 1.0);
  const ScaledRigid r(identity, Vector2d{0.0, 0.0}, 1.0 / c);
  return compose(r, s);
}

inline ScaledRigid geopose_to_epsg3857(const Vector2d& latlon, const pelk::proj::Transformer& t,
                                       double bearing) {
  ScaledRigid result = blas_oracle::eastnorthmeters_at_latlon_to_epsg3857(latlon, t);
  // The bearing is turned through the axes transformation rebuilt from the transformer's own two
  // CRSs.
  const pelk::NamedAxesTransformation<double, 2> axes(t.from_crs()->get_axes(),
                                                      t.to_crs()->get_axes());
  const auto p =
      xt::linalg::dot(axes.matrix(), pelk::rotation_matrix(pelk::degrees_to_radians(bearing)));
  result.rotation() = pelk::rotation_matrix(pelk::rotation_angle(p));
  return result;
}

// The raw bit pattern: -0.0 and 0.0 differ here, and a NaN equals itself.
inline std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

}  // namespace blas_oracle
