#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <string>
#include <utility>

#include "axes/named_axes.hpp"
#include "test_support.hpp"

namespace {

using test_support::as_array;
using test_support::invalid_argument_message;
using test_support::InvalidCall;
using test_support::row_name;
using Axes2 = pelk::NamedAxes<2>;
using Axis = std::pair<std::string, std::string>;
using Names = std::initializer_list<std::initializer_list<std::string>>;

TEST(NamedAxes, HoldsEachAxisPositiveNameFirst) {
  const Axes2 axes{{"a", "b"}, {"c", "d"}};
  EXPECT_EQ(axes[0], Axis("a", "b"));
  EXPECT_EQ(axes[1], Axis("c", "d"));
}

TEST(NamedAxes, CopyAndMoveKeepThePairsInOrder) {
  const Axes2 original{{"a", "b"}, {"c", "d"}};
  const Axes2 copy(original);
  EXPECT_EQ(copy[0], Axis("a", "b"));
  EXPECT_EQ(copy[1], Axis("c", "d"));
  EXPECT_EQ(original[0], Axis("a", "b"));

  Axes2 source(original);
  const Axes2 moved(std::move(source));
  EXPECT_EQ(moved[0], Axis("a", "b"));
  EXPECT_EQ(moved[1], Axis("c", "d"));
}

// A default-constructed naming is only a placeholder that a naming is moved into later.
TEST(NamedAxes, DefaultConstructedIsReplacedByMoveAssignment) {
  Axes2 axes;
  // Holds no pair, and the lookup stays within what it holds rather than reading past the end:
  // not even the empty name, which a naming of four empty names carries, matches.
  EXPECT_EQ(invalid_argument_message([&] { axes.get_vector(""); }), "Invalid axis direction");

  Axes2& assigned = (axes = Axes2{{"e", "f"}, {"g", "h"}});
  EXPECT_EQ(&assigned, &axes);
  EXPECT_EQ(axes[0], Axis("e", "f"));
  EXPECT_EQ(axes[1], Axis("g", "h"));
}

struct VectorCase {
  const char* label;
  std::array<std::string, 4> names;  // axis 0 positive, negative, axis 1 positive, negative
  std::string name;
  std::array<int, 2> expected;
};

class NamedAxesGetVector : public testing::TestWithParam<VectorCase> {};

TEST_P(NamedAxesGetVector, FirstMatchInAxisOrderPositiveBeforeNegative) {
  const auto& [label, n, name, expected] = GetParam();
  const Axes2 axes{{n[0], n[1]}, {n[2], n[3]}};
  // Repeated and empty names are stored unchanged.
  EXPECT_EQ(axes[0], Axis(n[0], n[1]));
  EXPECT_EQ(axes[1], Axis(n[2], n[3]));
  EXPECT_EQ(as_array(axes.get_vector(name)), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NamedAxesGetVector,
    testing::Values(VectorCase{"AxisZeroPositive", {"a", "b", "c", "d"}, "a", {1, 0}},
                    VectorCase{"AxisZeroNegative", {"a", "b", "c", "d"}, "b", {-1, 0}},
                    VectorCase{"AxisOnePositive", {"a", "b", "c", "d"}, "c", {0, 1}},
                    VectorCase{"AxisOneNegative", {"a", "b", "c", "d"}, "d", {0, -1}},
                    // The first occurrence of a repeated name wins.
                    VectorCase{"SameNameFourTimes", {"a", "a", "a", "a"}, "a", {1, 0}},
                    VectorCase{"FourEmptyNames", {"", "", "", ""}, "", {1, 0}},
                    VectorCase{"NegativeOfAxisZeroBeforePositiveOfAxisOne",
                               {"x", "y", "y", "x"},
                               "y",
                               {-1, 0}}),
    [](const auto& info) { return std::string(info.param.label); });

class NamedAxesUnknownName : public testing::TestWithParam<std::string> {};

// Names are compared whole and byte for byte: no case folding, no trimming, no prefix match.
TEST_P(NamedAxesUnknownName, Throws) {
  const Axes2 axes{{"a", "b"}, {"c", "d"}};
  EXPECT_EQ(invalid_argument_message([&] { axes.get_vector(GetParam()); }),
            "Invalid axis direction");
}

INSTANTIATE_TEST_SUITE_P(Names, NamedAxesUnknownName,
                         testing::Values("A", "D", "", " a", "a ", "ab", "e"));

class NamedAxesCountError : public testing::TestWithParam<InvalidCall> {};

TEST_P(NamedAxesCountError, ThrowsWithTheCount) {
  EXPECT_EQ(invalid_argument_message(GetParam().call), GetParam().message);
}

// Braces alone would pick the default constructor for an empty list, hence the explicit Names.
INSTANTIATE_TEST_SUITE_P(
    Lists, NamedAxesCountError,
    testing::Values(
        InvalidCall{"OneAxis", [] { Axes2(Names{{"a", "b"}}); }, "Expected 2 axes, got 1 axes"},
        InvalidCall{"ThreeAxes", [] { Axes2(Names{{"a", "b"}, {"c", "d"}, {"e", "f"}}); },
                    "Expected 2 axes, got 3 axes"},
        InvalidCall{"NoAxes", [] { Axes2(Names{}); }, "Expected 2 axes, got 0 axes"},
        // The outer count is tested before any inner one.
        InvalidCall{"OneAxisOfOneName", [] { Axes2(Names{{"a"}}); }, "Expected 2 axes, got 1 axes"},
        // The message writes the template's own axis count.
        InvalidCall{"ThreeExpected", [] { pelk::NamedAxes<3>(Names{{"a", "b"}, {"c", "d"}}); },
                    "Expected 3 axes, got 2 axes"},
        InvalidCall{"OneNameOnAxisZero", [] { Axes2(Names{{"a"}, {"b", "c"}}); },
                    "Expected 2 names per axis, got 1 names"},
        InvalidCall{"ThreeNamesOnAxisOne", [] { Axes2(Names{{"a", "b"}, {"c", "d", "e"}}); },
                    "Expected 2 names per axis, got 3 names"},
        InvalidCall{"NoNameOnAxisOne", [] { Axes2(Names{{"a", "b"}, {}}); },
                    "Expected 2 names per axis, got 0 names"},
        // Of two bad axes the first is reported.
        InvalidCall{"ThreeNamesThenNone", [] { Axes2(Names{{"a", "b", "c"}, {}}); },
                    "Expected 2 names per axis, got 3 names"}),
    row_name);

TEST(NamedAxes, OtherAxisCountsWork) {
  const pelk::NamedAxes<3> axes{{"a", "b"}, {"c", "d"}, {"e", "f"}};
  EXPECT_EQ(axes[2], Axis("e", "f"));
  const auto v = axes.get_vector("f");
  EXPECT_EQ(v(0), 0);
  EXPECT_EQ(v(1), 0);
  EXPECT_EQ(v(2), -1);
}

}  // namespace
