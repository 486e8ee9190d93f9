#include "proj/geo_conversions.hpp"

#include <cmath>

#include "axes/rotation.hpp"

namespace pelk {

// Division first: the other orders differ in the last bit for some inputs.
double degrees_to_radians(double degrees) { return (degrees / 180.0) * 3.141592653589793; }

namespace proj {

ScaledRigid eastnorthmeters_at_latlon_to_epsg3857(Vector2d latlon, const Transformer& transformer) {
  const Matrix2d identity = {{1.0, 0.0}, {0.0, 1.0}};
  const double c = std::cos(degrees_to_radians(latlon(0)));
  const Vector2d d = transformer(latlon);
  const ScaledRigid s(identity, Vector2d{d(0) * c, d(1) * c}, 1.0);
  const ScaledRigid r(identity, Vector2d{0.0, 0.0}, 1.0 / c);
  // The translation comes out of the composition, not copied from d, so its
  // last bits follow the arithmetic above.
  return r * s;
}

ScaledRigid geopose_to_epsg3857(Vector2d latlon, const Transformer& transformer, double bearing) {
  ScaledRigid result = eastnorthmeters_at_latlon_to_epsg3857(latlon, transformer);
  const double angle = transformer.transform_angle(degrees_to_radians(bearing));
  result.rotation() = rotation_matrix(angle);
  return result;
}

}  // namespace proj
}  // namespace pelk
