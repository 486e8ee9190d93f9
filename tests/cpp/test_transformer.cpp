/*
 * Exercises Transformer, which resolves a source and a target CRS in a Context and converts points
 * and angles between them. Each CRS is given as a description string or a shared CRS. Point
 * transforms and inverse() go through PROJ under the context's mutex. Angles are carried by the
 * matrix relating the two CRSs' named axes, without the lock. Failures throw Exception with a
 * message naming the context's current PROJ error, or Unknown when none is set. Unmatchable axes
 * and empty CRS pointers throw std::invalid_argument instead.
 */
#include <gtest/gtest.h>
#include <proj.h>

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>

#include "proj/context.hpp"
#include "proj/crs.hpp"
#include "proj/exception.hpp"
#include "proj/transformer.hpp"
#include "test_support.hpp"

namespace {

using test_support::reason_of;
using test_support::thrown_message;

using pelk::Vector2d;
using pelk::proj::Context;
using pelk::proj::CRS;
using pelk::proj::Exception;
using pelk::proj::Transformer;
using namespace std::string_literals;

constexpr double pi = 3.141592653589793;

// Related to no geodetic CRS, so no operation reaches it.
const std::string engineering_with_area = test_support::engineering_wkt("east", "north", true);

// Descriptions are stored as given, and both CRSs hold the very context passed in, compared here
// by pointer.
TEST(TransformerTest, DescriptionsAreResolvedInTheGivenContext) {
  const auto context = std::make_shared<Context>();
  const auto t = std::make_shared<Transformer>(context, "epsg:4326"s, "epsg:3857"s);
  EXPECT_EQ(t->from_crs()->get_desc(), "epsg:4326");
  EXPECT_EQ(t->to_crs()->get_desc(), "epsg:3857");
  EXPECT_EQ(t->from_crs()->get_context(), context);
  EXPECT_EQ(t->to_crs()->get_context(), context);
}

TEST(TransformerTest, SameDescriptionTwiceGivesTwoCrsAndIdentityAxes) {
  const auto t =
      std::make_shared<Transformer>(std::make_shared<Context>(), "epsg:4326"s, "epsg:4326"s);
  // One description resolved twice still yields two distinct CRS objects.
  EXPECT_NE(t->from_crs(), t->to_crs());
  EXPECT_EQ(t->from_crs()->get_desc(), t->to_crs()->get_desc());
  for (const double a : {0.0, 1.0, -2.5, pi, 3 * pi / 2, 7.0}) {
    SCOPED_TRACE(a);
    // Brought into [-pi, pi].
    EXPECT_EQ(t->transform_angle(a), std::atan2(std::sin(a), std::cos(a)));
    EXPECT_EQ(t->transform_angle_inverse(a), std::atan2(std::sin(a), std::cos(a)));
  }
  // Identical CRSs leave the point exactly unchanged.
  const Vector2d p = t->transform(Vector2d{45.0, 7.0});
  EXPECT_EQ(p(0), 45.0);
  EXPECT_EQ(p(1), 7.0);
}

TEST(TransformerTest, SharedCrsIsUsedAsItIsWhateverItsContext) {
  const auto crs_context = std::make_shared<Context>();
  const auto source = std::make_shared<CRS>(crs_context, "epsg:4326");
  const auto context = std::make_shared<Context>();
  const auto t = std::make_shared<Transformer>(context, source, "epsg:3857"s);
  // The shared source is kept by pointer although it belongs to another context, while the target
  // string is resolved in the transformer's context.
  EXPECT_EQ(t->from_crs(), source);
  EXPECT_EQ(t->to_crs()->get_context(), context);
  const Vector2d p = t->transform(Vector2d{0.0, 0.0});
  EXPECT_EQ(p(0), 0.0);
  EXPECT_EQ(p(1), 0.0);
}

TEST(TransformerTest, TwoArgumentFormWorksInTheSourceCrsContext) {
  const auto context = std::make_shared<Context>();
  const auto source = std::make_shared<CRS>(context, "epsg:4326");
  // The target description shows which context the transformer resolved it in.
  const auto shared = std::make_shared<Transformer>(source, "epsg:3857"s);
  EXPECT_EQ(shared->from_crs(), source);
  // With a shared source and a string target, the target is resolved in the source CRS's context.
  EXPECT_EQ(shared->to_crs()->get_context(), context);

  // With two strings no context is given, so the transformer creates one, and both CRSs share it.
  const auto described = std::make_shared<Transformer>("epsg:4326"s, "epsg:3857"s);
  const auto own_context = described->from_crs()->get_context();
  EXPECT_NE(own_context, context);
  EXPECT_EQ(described->to_crs()->get_context(), own_context);
  // The CRS resolved only to find the context is gone: the transformer, its
  // two CRSs and this local copy are the only owners left.
  EXPECT_EQ(own_context.use_count(), 4);
}

TEST(TransformerTest, InverseSharesContextAndSwapsCrs) {
  const auto t =
      std::make_shared<Transformer>(std::make_shared<Context>(), "epsg:4326"s, "epsg:3857"s);
  // inverse() builds a new transformer on each call, even twice over, but reuses the same two CRS
  // objects in swapped roles.
  const auto inverse = t->inverse();
  EXPECT_NE(inverse, t);
  EXPECT_EQ(inverse->from_crs(), t->to_crs());
  EXPECT_EQ(inverse->to_crs(), t->from_crs());
  const auto again = inverse->inverse();
  EXPECT_NE(again, t);
  EXPECT_EQ(again->from_crs(), t->from_crs());
  EXPECT_EQ(again->to_crs(), t->to_crs());

  const Vector2d forward = t->transform(Vector2d{48.8566, 2.3522});
  const Vector2d back = inverse->transform(forward);
  // Forward then back comes within 1e-12 of the start, both through the inverse object and through
  // transform_inverse; operator() matches transform exactly.
  EXPECT_NEAR(back(0), 48.8566, 1e-12);
  EXPECT_NEAR(back(1), 2.3522, 1e-12);
  const Vector2d back_inverse = t->transform_inverse(forward);
  EXPECT_NEAR(back_inverse(0), 48.8566, 1e-12);
  EXPECT_NEAR(back_inverse(1), 2.3522, 1e-12);
  const Vector2d call = (*t)(Vector2d{48.8566, 2.3522});
  EXPECT_EQ(call(0), forward(0));
  EXPECT_EQ(call(1), forward(1));
}

TEST(TransformerTest, UntransformablePointGivesProjsValuesAndNextPointWorks) {
  const auto t =
      std::make_shared<Transformer>(std::make_shared<Context>(), "epsg:4326"s, "epsg:3857"s);
  const Vector2d bad = t->transform(Vector2d{1000.0, 0.0});
  // A point PROJ cannot convert comes back as HUGE_VAL in both coordinates rather than as an
  // exception, and the transformer stays usable.
  EXPECT_EQ(bad(0), HUGE_VAL);
  EXPECT_EQ(bad(1), HUGE_VAL);
  const Vector2d good = t->transform(Vector2d{0.0, 0.0});
  EXPECT_EQ(good(0), 0.0);
  EXPECT_EQ(good(1), 0.0);
}

TEST(TransformerTest, AnglesOfANonSymmetricAxesTransformation) {
  // EPSG:3857 has axes (east, north), EPSG:2218 (north, west): M = ((0, 1), (-1, 0)).
  const auto t =
      std::make_shared<Transformer>(std::make_shared<Context>(), "epsg:3857"s, "EPSG:2218"s);
  // Direction 0 is (1, 0), which M takes to (0, -1), angle -pi/2. The inverse uses the transpose
  // ((0, -1), (1, 0)), which takes (1, 0) to (0, 1), angle pi/2.
  EXPECT_EQ(t->transform_angle(0.0), -pi / 2);
  EXPECT_EQ(t->transform_angle_inverse(0.0), pi / 2);
  // The atan2 formula of the loop below gives this value, which is not exactly zero because the
  // cosine of the rounded quarter turn is not zero. The inverse takes atan2 of that tiny value
  // over -1, which rounds to pi.
  EXPECT_EQ(t->transform_angle(pi / 2), -6.123233995736766e-17);
  EXPECT_EQ(t->transform_angle_inverse(pi / 2), pi);
  for (const double a : {-3.0, -1.0, 0.5, 2.0, pi}) {
    SCOPED_TRACE(a);
    // M maps (cos a, sin a) to (sin a, -cos a), and its transpose maps it to (-sin a, cos a);
    // these atan2 forms must match bit for bit.
    EXPECT_EQ(t->transform_angle(a), std::atan2(-std::cos(a), std::sin(a)));
    EXPECT_EQ(t->transform_angle_inverse(a), std::atan2(std::cos(a), -std::sin(a)));
    EXPECT_NEAR(t->transform_angle_inverse(t->transform_angle(a)), a, 1e-15);
  }
}

// PROJ names both axes of some polar CRSs with one direction: EPSG:3031 and
// EPSG:3976 (north, north), EPSG:3995 (south, south). Between two of them the
// axes transformation is ((1, 1), (1, 1)) or its negative, which carries a
// direction nowhere in particular; the points are PROJ's and right. Expected
// points printed once by `cs2cs -f %.17g` of PROJ 9.1.1 for "1000000 2000000".
TEST(TransformerTest, AxesOfOneDirectionCarryPointsButRefuseAngles) {
  const struct {
    const char* source;
    const char* target;
    Vector2d point;
  } cases[] = {{"EPSG:3031", "EPSG:3976", {997007.69398812472, 1994015.3879762494}},
               {"EPSG:3995", "EPSG:3031", {30590497.844874959, -61180995.689749889}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.target);
    const auto t = std::make_shared<Transformer>(std::make_shared<Context>(), std::string(c.source),
                                                 std::string(c.target));
    const Vector2d p = t->transform(Vector2d{1000000.0, 2000000.0});
    // The tolerance is relative: a billionth of each expected coordinate.
    EXPECT_NEAR(p(0), c.point(0), 1e-9 * std::abs(c.point(0)));
    EXPECT_NEAR(p(1), c.point(1), 1e-9 * std::abs(c.point(1)));
    const Vector2d back = t->transform_inverse(p);
    EXPECT_NEAR(back(0), 1000000.0, 1e-6);
    EXPECT_NEAR(back(1), 2000000.0, 1e-6);
    // Both directions refuse every angle with the axes message, NaN included, although
    // construction and point transforms succeed.
    for (const auto& transformer : {t, t->inverse()}) {
      for (const double a : {0.0, 1.0, std::nan("")}) {
        EXPECT_EQ(test_support::invalid_argument_message([&] { transformer->transform_angle(a); }),
                  "Named axes do not correspond");
        EXPECT_EQ(test_support::invalid_argument_message(
                      [&] { transformer->transform_angle_inverse(a); }),
                  "Named axes do not correspond");
      }
    }
  }
  // One such CRS to itself too.
  const auto same =
      std::make_shared<Transformer>(std::make_shared<Context>(), "EPSG:3031"s, "EPSG:3031"s);
  EXPECT_EQ(test_support::invalid_argument_message([&] { same->transform_angle(0.0); }),
            "Named axes do not correspond");
  // The point passes through unchanged, while the angle above is refused.
  EXPECT_EQ(test_support::as_array(same->transform(Vector2d{1.0, 2.0})),
            (std::array<double, 2>{1.0, 2.0}));
}

TEST(TransformerTest, NonFiniteAngleGivesNan) {
  const auto t =
      std::make_shared<Transformer>(std::make_shared<Context>(), "epsg:4326"s, "epsg:3857"s);
  // With axes that correspond, a non-finite angle gives NaN in both directions instead of an
  // exception.
  for (const double a : {NAN, INFINITY, -INFINITY}) {
    EXPECT_TRUE(std::isnan(t->transform_angle(a)));
    EXPECT_TRUE(std::isnan(t->transform_angle_inverse(a)));
  }
}

// A call made while this thread holds the context's lock must wait for it if it
// takes the lock, and must finish if it does not.
TEST(TransformerTest, PointTransformsTakeTheContextLockAngleTransformsDoNot) {
  using namespace std::chrono_literals;
  const auto context = std::make_shared<Context>();
  const auto t = std::make_shared<Transformer>(context, "epsg:4326"s, "epsg:3857"s);
  std::unique_lock<std::mutex> lock(context->mutex);
  // This thread holds the lock, so the angle call finishing within 10 seconds shows that it never
  // takes the lock; here angle 0 maps to pi/2.
  auto angle = std::async(std::launch::async, [&] { return t->transform_angle(0.0); });
  ASSERT_EQ(angle.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(angle.get(), pi / 2);
  auto point = std::async(std::launch::async, [&] { return t->transform(Vector2d{0.0, 0.0}); });
  auto inverse = std::async(std::launch::async, [&] { return t->inverse(); });
  // The point call and inverse() are both still blocked after 100 ms; the 0 ms check on inverse
  // comes after that same wait.
  EXPECT_EQ(point.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(inverse.wait_for(0ms), std::future_status::timeout);
  lock.unlock();
  // Once the lock is released both calls finish, and the origin maps to 0.
  EXPECT_EQ(point.get()(0), 0.0);
  EXPECT_NE(inverse.get(), nullptr);
}

TEST(TransformerFailureTest, SourceFailureWinsOverTarget) {
  const auto context = std::make_shared<Context>();
  const std::string message = thrown_message<Exception>(
      [&] { std::make_shared<Transformer>(context, "no such crs"s, "EPSG:4979"s); });
  // Both descriptions would fail, but only the source's failure is reported, with the reason the
  // context holds right after it.
  EXPECT_EQ(message, "Failed to create CRS.\nReason: " + reason_of(*context));
  // The two-argument form resolves its source first too.
  EXPECT_EQ(thrown_message<Exception>([] { std::make_shared<Transformer>("EPSG:4979"s, "x"s); }),
            "Expected number of axes 2, got 3");
}

TEST(TransformerFailureTest, TargetFailurePassesThrough) {
  const auto context = std::make_shared<Context>();
  // The target's own Exception message comes through unchanged, with no wrapping.
  EXPECT_EQ(thrown_message<Exception>(
                [&] { std::make_shared<Transformer>(context, "epsg:4326"s, "EPSG:4979"s); }),
            "Expected number of axes 2, got 3");
}

TEST(TransformerFailureTest, AxesThatDoNotCorrespond) {
  // EPSG:3413's two axes are both reported as "south".
  EXPECT_EQ(thrown_message<std::invalid_argument>([] {
              std::make_shared<Transformer>(std::make_shared<Context>(), "epsg:4326"s,
                                            "EPSG:3413"s);
            }),
            "Named axes do not correspond");
}

TEST(TransformerFailureTest, NoOperationCarriesTheReasonAndFreesTheLock) {
  const auto context = std::make_shared<Context>();
  const std::string message = thrown_message<Exception>(
      [&] { std::make_shared<Transformer>(context, engineering_with_area, "epsg:3857"s); });
  // No operation joins the engineering CRS to the target, and the context holds no error number
  // for it, so the reason is Unknown.
  EXPECT_EQ(message, "Failed to create Transformer.\nReason: " + reason_of(*context));
  EXPECT_EQ(message, "Failed to create Transformer.\nReason: Unknown");
  // The throw must leave the context's mutex unlocked, and the same context must still build a
  // transformer afterwards.
  ASSERT_TRUE(context->mutex.try_lock());
  context->mutex.unlock();
  EXPECT_NO_THROW(std::make_shared<Transformer>(context, "epsg:4326"s, "epsg:3857"s));
}

// What went on in a context before a failure, and the failure itself: the
// failure's reason is the one it has in a fresh context.
struct ContextStep {
  const char* name;
  // Runs in the given context and leaves behind whatever PROJ error state its calls produce.
  std::function<void(const std::shared_ptr<Context>&)> run;
};

void make_crs(const std::shared_ptr<Context>& context, const std::string& desc) {
  // The CRS is discarded at once; only whether its construction throws matters.
  std::make_shared<CRS>(context, desc);
}

// Histories for a context: none, a successful transformer with an unconvertible point, and two
// failed CRS creations.
const ContextStep before_steps[] = {
    {"Nothing", [](const std::shared_ptr<Context>&) {}},
    {"OutOfRangePoint",
     [](const std::shared_ptr<Context>& context) {
       const auto t = std::make_shared<Transformer>(context, "epsg:4326"s, "epsg:3857"s);
       // ASSERT here only returns from the lambda, so a failure ends this step, not the test.
       ASSERT_EQ(t->transform(Vector2d{1000.0, 0.0})(0), HUGE_VAL);
     }},
    {"BadDescription",
     [](const std::shared_ptr<Context>& context) {
       EXPECT_THROW(make_crs(context, "nonsense"), Exception);
     }},
    {"NoAreaOfUse",
     [](const std::shared_ptr<Context>& context) {
       EXPECT_THROW(make_crs(context, "+proj=longlat +datum=WGS84 +type=crs"), Exception);
     }},
};

struct FailureCase {
  const char* name;
  // Must throw Exception, whose message is the value compared.
  std::function<void(const std::shared_ptr<Context>&)> fail;
  // Where PROJ records no error for it.
  const char* fixed_message;
};

// Where fixed_message is nullptr, the fresh-context message is compared only with the later ones,
// not with a written text.
const FailureCase failures[] = {
    {"UnresolvableCrs", [](const std::shared_ptr<Context>& c) { make_crs(c, "no such crs"); },
     nullptr},
    {"UnknownCode", [](const std::shared_ptr<Context>& c) { make_crs(c, "epsg:99999"); }, nullptr},
    {"CrsWithoutAreaOfUse",
     [](const std::shared_ptr<Context>& c) { make_crs(c, "+proj=longlat +datum=WGS84 +type=crs"); },
     "Failed to get area-of-use.\nReason: Unknown"},
    {"NoOperation",
     [](const std::shared_ptr<Context>& c) {
       std::make_shared<Transformer>(c, engineering_with_area, "epsg:3857"s);
     },
     "Failed to create Transformer.\nReason: Unknown"},
    // Existing CRSs: no CRS constructor runs in this context before the
    // operation, so only the transformer itself can clear the earlier error.
    {"NoOperationBetweenExistingCrs",
     [](const std::shared_ptr<Context>& c) {
       const auto elsewhere = std::make_shared<Context>();
       const auto source = std::make_shared<CRS>(elsewhere, engineering_with_area);
       const auto target = std::make_shared<CRS>(elsewhere, "epsg:3857");
       std::make_shared<Transformer>(c, source, target);
     },
     "Failed to create Transformer.\nReason: Unknown"},
};

class FailureReasonTest : public testing::TestWithParam<std::tuple<ContextStep, FailureCase>> {};

TEST_P(FailureReasonTest, IsTheReasonOfAFreshContext) {
  const auto& [before, failure] = GetParam();
  // The reference message comes from a brand-new context, where no earlier error can be present.
  const std::string fresh =
      thrown_message<Exception>([&] { failure.fail(std::make_shared<Context>()); });
  if (failure.fixed_message != nullptr) {
    EXPECT_EQ(fresh, failure.fixed_message);
  }
  const auto context = std::make_shared<Context>();
  before.run(context);
  // After the history, and again after this same failure, the message must not change, so each
  // failing call names only its own error.
  EXPECT_EQ(thrown_message<Exception>([&] { failure.fail(context); }), fresh);
  // And again, after this failure itself.
  EXPECT_EQ(thrown_message<Exception>([&] { failure.fail(context); }), fresh);
}

// Every history is paired with every failure: 4 by 5, 20 tests.
INSTANTIATE_TEST_SUITE_P(
    BeforeAndFailure, FailureReasonTest,
    testing::Combine(testing::ValuesIn(before_steps), testing::ValuesIn(failures)),
    [](const testing::TestParamInfo<std::tuple<ContextStep, FailureCase>>& test) {
      // Names join both labels with an underscore, such as Nothing_NoOperation.
      return std::string(std::get<0>(test.param).name) + "_" + std::get<1>(test.param).name;
    });

// CRSs of the transformer's own context, made before an earlier failure there.
TEST(FailureReasonTest, TransformerFromExistingCrsNamesItsOwnReason) {
  const auto context = std::make_shared<Context>();
  const auto source = std::make_shared<CRS>(context, engineering_with_area);
  const auto target = std::make_shared<CRS>(context, "epsg:3857");
  EXPECT_THROW(make_crs(context, "no such crs"), Exception);
  // The earlier failure left a PROJ error set in this context, which is confirmed before the
  // transformer is tried.
  ASSERT_NE(proj_context_errno(context->pj_context), 0);
  // The transformer's failure still reports Unknown rather than that leftover error.
  EXPECT_EQ(
      thrown_message<Exception>([&] { std::make_shared<Transformer>(context, source, target); }),
      "Failed to create Transformer.\nReason: Unknown");
}

TEST(FailureReasonTest, NamesTheFailureNotTheOneBefore) {
  const auto context = std::make_shared<Context>();
  EXPECT_THROW(make_crs(context, "nonsense"), Exception);
  const auto t = std::make_shared<Transformer>(context, "epsg:4326"s, "epsg:3857"s);
  t->transform(Vector2d{1000.0, 0.0});
  // A successful transformer and an unconvertible point lie between the failed description and
  // this call; the message carries this call's own reason.
  EXPECT_EQ(thrown_message<Exception>([&] { make_crs(context, "no such crs"); }),
            "Failed to create CRS.\nReason: Invalid PROJ string syntax");
}

// A time-dependent pair (ITRF2014 to ITRF2008: a Helmert step with rates,
// epoch 2010) works at its reference epoch. Expected values printed once by
// `cs2cs -f %.17g EPSG:9000 EPSG:8999` of PROJ 9.1.1 for "45 10" (no time
// given); at time 0 it prints a latitude of 45.000001293671012, 14 cm
// further north.
TEST(TransformerTest, PointsAreTransformedAtTheOperationsEpoch) {
  const auto t =
      std::make_shared<Transformer>(std::make_shared<Context>(), "EPSG:9000"s, "EPSG:8999"s);
  const Vector2d p = t->transform(Vector2d{45.0, 10.0});
  EXPECT_NEAR(p(0), 45.000000003149452, 1e-12);
  EXPECT_NEAR(p(1), 10.000000020207503, 1e-12);
  const Vector2d back = t->transform_inverse(p);
  EXPECT_NEAR(back(0), 45.0, 1e-12);
  EXPECT_NEAR(back(1), 10.0, 1e-12);
}

// Operations that do not depend on time give the doubles that PROJ gives for
// time 0 with the same operation, made here in a PROJ context of its own.
TEST(TransformerTest, TimeIndependentOperationsGiveTheirTimeZeroValues) {
  const struct {
    const char* source;
    const char* target;
    Vector2d point;
  } cases[] = {{"epsg:4326", "epsg:3857", {48.8566, 2.3522}},
               {"EPSG:4326", "EPSG:27700", {52.0, -1.0}},
               {"EPSG:4258", "EPSG:3035", {50.0, 10.0}},
               {"EPSG:4267", "EPSG:4326", {40.0, -100.0}}};
  // A bare PROJ context, made and destroyed here apart from any Context, serves as the reference.
  PJ_CONTEXT* const reference_context = proj_context_create();
  ASSERT_NE(reference_context, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.target);
    // The null last argument gives the operation search no area of use.
    PJ* const reference = proj_create_crs_to_crs(reference_context, c.source, c.target, nullptr);
    ASSERT_NE(reference, nullptr);
    // Each reference coordinate is built with time 0 as its fourth component, and only the first
    // two results are kept.
    const auto at_zero = [&](PJ_DIRECTION direction, const Vector2d& p) {
      const PJ_COORD r = proj_trans(reference, direction, proj_coord(p(0), p(1), 0.0, 0.0));
      return std::array<double, 2>{r.v[0], r.v[1]};
    };
    const auto t = std::make_shared<Transformer>(std::make_shared<Context>(), std::string(c.source),
                                                 std::string(c.target));
    const Vector2d forward = t->transform(c.point);
    // Exact equality: the transformer must give the same doubles as PROJ at time 0, both forward
    // and for the inverse of the forward result.
    EXPECT_EQ(test_support::as_array(forward), at_zero(PJ_FWD, c.point));
    EXPECT_EQ(test_support::as_array(t->transform_inverse(forward)), at_zero(PJ_INV, forward));
    proj_destroy(reference);
  }
  proj_context_destroy(reference_context);
}

class EmptyCrsTest : public testing::TestWithParam<test_support::InvalidCall> {};

TEST_P(EmptyCrsTest, IsRefusedWhenResolved) {
  // The row's std::function must throw std::invalid_argument with exactly the row's message.
  EXPECT_EQ(test_support::invalid_argument_message(GetParam().call), GetParam().message);
}

const std::string empty_crs = "Expected a CRS, got an empty pointer";

// An empty shared_ptr<CRS> is refused in either position of both the three- and two-argument
// forms, and by ParamCRS::resolve itself, each time with the same message.
INSTANTIATE_TEST_SUITE_P(
    Arguments, EmptyCrsTest,
    testing::Values(
        test_support::InvalidCall{"Source",
                                  [] {
                                    std::make_shared<Transformer>(std::make_shared<Context>(),
                                                                  std::shared_ptr<CRS>(),
                                                                  "epsg:3857"s);
                                  },
                                  empty_crs},
        test_support::InvalidCall{"Target",
                                  [] {
                                    std::make_shared<Transformer>(std::make_shared<Context>(),
                                                                  "epsg:4326"s,
                                                                  std::shared_ptr<CRS>());
                                  },
                                  empty_crs},
        test_support::InvalidCall{
            "TwoArgumentSource",
            [] { std::make_shared<Transformer>(std::shared_ptr<CRS>(), "epsg:3857"s); }, empty_crs},
        test_support::InvalidCall{
            "TwoArgumentTarget",
            [] { std::make_shared<Transformer>("epsg:4326"s, std::shared_ptr<CRS>()); }, empty_crs},
        test_support::InvalidCall{
            "ResolvedDirectly",
            [] {
              // The empty pointer reaches resolve directly here, with a fresh context to resolve
              // in.
              Transformer::ParamCRS(std::shared_ptr<CRS>()).resolve(std::make_shared<Context>());
            },
            empty_crs}),
    test_support::row_name);

TEST(EmptyCrsTest, SourceFailureStillComesFirst) {
  // The source's axis-count Exception is thrown before the empty target is examined, so the
  // empty-pointer std::invalid_argument never appears.
  EXPECT_EQ(thrown_message<Exception>([] {
              std::make_shared<Transformer>(std::make_shared<Context>(), "EPSG:4979"s,
                                            std::shared_ptr<CRS>());
            }),
            "Expected number of axes 2, got 3");
}

}  // namespace
