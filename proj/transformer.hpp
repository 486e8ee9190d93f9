#pragma once

#include <proj.h>

#include <functional>
#include <memory>
#include <string>

#include "axes/fixed.hpp"
#include "axes/rotation.hpp"
#include "proj/context.hpp"
#include "proj/crs.hpp"
#include "proj/pj_handle.hpp"

namespace pelk::proj {

// One PROJ operation from a source CRS to a target CRS, in the CRSs' own axis
// order, and the axes transformation between their compass axes. Always
// created with std::make_shared and shared.
class Transformer {
 public:
  // A CRS argument: a description, resolved into a new CRS in the
  // transformer's context, or an existing CRS, used as it is (an empty
  // pointer fails with std::invalid_argument when resolved).
  class ParamCRS {
   public:
    ParamCRS(std::string desc);          // NOLINT(google-explicit-constructor)
    ParamCRS(std::shared_ptr<CRS> crs);  // NOLINT(google-explicit-constructor)

    std::function<std::shared_ptr<CRS>(std::shared_ptr<Context>)> resolve;
  };

  Transformer(std::shared_ptr<Context> ctx, ParamCRS from, ParamCRS to);
  // Works in the context of the source CRS, resolved first in a context made
  // for the call; that context and CRS are kept until the call ends.
  Transformer(ParamCRS from, ParamCRS to);

  Transformer(const Transformer&) = delete;
  Transformer& operator=(const Transformer&) = delete;

  Vector2d transform(Vector2d coords) const { return transform_in_direction(coords, PJ_FWD); }
  Vector2d transform_inverse(Vector2d coords) const {
    return transform_in_direction(coords, PJ_INV);
  }
  Vector2d operator()(Vector2d coords) const { return transform(coords); }
  Vector2d transform_in_direction(Vector2d coords, PJ_DIRECTION direction) const;

  // Radians, from the first axis towards the second; no PROJ call, no lock.
  // Both throw std::invalid_argument when the axes transformation is no
  // signed permutation (between CRSs such as EPSG:3031, whose two axes PROJ
  // names with one direction): a direction has no single image then.
  double transform_angle(double angle) const;
  double transform_angle_inverse(double angle) const;

  std::shared_ptr<Transformer> inverse() const;
  std::shared_ptr<CRS> from_crs() const { return from; }
  std::shared_ptr<CRS> to_crs() const { return to; }

 private:
  // The two-argument constructor's source, resolved in a context of its own.
  struct SourceProbe {
    std::shared_ptr<Context> context;
    std::shared_ptr<CRS> crs;
  };
  static SourceProbe probe(const ParamCRS& source);
  Transformer(SourceProbe source_probe, ParamCRS from, ParamCRS to);

  // First, so that it is released last.
  std::shared_ptr<Context> ctx;
  std::shared_ptr<CRS> from;
  std::shared_ptr<CRS> to;
  PjHandle pj;
  NamedAxesTransformation<double, 2> axes_transformation;
  // Decided once, so that the angle transforms test a flag only.
  bool angles_defined;
};

}  // namespace pelk::proj
