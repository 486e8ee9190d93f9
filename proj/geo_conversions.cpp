#include "proj/geo_conversions.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

#include "axes/products.hpp"
#include "axes/rotation.hpp"

namespace pelk {

// Division first: the other orders differ in the last bit for some inputs.
double degrees_to_radians(double degrees) { return (degrees / 180.0) * 3.141592653589793; }

namespace proj {

namespace {

// Beyond the poles the cosine turns negative and the scale with it: a
// half-turn reported as a result. NaN passes, as in the point transforms.
void check_latitude(double latitude) {
  if (!(std::abs(latitude) > 90.0)) return;
  // The shortest text that reads back as the same double: 90.000001 is not 90.
  std::array<char, 32> text{};
  const auto written = std::to_chars(text.data(), text.data() + text.size(), latitude);
  throw std::invalid_argument("Latitude must be within [-90, 90] degrees, got " +
                              std::string(text.data(), written.ptr));
}

}  // namespace

ScaledRigid eastnorthmeters_at_latlon_to_epsg3857(Vector2d latlon, const Transformer& transformer) {
  check_latitude(latlon(0));
  const Matrix2d identity = matrix2d(1.0, 0.0, 0.0, 1.0);
  const double c = std::cos(degrees_to_radians(latlon(0)));
  const Vector2d d = transformer(latlon);
  const ScaledRigid s(identity, Vector2d{ordered::mul(d(0), c), ordered::mul(d(1), c)}, 1.0);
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
