#pragma once

#include "axes/fixed.hpp"
#include "axes/scaled_rigid.hpp"
#include "proj/transformer.hpp"

namespace pelk {

// (x / 180) * pi, in this order.
double degrees_to_radians(double degrees);

namespace proj {

// Local east/north metres at latlon (degrees) into the transformer's target
// CRS: identity rotation, the position's own coordinates, 1 / cos(latitude).
// A latitude beyond +-90 (infinite ones too) throws std::invalid_argument
// before the transformer is used; NaN gives NaN.
ScaledRigid eastnorthmeters_at_latlon_to_epsg3857(Vector2d latlon, const Transformer& transformer);

// The same, rotated so that the first local axis points along the bearing
// (degrees from the source CRS's first axis towards its second); the same
// latitude check.
ScaledRigid geopose_to_epsg3857(Vector2d latlon, const Transformer& transformer, double bearing);

}  // namespace proj
}  // namespace pelk
