/*
 * Checks ScaledRigid, which bundles a 2x2 matrix, a translation and a scale, each reachable
 * through reference accessors. apply(x) yields scale * (matrix * x) + translation: the product is
 * taken when apply is called, and the scale and translation are read when the result is evaluated.
 * operator* composes two objects so that the right operand acts first. Matrices multiply, scales
 * multiply, and the translation is the left operand applied to the right one's translation.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "axes/fixed.hpp"
#include "axes/rotation.hpp"
#include "axes/scaled_rigid.hpp"
#include "test_support.hpp"

namespace {

using pelk::Matrix2d;
using pelk::ScaledRigid;
using pelk::Vector2d;
using test_support::as_array;
using test_support::as_rows;
using test_support::Rows;
using Pair = std::array<double, 2>;

static_assert(alignof(ScaledRigid) == 64);
// With no default constructor, every object is built with all three parts given.
static_assert(!std::is_default_constructible_v<ScaledRigid>);
// Const objects give const references and others give writable ones; the lazy apply test uses the
// writable ones to change parts after calling apply.
static_assert(std::is_same_v<decltype(std::declval<const ScaledRigid&>().scale()), const double&>);
static_assert(std::is_same_v<decltype(std::declval<ScaledRigid&>().scale()), double&>);
static_assert(
    std::is_same_v<decltype(std::declval<const ScaledRigid&>().rotation()), const Matrix2d&>);
static_assert(std::is_same_v<decltype(std::declval<ScaledRigid&>().translation()), Vector2d&>);

const Matrix2d identity{{1, 0}, {0, 1}};
// Takes (x, y) to (-y, x), so (3, 4) becomes (-4, 3).
const Matrix2d quarter_turn{{0, -1}, {1, 0}};

Pair evaluated(const ScaledRigid& t, const Vector2d& x) {
  // Assigning to a Vector2d forces evaluation, since apply may return an unevaluated expression
  // that reads the object later.
  const Vector2d y = t.apply(x);
  return as_array(y);
}

void expect_same_parts(const ScaledRigid& actual, const ScaledRigid& expected) {
  EXPECT_EQ(as_rows(actual.rotation()), as_rows(expected.rotation()));
  EXPECT_EQ(as_array(actual.translation()), as_array(expected.translation()));
  EXPECT_EQ(actual.scale(), expected.scale());
}

TEST(ScaledRigid, KeepsItsPartsAndIsAlignedOnTheHeap) {
  const auto t = std::make_unique<ScaledRigid>(quarter_turn, Vector2d{1, 2}, 2.0);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(t.get()) % 64, 0u);
  EXPECT_EQ(as_rows(t->rotation()), (Rows{{{0, -1}, {1, 0}}}));
  EXPECT_EQ(as_array(t->translation()), (Pair{1, 2}));
  EXPECT_EQ(t->scale(), 2.0);
}

struct ApplyCase {
  const char* label;
  Matrix2d rotation;
  Vector2d translation;
  double scale;
  Vector2d x;
  Pair expected;
};

class ScaledRigidApply : public testing::TestWithParam<ApplyCase> {};

TEST_P(ScaledRigidApply, ScalesTheProductThenTranslates) {
  const auto& c = GetParam();
  EXPECT_EQ(evaluated(ScaledRigid(c.rotation, c.translation, c.scale), c.x), c.expected);
}

// NegativeScale: -2 * (3, 4) + (1, 1) = (-5, -7). AnyMatrix: (1 + 2, 3 + 4) + (0.5, 0) = (3.5, 7).
INSTANTIATE_TEST_SUITE_P(
    Values, ScaledRigidApply,
    testing::Values(
        // Product (-4, 3), times 2 is (-8, 6), plus (1, 2).
        ApplyCase{"QuarterTurn", quarter_turn, {1, 2}, 2.0, {3, 4}, {-7, 8}},
        ApplyCase{"Identity", identity, {0, 0}, 1.0, {3, -4}, {3, -4}},
        ApplyCase{"ZeroScaleGivesTheTranslation", quarter_turn, {1, 2}, 0.0, {3, 4}, {1, 2}},
        ApplyCase{"NegativeScale", identity, {1, 1}, -2.0, {3, 4}, {-5, -7}},
        // Nothing requires the matrix to be a rotation.
        ApplyCase{"AnyMatrix", Matrix2d{{1, 2}, {3, 4}}, {0.5, 0}, 1.0, {1, 1}, {3.5, 7}}),
    [](const auto& info) { return std::string(info.param.label); });

// Rounding shows the order: first the matrix product, then the scale, then the translation.
TEST(ScaledRigid, ApplyRoundsInTheOrderProductScaleTranslation) {
  const Matrix2d r{{0.1, 0.7}, {0.3, -0.9}};
  const Vector2d t{0.11, -5.3};
  const double s = 0.37;
  const Vector2d x{1.3, 1.9};
  // Each coordinate is written as s * (row times x) + t. Because EXPECT_EQ has no tolerance,
  // scaling the matrix or the vector before the product could differ in the last bit.
  const Pair expected{s * (0.1 * 1.3 + 0.7 * 1.9) + 0.11, s * (0.3 * 1.3 + -0.9 * 1.9) + -5.3};
  EXPECT_EQ(evaluated(ScaledRigid(r, t, s), x), expected);
}

// The product is taken by apply itself; scale and translation are read at evaluation.
TEST(ScaledRigid, ApplyIsEvaluatedWithTheCurrentScaleAndTranslation) {
  ScaledRigid t(quarter_turn, Vector2d{1, 2}, 2.0);
  Vector2d x{3, 4};
  auto expression = t.apply(x);
  x = Vector2d{100, 100};
  t.rotation() = identity;
  t.scale() = 3.0;
  // The product was fixed at apply with the old x and the quarter turn, (-4, 3). The new scale 3
  // and the old translation give (-12, 9) + (1, 2) = (-11, 11). Because the expression reads t's
  // scale and translation, t must outlive it.
  const Vector2d with_new_scale = expression;
  EXPECT_EQ(as_array(with_new_scale), (Pair{-11, 11}));

  t.translation() = Vector2d{0, 0};
  const Vector2d with_new_translation = expression;
  // Only the translation changed this time: (-12, 9) + (0, 0).
  EXPECT_EQ(as_array(with_new_translation), (Pair{-12, 9}));
}

TEST(ScaledRigid, IdentityIsNeutralOnEitherSide) {
  const ScaledRigid one(identity, Vector2d{0, 0}, 1.0);
  const ScaledRigid a(Matrix2d{{0.6, -0.8}, {0.8, 0.6}}, Vector2d{1.5, -2.25}, 0.3);
  // Both orders must give a's parts bit for bit, since multiplying by the identity and adding a
  // zero translation change no value here.
  expect_same_parts(a * one, a);
  expect_same_parts(one * a, a);
}

struct ComposeCase {
  const char* label;
  ScaledRigid left, right;
  Pair translation;
  double scale;
};

class ScaledRigidCompose : public testing::TestWithParam<ComposeCase> {};

TEST_P(ScaledRigidCompose, AppliesTheRightOperandFirst) {
  const auto& c = GetParam();
  const ScaledRigid product = c.left * c.right;
  // Every case uses identity matrices, so only the translation and the scale vary.
  EXPECT_EQ(as_rows(product.rotation()), (Rows{{{1, 0}, {0, 1}}}));
  EXPECT_EQ(as_array(product.translation()), c.translation);
  EXPECT_EQ(product.scale(), c.scale);
}

// ScaledLeft: 4 * (10, 20) + (1, 2) = (41, 82). ScaledRight: 1 * (1, 2) + (10, 20) = (11, 22),
// with a scale of 4 either way.
INSTANTIATE_TEST_SUITE_P(
    Values, ScaledRigidCompose,
    testing::Values(ComposeCase{"TranslationsAdd", ScaledRigid(identity, {1, 2}, 1.0),
                                ScaledRigid(identity, {10, 20}, 1.0), Pair{11, 22}, 1.0},
                    ComposeCase{"ScalesMultiply", ScaledRigid(identity, {0, 0}, 3.0),
                                ScaledRigid(identity, {0, 0}, 0.5), Pair{0, 0}, 1.5},
                    // The left operand scales the right one's translation, not the other way round.
                    ComposeCase{"ScaledLeft", ScaledRigid(identity, {1, 2}, 4.0),
                                ScaledRigid(identity, {10, 20}, 1.0), Pair{41, 82}, 4.0},
                    ComposeCase{"ScaledRight", ScaledRigid(identity, {10, 20}, 1.0),
                                ScaledRigid(identity, {1, 2}, 4.0), Pair{11, 22}, 4.0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ScaledRigid, CompositionMatchesApplyingInTurn) {
  const ScaledRigid a(pelk::rotation_matrix(0.3), Vector2d{1, 2}, 2.0);
  const ScaledRigid b(pelk::rotation_matrix(-1.1), Vector2d{-3, 0.5}, 0.25);
  const ScaledRigid ab = a * b;
  const ScaledRigid ba = b * a;
  for (const Vector2d& x : {Vector2d{0, 0}, Vector2d{1, 0}, Vector2d{-2.5, 7}}) {
    // ab applied to x must match b then a within 1e-14; the two paths round differently, so exact
    // equality is not required.
    const Pair direct = evaluated(ab, x);
    const Vector2d inner = b.apply(x);
    const Pair in_turn = evaluated(a, inner);
    EXPECT_NEAR(direct[0], in_turn[0], 1e-14);
    EXPECT_NEAR(direct[1], in_turn[1], 1e-14);
  }
  // Composition does not commute in the translation, while the scales 2 * 0.25 and 0.25 * 2 are
  // the same double.
  EXPECT_NE(as_array(ab.translation()), as_array(ba.translation()));
  EXPECT_EQ(ab.scale(), ba.scale());

  // The operands are left as they were.
  expect_same_parts(a, ScaledRigid(pelk::rotation_matrix(0.3), Vector2d{1, 2}, 2.0));
  expect_same_parts(b, ScaledRigid(pelk::rotation_matrix(-1.1), Vector2d{-3, 0.5}, 0.25));
}

TEST(ScaledRigid, CompositionRoundsLikeApplyAndTheMatrixProduct) {
  const Matrix2d r{{0.1, 0.7}, {0.3, -0.9}};
  const Matrix2d q{{1.7, -0.2}, {0.45, 1.3}};
  const ScaledRigid a(r, Vector2d{0.11, -5.3}, 0.37);
  const ScaledRigid b(q, Vector2d{1.3, 1.9}, 1.9);
  const ScaledRigid ab = a * b;
  // The composed translation is exactly what apply gives for a and b's translation, and the matrix
  // entries are the plain row-by-column sums.
  EXPECT_EQ(as_array(ab.translation()), evaluated(a, b.translation()));
  EXPECT_EQ(as_rows(ab.rotation()), (Rows{{{0.1 * 1.7 + 0.7 * 0.45, 0.1 * -0.2 + 0.7 * 1.3},
                                           {0.3 * 1.7 + -0.9 * 0.45, 0.3 * -0.2 + -0.9 * 1.3}}}));
  EXPECT_EQ(ab.scale(), 0.37 * 1.9);
}

TEST(ScaledRigid, RotationsComposeByTheMatrixProduct) {
  const struct {
    double alpha, beta;
  } table[] = {{0.3, 0.4}, {-1.0, 2.5}, {3.0, 3.0}};
  for (const auto& [alpha, beta] : table) {
    const ScaledRigid product = ScaledRigid(pelk::rotation_matrix(alpha), Vector2d{0, 0}, 1.0) *
                                ScaledRigid(pelk::rotation_matrix(beta), Vector2d{0, 0}, 1.0);
    // The matrix product of two rotations matches the rotation of the summed angle to 1e-15.
    const Matrix2d expected = pelk::rotation_matrix(alpha + beta);
    for (std::size_t r = 0; r < 2; ++r) {
      for (std::size_t c = 0; c < 2; ++c) {
        EXPECT_NEAR(product.rotation()(r, c), expected(r, c), 1e-15) << alpha << ", " << beta;
      }
    }
  }
}

// The shape of the latitude/longitude conversion: unscale a point that was scaled by cos(lat).
TEST(ScaledRigid, InverseScaleOfScaledTranslationGivesThePointBack) {
  const Vector2d d{-13358338.9, 5621521.5};
  for (const double latitude : {0.0, 45.0, 60.0, -89.0}) {
    const double c = std::cos(latitude * M_PI / 180);
    const Vector2d scaled = c * d;
    const ScaledRigid product =
        ScaledRigid(identity, Vector2d{0, 0}, 1 / c) * ScaledRigid(identity, scaled, 1.0);
    EXPECT_EQ(as_rows(product.rotation()), (Rows{{{1, 0}, {0, 1}}}));
    EXPECT_EQ(product.scale(), 1 / c);
    EXPECT_DOUBLE_EQ(product.translation()(0), d(0)) << latitude;
    EXPECT_DOUBLE_EQ(product.translation()(1), d(1)) << latitude;
  }
}

}  // namespace
