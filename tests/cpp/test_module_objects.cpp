/*
 * Tests the module-wide context and the EPSG:4326 and EPSG:3857 transformers built on it. Each
 * accessor returns one stored object, and the two transformers share their CRS objects and that
 * context. The angle transforms follow the axis-swap matrix, and point transforms match reference
 * values exactly. One test runs eight threads through three transformers in the shared context
 * while CRSs are created in it, and requires the single-threaded results bit for bit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "proj/crs.hpp"
#include "proj/module_objects.hpp"
#include "proj/transformer.hpp"

namespace {

using pelk::Vector2d;
using pelk::proj::CRS;
using pelk::proj::epsg3857_to_epsg4326;
using pelk::proj::epsg4326_to_epsg3857;
using pelk::proj::module_context;
using pelk::proj::Transformer;

constexpr double pi = 3.141592653589793;

TEST(ModuleObjectsTest, ShareTheirCrsAndContext) {
  const auto& forward = epsg4326_to_epsg3857();
  const auto& backward = epsg3857_to_epsg4326();
  ASSERT_NE(module_context(), nullptr);
  ASSERT_NE(module_context()->pj_context, nullptr);
  // Comparing the addresses of the returned references shows that the accessor hands back one
  // stored object, not a new one per call.
  EXPECT_EQ(&epsg4326_to_epsg3857(), &forward);
  EXPECT_NE(forward, backward);
  // The two module transformers reuse each other's CRS objects: the same pointers, swapped.
  EXPECT_EQ(forward->from_crs(), backward->to_crs());
  EXPECT_EQ(forward->to_crs(), backward->from_crs());
  EXPECT_EQ(forward->from_crs()->get_desc(), "epsg:4326");
  EXPECT_EQ(forward->to_crs()->get_desc(), "epsg:3857");
  EXPECT_EQ(forward->from_crs()->get_context(), module_context());
  EXPECT_EQ(forward->to_crs()->get_context(), module_context());
  // The inverse is a transformer of its own, not the module-wide one.
  EXPECT_NE(forward->inverse(), backward);
}

// M = ((0, 1), (1, 0)) both ways: transform_angle(a) = atan2(cos a, sin a).
TEST(ModuleObjectsTest, AngleWorkedExamples) {
  const struct {
    double angle;
    double expected;
  } cases[] = {{0.0, 1.5707963267948966},
               {pi / 2, 6.123233995736766e-17},
               {pi, -1.5707963267948966},
               {-pi / 2, 3.141592653589793}};
  // Both directions use the same swap matrix, so each case is checked for both transformers and
  // both transforms. At 0, atan2(1, 0) gives pi/2; at pi/2 the cosine leaves 6.1e-17.
  for (const auto& transformer : {epsg4326_to_epsg3857(), epsg3857_to_epsg4326()}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.angle);
      EXPECT_EQ(transformer->transform_angle(c.angle), c.expected);
      EXPECT_EQ(transformer->transform_angle_inverse(c.angle), c.expected);
    }
    // pi/4 lies on the diagonal the swap mirrors across, so it maps back to itself up to rounding.
    EXPECT_NEAR(transformer->transform_angle(pi / 4), pi / 4, 2e-16);
  }
  // Inverse after forward returns each angle from -3.1 up to pi within 1e-15.
  for (double a = -3.1; a <= pi; a += 0.1) {
    EXPECT_NEAR(
        epsg4326_to_epsg3857()->transform_angle_inverse(epsg4326_to_epsg3857()->transform_angle(a)),
        a, 1e-15);
  }
}

// Expected values printed once by `cs2cs -f %.17g EPSG:4326 EPSG:3857` (and
// EPSG:3857 EPSG:4326 for the inverse) of PROJ 9.1.1.
TEST(ModuleObjectsTest, PointsMatchCs2cs) {
  const struct {
    Vector2d in;
    Vector2d out;
  } forward_cases[] = {
      {{48.8566, 2.3522}, {261845.70624393807, 6250564.3495431254}},
      {{-33.8688, 151.2093}, {16832542.279207341, -4011198.647307572}},
      {{0.0, 0.0}, {0.0, 0.0}},
  };
  for (const auto& c : forward_cases) {
    const Vector2d out = epsg4326_to_epsg3857()->transform(c.in);
    EXPECT_EQ(out(0), c.out(0));
    EXPECT_EQ(out(1), c.out(1));
  }
  const Vector2d back = epsg3857_to_epsg4326()->transform(Vector2d{1000000.0, 5000000.0});
  EXPECT_EQ(back(0), 40.916274470675781);
  EXPECT_EQ(back(1), 8.9831528411952135);
}

// A failed transform gives HUGE_VAL in both coordinates, and the next call still returns the cs2cs
// values, so the failure does not disturb later transforms.
TEST(ModuleObjectsTest, UntransformablePointThenANormalOne) {
  const Vector2d bad = epsg4326_to_epsg3857()->transform(Vector2d{1000.0, 0.0});
  EXPECT_EQ(bad(0), HUGE_VAL);
  EXPECT_EQ(bad(1), HUGE_VAL);
  const Vector2d good = epsg4326_to_epsg3857()->transform(Vector2d{48.8566, 2.3522});
  EXPECT_EQ(good(0), 261845.70624393807);
  EXPECT_EQ(good(1), 6250564.3495431254);
}

// Many threads through the one module-wide context, with CRSs being created in
// it meanwhile, give the single-threaded answers bit for bit.
TEST(ModuleObjectsTest, ConcurrentTransformsMatchSingleThreadedResults) {
  using namespace std::string_literals;
  // The third transformer is made here in the same module context, so the threads share it with
  // the two module-wide ones.
  const std::vector<std::shared_ptr<Transformer>> transformers = {
      epsg4326_to_epsg3857(), epsg3857_to_epsg4326(),
      std::make_shared<Transformer>(module_context(), "epsg:4326"s, "EPSG:3395"s)};
  constexpr std::size_t points = 2000;
  std::vector<Vector2d> inputs;
  for (std::size_t i = 0; i < points; ++i) {
    // Latitudes step evenly over [-80, 80); longitudes come in a scrambled order, with index times
    // 7919 modulo 2000.
    const double lat = -80.0 + 160.0 * static_cast<double>(i) / points;
    const double lon = -179.0 + 358.0 * static_cast<double>((i * 7919) % points) / points;
    inputs.push_back(Vector2d{lat, lon});
  }
  // Each transformer k maps inputs[i] as given, except the inverse, which maps
  // the forward results.
  std::vector<std::vector<Vector2d>> expected(transformers.size());
  for (const auto& p : inputs) expected[0].push_back(transformers[0]->transform(p));
  for (const auto& p : expected[0]) expected[1].push_back(transformers[1]->transform(p));
  for (const auto& p : inputs) expected[2].push_back(transformers[2]->transform(p));
  // Picks each transformer's input list, so that k = 1 is fed the forward results it was computed
  // from.
  const std::vector<Vector2d>* sources[] = {&inputs, &expected[0], &inputs};

  constexpr std::size_t thread_count = 8;
  std::vector<std::size_t> mismatches(thread_count, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < thread_count; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t round = 0; round < 5; ++round) {
        for (std::size_t j = 0; j < points; ++j) {
          // Each thread starts 251 points further along, so the threads work on different points
          // at the same moment.
          const std::size_t i = (j + t * 251) % points;
          for (std::size_t k = 0; k < transformers.size(); ++k) {
            const Vector2d r = transformers[k]->transform((*sources[k])[i]);
            // Each thread counts into its own slot, so the counters need no locking.
            if (r(0) != expected[k][i](0) || r(1) != expected[k][i](1)) ++mismatches[t];
          }
          // Thread t creates a CRS whenever j % 500 equals t, four times per round, so creations
          // in the shared context run between transforms.
          if (j % 500 == t) std::make_shared<CRS>(module_context(), "epsg:4326");
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t t = 0; t < thread_count; ++t) EXPECT_EQ(mismatches[t], 0u) << "thread " << t;
}

}  // namespace
