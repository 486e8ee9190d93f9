#pragma once

#include <proj.h>

#include <cstddef>
#include <memory>
#include <string>

#include "axes/compass_axes.hpp"
#include "axes/fixed.hpp"
#include "proj/context.hpp"
#include "proj/pj_handle.hpp"

namespace pelk::proj {

// Degrees: (south latitude, west longitude) and (north latitude, east longitude).
struct AreaOfUse {
  Vector2d south_west;
  Vector2d north_east;
};

struct AxisInfo {
  std::size_t index;
  std::string name;
  std::string abbrev;
  std::string direction;
  double unit_conv_factor;
  std::string unit_name;
  std::string unit_auth_name;
  std::string unit_code;
};

class Transformer;

// A two-axis CRS with compass-direction axes, created by PROJ from a
// description. Always created with std::make_shared; never changes.
class CRS {
 public:
  CRS(std::shared_ptr<Context> ctx, std::string desc);

  CRS(const CRS&) = delete;
  CRS& operator=(const CRS&) = delete;

  std::string get_desc() const { return desc; }
  std::shared_ptr<Context> get_context() const { return ctx; }
  const geo::CompassAxes& get_axes() const { return axes; }
  // Where the named direction points along this CRS's axes.
  Vector2d get_vector(std::string name) const;

 private:
  friend class Transformer;

  // First, so that it is released after the PROJ objects.
  std::shared_ptr<Context> ctx;
  std::string desc;
  PjHandle pj;
  PjHandle cs;
  AreaOfUse area_of_use;
  geo::CompassAxes axes;
};

}  // namespace pelk::proj
