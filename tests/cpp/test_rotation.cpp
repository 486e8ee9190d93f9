/*
 * Checks the two-axis Rotation, which exposes a 2x2 matrix, and NamedAxesTransformation.
 * NamedAxesTransformation is a Rotation whose constructor fills that matrix with 0, +1 and -1
 * entries relating two namings of axes. Each entry sits in the row of a target axis and the column
 * of a source axis, so the matrix times a source point gives target coordinates. When the namings
 * cannot be matched, the constructor throws std::invalid_argument. rotation_matrix builds a matrix
 * from an angle, and rotation_angle reads an angle back from a matrix or from a matrix product.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <xtensor-blas/xlinalg.hpp>

#include "axes/compass_axes.hpp"
#include "axes/fixed.hpp"
#include "axes/rotation.hpp"
#include "test_support.hpp"

namespace {

using pelk::geo::CompassAxes;
using test_support::as_array;
using test_support::as_rows;
using test_support::invalid_argument_message;
using test_support::Rows;
using Axes2 = pelk::NamedAxes<2>;
using Rotation2 = pelk::Rotation<double, 2>;
using Transformation2 = pelk::NamedAxesTransformation<double, 2>;

// A transformation can stand wherever a Rotation is expected, which the slicing copies and moves
// in RotationPartKeepsTheMatrix rely on.
static_assert(std::is_base_of_v<Rotation2, Transformation2>);
static_assert(alignof(Rotation2) == 64);

TEST(Rotation, DefaultIsIdentity) {
  const Rotation2 rotation;
  EXPECT_EQ(as_rows(rotation.matrix()), (Rows{{{1, 0}, {0, 1}}}));
}

TEST(Rotation, MatrixIsWritableAndCopiedWithTheObject) {
  Rotation2 rotation;
  // The non-const matrix() yields a writable element, so this edit lands in the object itself, and
  // the copy made next must show 5 in row 0, column 1.
  rotation.matrix()(0, 1) = 5.0;
  const Rotation2 copy(rotation);
  EXPECT_EQ(as_rows(copy.matrix()), (Rows{{{1, 5}, {0, 1}}}));

  // Heap copies honour the 64-byte alignment that the vectorised matrix needs.
  const auto on_heap = std::make_unique<Rotation2>(rotation);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(on_heap.get()) % 64, 0u);
  EXPECT_EQ(as_rows(on_heap->matrix()), (Rows{{{1, 5}, {0, 1}}}));
}

// Compares exactly and also requires the zeros to be +0.0, as written by the transformation.
void expect_matrix(const pelk::Matrix2d& m, const Rows& expected) {
  // EXPECT_EQ treats -0.0 and +0.0 as equal, which is why the sign of each expected zero is
  // checked separately below.
  EXPECT_EQ(as_rows(m), expected);
  for (std::size_t r = 0; r < 2; ++r) {
    for (std::size_t c = 0; c < 2; ++c) {
      if (expected[r][c] == 0.0) {
        EXPECT_FALSE(std::signbit(m(r, c))) << r << ", " << c;
      }
    }
  }
}

struct TransformationCase {
  const char* label;
  Axes2 from, to;
  Rows expected;
};

class AxesTransformation : public testing::TestWithParam<TransformationCase> {};

// Worked case, Swapped: target axis 0 is east, which is source axis 1, so entry (0, 1) is 1.
// Target axis 1 is north, which is source axis 0, so entry (1, 0) is 1, and the other entries stay
// +0.0.
TEST_P(AxesTransformation, MatrixRowIsTargetAxisColumnIsSourceAxis) {
  const auto& c = GetParam();
  const Transformation2 transformation(c.from, c.to);
  expect_matrix(transformation.matrix(), c.expected);
}

// Each axis is a pair of positive and negative names. In PlainNames, target axis 0 is (-y, y) and
// source axis 1 is (y, -y), so the source's positive name is the target's negative one and entry
// (0, 1) is -1. Target axis 1 equals source axis 0, which gives +1 at (1, 0).
INSTANTIATE_TEST_SUITE_P(
    Namings, AxesTransformation,
    testing::Values(
        TransformationCase{"Same", CompassAxes("north", "east"), CompassAxes("north", "east"),
                           Rows{{{1, 0}, {0, 1}}}},
        TransformationCase{"SameEastSouth", CompassAxes("east", "south"),
                           CompassAxes("east", "south"), Rows{{{1, 0}, {0, 1}}}},
        TransformationCase{"Swapped", CompassAxes("north", "east"), CompassAxes("east", "north"),
                           Rows{{{0, 1}, {1, 0}}}},
        TransformationCase{"FirstReversed", CompassAxes("north", "east"),
                           CompassAxes("south", "east"), Rows{{{-1, 0}, {0, 1}}}},
        TransformationCase{"SwappedBothReversed", CompassAxes("north", "east"),
                           CompassAxes("west", "south"), Rows{{{0, -1}, {-1, 0}}}},
        TransformationCase{"EastNorthToNorthWest", CompassAxes("east", "north"),
                           CompassAxes("north", "west"), Rows{{{0, 1}, {-1, 0}}}},
        // Repeated names: a source axis matching both target axes fills its whole column.
        TransformationCase{"RepeatedAxisAgainstItself", Axes2{{"a", "b"}, {"a", "b"}},
                           Axes2{{"a", "b"}, {"a", "b"}}, Rows{{{1, 1}, {1, 1}}}},
        TransformationCase{"NorthSouthAgainstItself", CompassAxes("north", "south"),
                           CompassAxes("north", "south"), Rows{{{1, -1}, {-1, 1}}}},
        // The same-direction test comes first, so an axis named (a, a) matches itself with +1.
        TransformationCase{"BothNamesEqual", Axes2{{"a", "a"}, {"c", "d"}},
                           Axes2{{"a", "a"}, {"c", "d"}}, Rows{{{1, 0}, {0, 1}}}},
        TransformationCase{"PlainNames", Axes2{{"x", "-x"}, {"y", "-y"}},
                           Axes2{{"-y", "y"}, {"x", "-x"}}, Rows{{{0, -1}, {1, 0}}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(AxesTransformation, CarriesSourceCoordinatesToTargetCoordinates) {
  // A point 2 east and 1 north is 1 north and -2 west.
  const Transformation2 transformation(CompassAxes("east", "north"), CompassAxes("north", "west"));
  const pelk::Vector2d source{2.0, 1.0};
  // With M = ((0, 1), (-1, 0)), row 0 copies the source north coordinate 1 and row 1 negates the
  // source east coordinate 2, giving (1, -2).
  const pelk::Vector2d target = xt::linalg::dot(transformation.matrix(), source);
  EXPECT_EQ(as_array(target), (std::array<double, 2>{1.0, -2.0}));
}

struct RejectedCase {
  const char* label;
  Axes2 from, to;
};

class AxesTransformationRejects : public testing::TestWithParam<RejectedCase> {};

// Two routes lead to this message. A pair of axes that share one name but disagree on the other
// throws while matching. Otherwise, a target row or source column left all zero after matching is
// refused.
TEST_P(AxesTransformationRejects, NamingsThatDoNotCorrespond) {
  const auto& c = GetParam();
  EXPECT_EQ(invalid_argument_message([&] { Transformation2(c.from, c.to); }),
            "Named axes do not correspond");
}

// In RowLeftEmpty both source axes are north, so both fill row 0, and the target's east axis in
// row 1 finds no match. CaseMatters shows that names are compared exactly.
INSTANTIATE_TEST_SUITE_P(
    Namings, AxesTransformationRejects,
    testing::Values(
        // Column 1 stays all zero although rows 0 and 1 are filled.
        RejectedCase{"ColumnLeftEmpty", CompassAxes("north", "east"),
                     CompassAxes("north", "north")},
        RejectedCase{"RowLeftEmpty", CompassAxes("north", "north"), CompassAxes("north", "east")},
        RejectedCase{"UnmatchedSecondAxis", Axes2{{"a", "b"}, {"c", "d"}},
                     Axes2{{"a", "b"}, {"e", "f"}}},
        // Same positive name, other negative name: the pair pass throws at once.
        RejectedCase{"SamePositiveOtherNegative", Axes2{{"a", "b"}, {"c", "d"}},
                     Axes2{{"a", "b"}, {"c", "e"}}},
        // The source's positive name is the target's negative one, but the other name differs.
        RejectedCase{"ReversedOtherName", Axes2{{"a", "b"}, {"c", "d"}},
                     Axes2{{"c", "d"}, {"x", "a"}}},
        // Only the source's positive name is looked up: a target carrying just its negative
        // name is no match, which leaves row 0 and column 0 empty.
        RejectedCase{"OnlyNegativeNameShared", Axes2{{"a", "b"}, {"c", "d"}},
                     Axes2{{"b", "x"}, {"c", "d"}}},
        RejectedCase{"CaseMatters", CompassAxes("north", "east"),
                     Axes2{{"North", "South"}, {"east", "west"}}},
        RejectedCase{"NoSharedName", Axes2{{"a", "b"}, {"c", "d"}}, Axes2{{"e", "f"}, {"g", "h"}}},
        // A naming without axes corresponds to none, itself included.
        RejectedCase{"SourceWithoutAxes", Axes2(), CompassAxes("north", "east")},
        RejectedCase{"TargetWithoutAxes", CompassAxes("north", "east"), CompassAxes()},
        RejectedCase{"BothWithoutAxes", Axes2(), Axes2()}),
    [](const auto& info) { return std::string(info.param.label); });

// Returning the moved local builds the Rotation2 result from the transformation's base part, so
// the moved-from object must hand over its matrix intact.
Rotation2 rotation_part(const Axes2& from, const Axes2& to) {
  Transformation2 transformation(from, to);
  return std::move(transformation);
}

TEST(AxesTransformation, RotationPartKeepsTheMatrix) {
  const Transformation2 transformation(CompassAxes("north", "east"), CompassAxes("west", "south"));
  const Rows expected{{{0, -1}, {-1, 0}}};

  // Copy-initialising a Rotation2 from a transformation slices it; only the matrix is kept, and it
  // is checked with signed zeros.
  const Rotation2 copied = transformation;
  expect_matrix(copied.matrix(), expected);

  Transformation2 source = transformation;
  const Rotation2 moved = std::move(source);
  expect_matrix(moved.matrix(), expected);

  expect_matrix(rotation_part(CompassAxes("north", "east"), CompassAxes("west", "south")).matrix(),
                expected);
}

TEST(RotationMatrix, OfZeroIsIdentityWithNegativeZeroUpperRight) {
  const pelk::Matrix2d m = pelk::rotation_matrix(0.0);
  EXPECT_EQ(as_rows(m), (Rows{{{1, 0}, {0, 1}}}));
  // rotation_matrix(0) writes -sin(0) here, which is -0.0. EXPECT_EQ cannot tell it from +0.0, so
  // only signbit notices a change in how the entry is formed.
  EXPECT_TRUE(std::signbit(m(0, 1)));
  EXPECT_FALSE(std::signbit(m(1, 0)));
}

TEST(RotationMatrix, OfQuarterTurnKeepsTheLibraryCosine) {
  const double c = std::cos(M_PI / 2);
  // In double, the cosine of the rounded quarter turn is not zero, and the matrix must keep that
  // small value on its diagonal rather than snap it to 0.
  ASSERT_NE(c, 0.0);
  EXPECT_EQ(as_rows(pelk::rotation_matrix(M_PI / 2)), (Rows{{{c, -1}, {1, c}}}));
}

TEST(RotationMatrix, RowsAreCosMinusSinThenSinCos) {
  // Exact equality, so the matrix holds std::cos and std::sin of the angle unchanged apart from
  // negating the upper-right sine.
  for (const double a : {0.5, -2.0, 3.0, 10.0, -1e-300}) {
    const double c = std::cos(a);
    const double s = std::sin(a);
    EXPECT_EQ(as_rows(pelk::rotation_matrix(a)), (Rows{{{c, -s}, {s, c}}})) << a;
  }
}

// Angles come back reduced by whole turns: 3pi/2 as -pi/2 and 2pi + 1 as 1, while pi stays near pi
// and -pi + 1e-9 keeps its sign.
TEST(RotationAngle, InvertsRotationMatrixUpToWholeTurns) {
  const struct {
    double angle, expected;
  } table[] = {{0.0, 0.0},
               {0.5, 0.5},
               {-2.0, -2.0},
               {M_PI / 2, M_PI / 2},
               {M_PI, M_PI},
               {-M_PI + 1e-9, -M_PI + 1e-9},
               {3 * M_PI / 2, -M_PI / 2},
               {-3 * M_PI / 2, M_PI / 2},
               {2 * M_PI + 1.0, 1.0}};
  for (const auto& [angle, expected] : table) {
    EXPECT_NEAR(pelk::rotation_angle(pelk::rotation_matrix(angle)), expected, 1e-14) << angle;
  }
}

TEST(RotationAngle, ReadsOnlyTheFirstColumn) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // Every expected value equals atan2(m(1, 0), m(0, 0)). A NaN in the second column, or a matrix
  // that is no rotation, still gives an angle, and the all-zero matrix gives 0.
  EXPECT_EQ(pelk::rotation_angle(pelk::Matrix2d{{0, 1}, {1, 0}}), M_PI / 2);
  EXPECT_EQ(pelk::rotation_angle(pelk::Matrix2d{{-1, 0}, {0, 1}}), M_PI);
  EXPECT_EQ(pelk::rotation_angle(pelk::Matrix2d{{2, nan}, {2, 7}}), M_PI / 4);
  EXPECT_EQ(pelk::rotation_angle(pelk::Matrix2d{{0, 5}, {3, -4}}), M_PI / 2);
  EXPECT_EQ(pelk::rotation_angle(pelk::Matrix2d{{0, 0}, {0, 0}}), 0.0);
}

// How angles are carried between axis conventions: the product comes back as a dynamic container.
TEST(RotationAngle, AcceptsAMatrixProduct) {
  // The swap matrix ((0, 1), (1, 0)) turns the rotation's first column (cos a, sin a) into (sin a,
  // cos a), whose angle is pi/2 - a; for a = 0.25 that is about 1.3208.
  const Transformation2 swap(CompassAxes("north", "east"), CompassAxes("east", "north"));
  for (const double a : {0.25, -1.0, 2.5}) {
    const auto product = xt::linalg::dot(swap.matrix(), pelk::rotation_matrix(a));
    EXPECT_NEAR(pelk::rotation_angle(product), M_PI / 2 - a, 1e-15) << a;
  }
}

}  // namespace
