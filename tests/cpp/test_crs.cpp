/*
 * Tests building a CRS from a description string in a shared Context: the message each failing
 * step throws, the compass-word axis pairs a good CRS exposes, and how get_vector maps those words
 * to unit vectors. Failures on the PROJ side carry the context's reason after the text, while the
 * object's own checks on axis count and compass words throw plain text. Construction takes the
 * context's mutex and gives it back after a throw. Other tests pin that the description is kept
 * byte for byte, that each construction yields its own object holding its context alive, and that
 * dropping CRSs runs to completion beside failing creations in the same context.
 */
#include <gtest/gtest.h>
#include <proj.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "proj/context.hpp"
#include "proj/crs.hpp"
#include "proj/exception.hpp"
#include "test_support.hpp"

namespace {

using test_support::engineering_wkt;
using test_support::reason_of;
using test_support::thrown_message;

using pelk::proj::Context;
using pelk::proj::CRS;
using pelk::proj::Exception;

// One row of the failure table: name labels the generated test, desc is what the CRS is built
// from, text is the first part of the message, and with_reason says whether a reason line follows
// it.
struct FailureCase {
  const char* name;
  std::string desc;
  std::string text;
  bool with_reason;
  // Where the reason is known for a fresh context.
  std::optional<std::string> reason;
};

class CrsFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(CrsFailureTest, ReportsTheFailedStep) {
  const FailureCase& c = GetParam();
  // A fresh context per case, so reason_of reads the error left by this construction and not by an
  // earlier case.
  const auto context = std::make_shared<Context>();
  const std::string message =
      thrown_message<Exception>([&] { std::make_shared<CRS>(context, c.desc); });
  // The checks on the parsed object throw plain text with no reason line, so the whole message
  // must equal text.
  if (!c.with_reason) {
    EXPECT_EQ(message, c.text);
    return;
  }
  // The reason is read from the context after the throw, so the message must carry whatever error
  // state the failed PROJ call left there.
  EXPECT_EQ(message, c.text + "\nReason: " + reason_of(*context));
  // Where the table fixes the reason, it is pinned as well, so a different reason in the context
  // fails the case even when the message matches reason_of.
  if (c.reason) {
    EXPECT_EQ(message, c.text + "\nReason: " + *c.reason);
  }
}

// The last argument names each generated test after its row, giving for example
// Descriptions/CrsFailureTest.ReportsTheFailedStep/Compound.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, CrsFailureTest,
    testing::Values(
        FailureCase{"Unresolvable", "no such crs", "Failed to create CRS.", true, std::nullopt},
        FailureCase{"UnknownCode", "EPSG:9999999", "Failed to create CRS.", true, std::nullopt},
        // Without +type=crs this is a coordinate operation, not a CRS.
        FailureCase{"NotACrs", "+proj=longlat +datum=WGS84",
                    "Failed to acquire cs via proj_crs_get_coordinate_system", false, std::nullopt},
        FailureCase{"Compound", "EPSG:4326+5773",
                    "Failed to acquire cs via proj_crs_get_coordinate_system", false, std::nullopt},
        FailureCase{"ThreeAxes", "EPSG:4979", "Expected number of axes 2, got 3", false,
                    std::nullopt},
        FailureCase{"Geocentric", "EPSG:4978", "Expected number of axes 2, got 3", false,
                    std::nullopt},
        FailureCase{"OneAxis", "EPSG:5714", "Expected number of axes 2, got 1", false,
                    std::nullopt},
        FailureCase{"NoAreaOfUse", "+proj=longlat +datum=WGS84 +type=crs",
                    "Failed to get area-of-use.", true, std::string("Unknown")},
        FailureCase{"EngineeringNoAreaOfUse", engineering_wkt("east", "north"),
                    "Failed to get area-of-use.", true, std::string("Unknown")}),
    [](const testing::TestParamInfo<FailureCase>& test) { return test.param.name; });

// axis0 and axis1 are the direction words written into an engineering CRS's WKT; message is the
// exact text the std::invalid_argument must carry.
struct DirectionCase {
  const char* name;
  std::string axis0;
  std::string axis1;
  std::string message;
};

class CrsDirectionTest : public testing::TestWithParam<DirectionCase> {};

TEST_P(CrsDirectionTest, NonCompassDirectionIsRejected) {
  const DirectionCase& c = GetParam();
  const auto context = std::make_shared<Context>();
  // With east and north the same WKT fails on the area of use instead, so an invalid_argument here
  // pins the direction check.
  EXPECT_EQ(thrown_message<std::invalid_argument>(
                [&] { std::make_shared<CRS>(context, engineering_wkt(c.axis0, c.axis1)); }),
            c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Axes, CrsDirectionTest,
    testing::Values(
        // Both invalid: axis 0 is named.
        DirectionCase{"BothOrdinal", "northEast", "northWest",
                      "Got invalid compass direction northEast"},
        DirectionCase{"SecondVertical", "east", "up", "Got invalid compass direction up"},
        DirectionCase{"FirstVertical", "up", "north", "Got invalid compass direction up"}),
    [](const testing::TestParamInfo<DirectionCase>& test) { return test.param.name; });

// A throw from inside the constructor must leave the context's mutex free; if it stayed held, the
// next construction on this context would block.
TEST(CrsTest, ContextIsUsableRightAfterAFailure) {
  const auto context = std::make_shared<Context>();
  EXPECT_THROW(std::make_shared<CRS>(context, "no such crs"), Exception);
  // ASSERT stops the test on failure, so unlock never runs on a mutex this thread does not own.
  ASSERT_TRUE(context->mutex.try_lock());
  context->mutex.unlock();
  const auto crs = std::make_shared<CRS>(context, "epsg:4326");
  EXPECT_EQ(crs->get_context(), context);
}

TEST(CrsTest, ConstructionWaitsForTheContextLock) {
  using namespace std::chrono_literals;
  const auto context = std::make_shared<Context>();
  // The test thread holds the context's mutex, so the construction started below cannot finish
  // until it is released.
  std::unique_lock<std::mutex> lock(context->mutex);
  auto crs =
      std::async(std::launch::async, [&] { return std::make_shared<CRS>(context, "epsg:4326"); });
  // A timeout after 100 ms shows the construction is waiting on the lock; a ready future would
  // mean it ran without taking it.
  EXPECT_EQ(crs.wait_for(100ms), std::future_status::timeout);
  lock.unlock();
  // Once the lock is released, get() waits for the construction to finish and returns the built
  // object.
  EXPECT_EQ(crs.get()->get_context(), context);
}

// Each axis is a (positive, negative) pair in PROJ's axis order: EPSG:4326 lists latitude first,
// so its axis 0 is north/south, while EPSG:3857 puts easting first.
TEST(CrsTest, AxesFollowProjsOrder) {
  const auto context = std::make_shared<Context>();
  const auto geographic = std::make_shared<CRS>(context, "epsg:4326");
  EXPECT_EQ(geographic->get_axes()[0], std::make_pair(std::string("north"), std::string("south")));
  EXPECT_EQ(geographic->get_axes()[1], std::make_pair(std::string("east"), std::string("west")));
  const auto projected = std::make_shared<CRS>(context, "epsg:3857");
  EXPECT_EQ(projected->get_axes()[0], std::make_pair(std::string("east"), std::string("west")));
  EXPECT_EQ(projected->get_axes()[1], std::make_pair(std::string("north"), std::string("south")));
}

TEST(CrsTest, MeridianAxesReportedAsCompassWordsAreAccepted) {
  // EPSG:3413's axes run along meridians; PROJ reports both as "south", and
  // nothing requires the two directions to differ.
  const auto crs = std::make_shared<CRS>(std::make_shared<Context>(), "EPSG:3413");
  EXPECT_EQ(crs->get_axes()[0].first, "south");
  EXPECT_EQ(crs->get_axes()[1].first, "south");
}

// A compass word maps to plus or minus the unit vector of the axis that carries it: on EPSG:3857
// east is (1, 0) and south is (0, -1).
TEST(CrsTest, GetVectorOnEastNorthAxes) {
  const auto crs = std::make_shared<CRS>(std::make_shared<Context>(), "epsg:3857");
  const struct {
    std::string name;
    double x;
    double y;
  } cases[] = {{"east", 1.0, 0.0}, {"west", -1.0, 0.0}, {"north", 0.0, 1.0}, {"south", 0.0, -1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pelk::Vector2d v = crs->get_vector(c.name);
    EXPECT_EQ(v(0), c.x);
    EXPECT_EQ(v(1), c.y);
  }
  // Lookup is exact: a different case, a word that names no axis and the empty string all throw
  // the same message.
  for (const std::string name : {"East", "NORTH", "up", ""}) {
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { crs->get_vector(name); }),
              "Invalid axis direction")
        << name;
  }
}

TEST(CrsTest, DescriptionIsKeptByteForByte) {
  const auto context = std::make_shared<Context>();
  EXPECT_EQ(std::make_shared<CRS>(context, "EpSg:3857")->get_desc(), "EpSg:3857");
  // PROJ reads up to the NUL; the description keeps the rest.
  const std::string with_nul("epsg:4326\0 trailing", 19);
  // Axis 0 being north shows the CRS was built as EPSG:4326, even though get_desc returns all 19
  // bytes.
  const auto crs = std::make_shared<CRS>(context, with_nul);
  EXPECT_EQ(crs->get_desc(), with_nul);
  EXPECT_EQ(crs->get_axes()[0].first, "north");
}

TEST(CrsTest, SameDescriptionGivesIndependentObjects) {
  const auto context = std::make_shared<Context>();
  const auto a = std::make_shared<CRS>(context, "epsg:4326");
  const auto b = std::make_shared<CRS>(context, "epsg:4326");
  // Compares the shared_ptr addresses: two constructions with one description give two objects.
  EXPECT_NE(a, b);
  EXPECT_EQ(a->get_desc(), b->get_desc());
  EXPECT_EQ(a->get_context(), b->get_context());
}

TEST(CrsTest, KeepsItsContextAlive) {
  auto context = std::make_shared<Context>();
  const auto crs = std::make_shared<CRS>(context, "epsg:4326");
  const std::weak_ptr<Context> weak = context;
  // After this reset the CRS is the only owner left, so an unexpired weak_ptr shows that the CRS
  // holds a shared reference to its context.
  context.reset();
  ASSERT_FALSE(weak.expired());
  EXPECT_EQ(crs->get_context(), weak.lock());
}

// proj_destroy writes its context's error state, which a failing creation in
// the same context writes too: dropping CRSs beside such creations is safe
// only with each drop under the context's lock. Each chunk of drops waits for
// a further creation, so that they run beside the creations however the
// threads are scheduled.
TEST(CrsTest, DroppingCrsBesideFailingCreationsInTheSameContext) {
  // 20 chunks of 1000 CRSs; each chunk waits for at least one more finished creation attempt,
  // which gives the lower bound checked at the end.
  constexpr int chunks = 20;
  constexpr int chunk_size = 1000;
  const auto context = std::make_shared<Context>();
  // All CRSs are built before the creator thread starts, so the only creations running beside the
  // drops are failing ones.
  std::vector<std::shared_ptr<CRS>> crss;
  for (int i = 0; i < chunks * chunk_size; ++i) {
    crss.push_back(std::make_shared<CRS>(context, "epsg:4326"));
  }
  std::atomic<bool> dropped{false};
  std::atomic<int> failures{0};
  // Counted after failures: waiting on it, the drops cannot hang on a creation that succeeds.
  std::atomic<int> attempts{0};
  // Loops until the main thread sets dropped; each pass is one failing creation, its catch, then
  // the attempts count.
  std::thread creator([&] {
    while (!dropped) {
      try {
        std::make_shared<CRS>(context, "+proj=nonexistent +type=crs");
      } catch (const Exception&) {
        ++failures;
      }
      ++attempts;
    }
  });
  for (int chunk = 0; chunk < chunks; ++chunk) {
    // Takes a snapshot of attempts and spins until it changes, so this chunk's drops start only
    // after one more creation has finished.
    const int before = attempts;
    while (attempts == before) std::this_thread::yield();
    // Each pop_back releases the vector's only pointer to a CRS, so the CRS is destroyed here, in
    // the main thread.
    for (int i = 0; i < chunk_size; ++i) crss.pop_back();
  }
  dropped = true;
  creator.join();
  EXPECT_TRUE(crss.empty());
  // An attempt that did not throw would count in attempts but not in failures, so equality means
  // every creation failed.
  EXPECT_EQ(failures.load(), attempts.load());
  // At least one attempt is awaited before each chunk, so 20 is the lowest possible count.
  EXPECT_GE(failures.load(), chunks);
}

}  // namespace
