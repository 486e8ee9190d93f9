/*
 * Tests the conversions from a latitude/longitude position to a ScaledRigid in EPSG:3857.
 * eastnorthmeters_at_latlon_to_epsg3857 gives scale 1/cos(latitude), an identity rotation and a
 * translation of (1/c)·(d·c), where d is the transformed position and c the cosine.
 * geopose_to_epsg3857 adds a rotation built from a compass bearing passed through the
 * transformer's forward angle transform. Most checks compare doubles exactly, so a change in the
 * order of floating-point operations shows up as a failure. Latitudes past ±90 are refused with
 * invalid_argument, while the poles, NaN and positions PROJ cannot transform pass through. A large
 * sweep compares every output bit for bit with blas_oracle's versions of both functions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "axes/rotation.hpp"
#include "blas_oracle.hpp"
#include "proj/geo_conversions.hpp"
#include "proj/module_objects.hpp"
#include "proj/transformer.hpp"
#include "test_support.hpp"

namespace {

using pelk::degrees_to_radians;
using pelk::Matrix2d;
using pelk::ScaledRigid;
using pelk::Vector2d;
using pelk::proj::eastnorthmeters_at_latlon_to_epsg3857;
using pelk::proj::epsg4326_to_epsg3857;
using pelk::proj::geopose_to_epsg3857;
using pelk::proj::Transformer;

// Compares all four entries with EXPECT_EQ, so even a one-ulp difference fails, and the failing
// indices are printed.
void expect_identical(const Matrix2d& actual, const Matrix2d& expected) {
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) EXPECT_EQ(actual(i, j), expected(i, j)) << i << "," << j;
  }
}

// The test name pins dividing before multiplying; exact comparison catches any reordering that
// rounds one of these inputs to a neighbouring double.
TEST(DegreesToRadiansTest, DividesFirstThenMultiplies) {
  const struct {
    double degrees;
    double radians;
  } cases[] = {{89.0, 1.5533430342749532},
               {23.0, 0.40142572795869574},
               {48.8566, 0.8527085313298615},
               {90.0, 1.5707963267948966},
               {180.0, 3.141592653589793}};
  for (const auto& c : cases) EXPECT_EQ(degrees_to_radians(c.degrees), c.radians) << c.degrees;
}

// At 60 degrees the cosine rounds just above 0.5, giving 1.9999999999999996 rather than 2. At ±90
// the cosine is about 6.1e-17 and not zero, so the scale is a huge finite 1.633123935319537e16.
TEST(EastNorthMetersTest, ScaleIsTheReciprocalCosineOfLatitude) {
  const struct {
    double latitude;
    double scale;
  } cases[] = {{0.0, 1.0},
               {60.0, 1.9999999999999996},
               {45.0, 1.414213562373095},
               {90.0, 1.633123935319537e16},
               {-90.0, 1.633123935319537e16}};
  const Transformer& transformer = *epsg4326_to_epsg3857();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.latitude);
    const ScaledRigid result =
        eastnorthmeters_at_latlon_to_epsg3857(Vector2d{c.latitude, 2.0}, transformer);
    EXPECT_EQ(result.scale(), c.scale);
    // The rotation is the identity at every latitude, since this function takes no bearing.
    expect_identical(result.rotation(), Matrix2d{{1.0, 0.0}, {0.0, 1.0}});
  }
}

TEST(EastNorthMetersTest, TranslationAtTheEquatorIsTheTransformedPosition) {
  const Transformer& transformer = *epsg4326_to_epsg3857();
  const Vector2d latlon{0.0, 2.3522};
  const Vector2d d = transformer(latlon);
  const ScaledRigid result = eastnorthmeters_at_latlon_to_epsg3857(latlon, transformer);
  // At latitude 0, c is exactly 1, so (1 / c) * (d * c) returns d unchanged and the translation
  // equals the transformer's output.
  EXPECT_EQ(result.translation()(0), d(0));
  EXPECT_EQ(result.translation()(1), d(1));
}

TEST(EastNorthMetersTest, TranslationComesFromTheComposition) {
  // EPSG:4326 to itself returns (45, 7) unchanged, and (1 / c) * (7 * c) is
  // not 7 at latitude 45.
  using namespace std::string_literals;
  const auto identity =
      std::make_shared<Transformer>(pelk::proj::module_context(), "epsg:4326"s, "epsg:4326"s);
  const Vector2d latlon{45.0, 7.0};
  // ASSERT first pins that the identity transformer returns 7. The later mismatch therefore comes
  // from the product: 7 times cos 45°, then times its reciprocal, lands one ulp below 7.
  ASSERT_EQ((*identity)(latlon)(1), 7.0);
  const ScaledRigid result = eastnorthmeters_at_latlon_to_epsg3857(latlon, *identity);
  EXPECT_EQ(result.scale(), 1.414213562373095);
  EXPECT_EQ(result.translation()(1), 6.999999999999999);
}

TEST(EastNorthMetersTest, FailedTransformPassesThrough) {
  // PROJ cannot take this longitude into EPSG:3857.
  const ScaledRigid result =
      eastnorthmeters_at_latlon_to_epsg3857(Vector2d{0.0, 1000.0}, *epsg4326_to_epsg3857());
  // PROJ's failure value is not finite, and scaling by c and 1/c keeps it that way; only
  // non-finiteness is required, not a particular value.
  EXPECT_FALSE(std::isfinite(result.translation()(0)));
  EXPECT_FALSE(std::isfinite(result.translation()(1)));
  // A NaN latitude makes c NaN, so the scale is NaN too; the range check lets NaN through instead
  // of throwing.
  const ScaledRigid nan =
      eastnorthmeters_at_latlon_to_epsg3857(Vector2d{NAN, 0.0}, *epsg4326_to_epsg3857());
  EXPECT_TRUE(std::isnan(nan.scale()));
}

// Beyond the poles the scale would turn negative, a half-turn reported as a
// result; the latitude is shown in full, so 90.000001 does not read as 90.
struct LatitudeCase {
  const char* name;
  double latitude;
  // shown is the latitude as the message prints it: 91.0 appears as 91, and infinity as inf.
  const char* shown;
};

// Covers both signs, values just past and far past each bound, and both infinities, which are
// refused rather than passed through like NaN.
const LatitudeCase beyond_the_poles[] = {
    {"JustAboveNorth", 90.000001, "90.000001"},
    {"BelowSouth", -90.5, "-90.5"},
    {"Ninety1", 91.0, "91"},
    {"Minus120", -120.0, "-120"},
    {"Infinite", INFINITY, "inf"},
    {"MinusInfinite", -INFINITY, "-inf"},
};

class LatitudeBeyondThePolesTest : public testing::TestWithParam<LatitudeCase> {};

TEST_P(LatitudeBeyondThePolesTest, IsRefusedByBothFunctions) {
  const Transformer& transformer = *epsg4326_to_epsg3857();
  const Vector2d latlon{GetParam().latitude, 10.0};
  const std::string message =
      std::string("Latitude must be within [-90, 90] degrees, got ") + GetParam().shown;
  // The bearing of 30 is an ordinary value, so the throw from geopose_to_epsg3857 is the latitude
  // check, with the same message as the other function.
  EXPECT_EQ(test_support::invalid_argument_message(
                [&] { eastnorthmeters_at_latlon_to_epsg3857(latlon, transformer); }),
            message);
  EXPECT_EQ(test_support::invalid_argument_message(
                [&] { geopose_to_epsg3857(latlon, transformer, 30.0); }),
            message);
}

INSTANTIATE_TEST_SUITE_P(Latitudes, LatitudeBeyondThePolesTest, testing::ValuesIn(beyond_the_poles),
                         [](const testing::TestParamInfo<LatitudeCase>& test) {
                           return test.param.name;
                         });

// The poles themselves and NaN keep their values: PROJ's own point at the
// poles, and NaN throughout for NaN.
TEST(LatitudeBeyondThePolesTest, PolesAndNanAreNotRefused) {
  const Transformer& transformer = *epsg4326_to_epsg3857();
  for (const double latitude : {90.0, -90.0}) {
    SCOPED_TRACE(latitude);
    const Vector2d latlon{latitude, 10.0};
    // c is the cosine of ±90 degrees in radians, about 6.1e-17 and not zero, so the expected
    // translation recomputes the same (1 / c) * (d * c) rather than taking d.
    const double c = std::cos(degrees_to_radians(latitude));
    const Vector2d d = transformer(latlon);
    for (const ScaledRigid& result : {eastnorthmeters_at_latlon_to_epsg3857(latlon, transformer),
                                      geopose_to_epsg3857(latlon, transformer, 30.0)}) {
      EXPECT_EQ(result.scale(), 1.633123935319537e16);
      EXPECT_EQ(result.translation()(0), (1.0 / c) * (d(0) * c));
      EXPECT_EQ(result.translation()(1), (1.0 / c) * (d(1) * c));
    }
  }
  // A NaN latitude spreads to the scale and to both translation entries, in both functions.
  for (const ScaledRigid& result :
       {eastnorthmeters_at_latlon_to_epsg3857(Vector2d{NAN, 10.0}, transformer),
        geopose_to_epsg3857(Vector2d{NAN, 10.0}, transformer, 30.0)}) {
    EXPECT_TRUE(std::isnan(result.scale()));
    EXPECT_TRUE(std::isnan(result.translation()(0)));
    EXPECT_TRUE(std::isnan(result.translation()(1)));
  }
}

// rotation holds the exact doubles expected from geopose_to_epsg3857 for bearing at the test's
// fixed position.
struct BearingCase {
  const char* name;
  double bearing;
  Matrix2d rotation;
};

class GeoposeBearingTest : public testing::TestWithParam<BearingCase> {};

TEST_P(GeoposeBearingTest, RotationBitForBitAndTheRestAsEastNorth) {
  const Transformer& transformer = *epsg4326_to_epsg3857();
  const Vector2d latlon{48.8566, 2.3522};
  const ScaledRigid pose = geopose_to_epsg3857(latlon, transformer, GetParam().bearing);
  expect_identical(pose.rotation(), GetParam().rotation);
  const ScaledRigid plain = eastnorthmeters_at_latlon_to_epsg3857(latlon, transformer);
  // Only the rotation depends on the bearing, so scale and translation must equal
  // eastnorthmeters_at_latlon_to_epsg3857's for the same position.
  EXPECT_EQ(pose.scale(), plain.scale());
  EXPECT_EQ(pose.translation()(0), plain.translation()(0));
  EXPECT_EQ(pose.translation()(1), plain.translation()(1));
}

// A bearing is used as given: 360 is not 0, and -90 and 270 land on pi and -pi.
INSTANTIATE_TEST_SUITE_P(
    Bearings, GeoposeBearingTest,
    testing::Values(
        BearingCase{"North", 0.0, {{6.123233995736766e-17, -1.0}, {1.0, 6.123233995736766e-17}}},
        BearingCase{"East", 90.0, {{1.0, -6.123233995736766e-17}, {6.123233995736766e-17, 1.0}}},
        BearingCase{
            "FullTurn", 360.0, {{-1.6081226496766364e-16, -1.0}, {1.0, -1.6081226496766364e-16}}},
        BearingCase{"MinusQuarter",
                    -90.0,
                    {{-1.0, -1.2246467991473532e-16}, {1.2246467991473532e-16, -1.0}}},
        BearingCase{"ThreeQuarters",
                    270.0,
                    {{-1.0, 1.2246467991473532e-16}, {-1.2246467991473532e-16, -1.0}}}),
    [](const testing::TestParamInfo<BearingCase>& test) { return test.param.name; });

// A NaN bearing turns all four rotation entries to NaN, while scale and translation stay as they
// are without a bearing.
TEST(GeoposeTest, NanBearingGivesNanRotationOnly) {
  const Transformer& transformer = *epsg4326_to_epsg3857();
  const Vector2d latlon{10.0, 20.0};
  const ScaledRigid pose = geopose_to_epsg3857(latlon, transformer, NAN);
  for (const double v : pose.rotation()) EXPECT_TRUE(std::isnan(v));
  const ScaledRigid plain = eastnorthmeters_at_latlon_to_epsg3857(latlon, transformer);
  EXPECT_EQ(pose.scale(), plain.scale());
  EXPECT_EQ(pose.translation()(0), plain.translation()(0));
  EXPECT_EQ(pose.translation()(1), plain.translation()(1));
}

// EPSG:3857's projection with axes (east, south): from EPSG:4326 (north,
// east) its axes matrix is ((0, 1), (-1, 0)), which is not symmetric, so the
// forward and the inverse angle transforms differ.
const std::string east_south_mercator =
    "PROJCRS[\"Pseudo-Mercator, southing\",BASEGEOGCRS[\"WGS 84\",DATUM[\"World Geodetic System "
    "1984\",ELLIPSOID[\"WGS 84\",6378137,298.257223563,LENGTHUNIT[\"metre\",1]]],"
    "PRIMEM[\"Greenwich\",0,ANGLEUNIT[\"degree\",0.0174532925199433]]],"
    "CONVERSION[\"Popular Visualisation Pseudo-Mercator\",METHOD[\"Popular Visualisation Pseudo "
    "Mercator\",ID[\"EPSG\",1024]],"
    "PARAMETER[\"Latitude of natural origin\",0,ANGLEUNIT[\"degree\",0.0174532925199433]],"
    "PARAMETER[\"Longitude of natural origin\",0,ANGLEUNIT[\"degree\",0.0174532925199433]],"
    "PARAMETER[\"False easting\",0,LENGTHUNIT[\"metre\",1]],"
    "PARAMETER[\"False northing\",0,LENGTHUNIT[\"metre\",1]]],"
    "CS[Cartesian,2],AXIS[\"easting\",east,ORDER[1],LENGTHUNIT[\"metre\",1]],"
    "AXIS[\"southing\",south,ORDER[2],LENGTHUNIT[\"metre\",1]],"
    "USAGE[SCOPE[\"test\"],BBOX[-85.06,-180,85.06,180]]]";

// The target's axes are (east, south), so the rotation follows the forward angle transform, giving
// rotation_matrix(atan2(-cos a, sin a)). At bearing 0 the first column is (0, -1): north, written
// as minus one along southing.
TEST(GeoposeTest, BearingTurnsWithTheForwardAngleTransform) {
  using namespace std::string_literals;
  const auto transformer = std::make_shared<Transformer>(pelk::proj::module_context(), "epsg:4326"s,
                                                         east_south_mercator);
  const Vector2d latlon{48.8566, 2.3522};
  for (const double bearing : {0.0, 30.0, 90.0, 200.0}) {
    SCOPED_TRACE(bearing);
    const ScaledRigid pose = geopose_to_epsg3857(latlon, *transformer, bearing);
    const double a = degrees_to_radians(bearing);
    // ASSERT checks that the two transforms really differ at each angle, so matching the forward
    // one tells them apart.
    ASSERT_NE(transformer->transform_angle(a), transformer->transform_angle_inverse(a));
    expect_identical(pose.rotation(), pelk::rotation_matrix(std::atan2(-std::cos(a), std::sin(a))));
    // The first local axis points along the bearing: east by sin, south by -cos.
    EXPECT_NEAR(pose.rotation()(0, 0), std::sin(a), 1e-15);
    EXPECT_NEAR(pose.rotation()(1, 0), -std::cos(a), 1e-15);
  }
}

// Bit for bit what the same functions gave over xtensor-blas products:
// positions on and near the poles and the antimeridian, signed zeros,
// subnormals, values PROJ cannot transform, NaN and infinities, and many
// random poses.
TEST(GeodeticConversionsTest, SameDoublesAsOverXtensorBlasProducts) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double tiny = std::numeric_limits<double>::denorm_min();
  // 15 latitudes, 13 longitudes and 13 bearings make 2535 grid poses, each run through both
  // functions.
  const std::vector<double> latitudes = {0.0,       -0.0, tiny,    -tiny, 1e-300,
                                         45.0,      60.0, 48.8566, -33.9, 85.06,
                                         89.999999, 90.0, -90.0,   nan,   -nan};
  const std::vector<double> longitudes = {0.0,    -0.0,  tiny, 2.3522, 179.999, 180.0, -180.0,
                                          1000.0, 1e300, inf,  -inf,   nan,     -nan};
  const std::vector<double> bearings = {0.0,   -0.0,   tiny,  30.0, 90.0, -90.0, 270.0,
                                        360.0, 1e-300, 1e300, inf,  -inf, nan};
  const Transformer& transformer = *epsg4326_to_epsg3857();
  const auto expect_same = [&](const Vector2d& latlon, double bearing) {
    // Comparing bit patterns instead of values tells -0.0 from 0.0 and lets identical NaNs match,
    // which == on doubles does not.
    const auto bits = blas_oracle::bits;
    const ScaledRigid plain = eastnorthmeters_at_latlon_to_epsg3857(latlon, transformer);
    const ScaledRigid plain_before =
        blas_oracle::eastnorthmeters_at_latlon_to_epsg3857(latlon, transformer);
    const ScaledRigid pose = geopose_to_epsg3857(latlon, transformer, bearing);
    const ScaledRigid pose_before = blas_oracle::geopose_to_epsg3857(latlon, transformer, bearing);
    // Each pair sets one function's result beside blas_oracle's result for the same inputs.
    for (const auto& [now, before] : {std::pair{&plain, &plain_before}, {&pose, &pose_before}}) {
      // data() walks the four rotation entries in storage order, so every entry is checked.
      for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(bits(now->rotation().data()[k]), bits(before->rotation().data()[k]))
            << "rotation " << k << " at " << latlon(0) << ", " << latlon(1) << ", " << bearing;
      }
      // Two different NaNs meet in the translation: the formulation compiled
      // here picks either (NaNsOfLatitudeAndLongitude pins the choice).
      const bool nan_choice =
          std::isnan(latlon(0)) && std::isnan(latlon(1)) && bits(latlon(0)) != bits(latlon(1));
      for (std::size_t k = 0; k < 2; ++k) {
        const double t = now->translation()(k);
        const double t_before = before->translation()(k);
        // When the two NaNs differ, only NaN-ness is required in the translation; every other case
        // compares bits.
        if (nan_choice) {
          EXPECT_TRUE(std::isnan(t) && std::isnan(t_before));
        } else {
          EXPECT_EQ(bits(t), bits(t_before))
              << "translation " << k << " at " << latlon(0) << ", " << latlon(1);
        }
      }
      // The scale is compared bit for bit in every case, including NaN inputs.
      EXPECT_EQ(bits(now->scale()), bits(before->scale())) << "scale at " << latlon(0);
    }
  };
  for (const double latitude : latitudes) {
    for (const double longitude : longitudes) {
      for (const double bearing : bearings) expect_same(Vector2d{latitude, longitude}, bearing);
    }
  }
  // A fixed seed gives the same engine output on every run. Bearings span two full turns each way,
  // reaching angles outside [-360, 360].
  std::mt19937_64 random(1903);
  std::uniform_real_distribution<double> latitude(-90.0, 90.0), longitude(-180.0, 180.0),
      bearing(-720.0, 720.0);
  for (int i = 0; i < 20000; ++i) {
    expect_same(Vector2d{latitude(random), longitude(random)}, bearing(random));
  }
}

// The latitude's NaN comes out where it meets the longitude's, as the module
// gave over xtensor-blas: d = (longitude's, latitude's), c the latitude's.
TEST(GeodeticConversionsTest, NaNsOfLatitudeAndLongitude) {
#ifndef __x86_64__
  GTEST_SKIP() << "x86-64 only: elsewhere the compiler orders the operands";
#endif
  const auto bits = blas_oracle::bits;
  // Builds a double from a raw bit pattern through memcpy.
  const auto nan_with = [](std::uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
  };
  // Two NaNs with differing bit patterns, so the test can tell which one reaches each output.
  const double a = nan_with(0x7ff8000000000aaa);
  const double b = nan_with(0xfff8000000000bbb);
  const Transformer& transformer = *epsg4326_to_epsg3857();
  // Both orders are run, and in each the translation and the scale carry the latitude's NaN.
  for (const auto& [latitude, longitude] : {std::pair{a, b}, {b, a}}) {
    const ScaledRigid result =
        eastnorthmeters_at_latlon_to_epsg3857(Vector2d{latitude, longitude}, transformer);
    EXPECT_EQ(bits(result.translation()(0)), bits(latitude));
    EXPECT_EQ(bits(result.translation()(1)), bits(latitude));
    EXPECT_EQ(bits(result.scale()), bits(latitude));
  }
}

}  // namespace
