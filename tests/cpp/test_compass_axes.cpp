/*
 * Tests for opposite_direction and CompassAxes. Compile-time checks pin CompassAxes as a
 * same-sized NamedAxes<2>. Parameterized suites reject malformed direction words with exact
 * messages, and build namings from a table of expected axis pairs and get_vector results. The last
 * tests cover exact name matching, the north_east_axes constant, and assigning over a
 * default-constructed instance.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <type_traits>
#include <utility>

#include "axes/compass_axes.hpp"
#include "test_support.hpp"

namespace {

using pelk::geo::CompassAxes;
using pelk::geo::opposite_direction;
using test_support::as_array;
using test_support::invalid_argument_message;
using Axis = std::pair<std::string, std::string>;

// Usable wherever a two-axis naming is expected, and no bigger than one.
static_assert(std::is_base_of_v<pelk::NamedAxes<2>, CompassAxes>);
// Converting to the base by reference and having the same size mean a slice to NamedAxes<2> loses
// no state.
static_assert(std::is_convertible_v<const CompassAxes&, const pelk::NamedAxes<2>&>);
static_assert(sizeof(CompassAxes) == sizeof(pelk::NamedAxes<2>));

// Applying the function twice must give back the word, so each of the four words maps to the other
// word of its pair.
TEST(OppositeDirection, PairsTheFourWordsAndIsItsOwnInverse) {
  const std::array<std::pair<std::string, std::string>, 4> table{
      {{"north", "south"}, {"south", "north"}, {"east", "west"}, {"west", "east"}}};
  for (const auto& [direction, opposite] : table) {
    EXPECT_EQ(opposite_direction(direction), opposite) << direction;
    EXPECT_EQ(opposite_direction(opposite_direction(direction)), direction) << direction;
  }
}

// Each parameter is one malformed word, fed to all three functions that check directions.
class InvalidDirection : public testing::TestWithParam<std::string> {};

// Only the four exact lower-case words are compass directions; the message carries the direction
// unquoted and ends right after it (for the empty direction, with the blank).
TEST_P(InvalidDirection, IsRejectedWithTheDirectionInTheMessage) {
  // The expected text is a plain concatenation, so for the empty word it ends in the trailing
  // space.
  const std::string& bad = GetParam();
  const std::string message = "Got invalid compass direction " + bad;
  EXPECT_EQ(invalid_argument_message([&] { opposite_direction(bad); }), message);
  // The bad word is tried in each argument position, with "east" as a valid partner.
  EXPECT_EQ(invalid_argument_message([&] { CompassAxes(bad, "east"); }), message);
  EXPECT_EQ(invalid_argument_message([&] { CompassAxes("east", bad); }), message);
}

// The words cover wrong case, surrounding blanks, abbreviations, non-compass words and the empty
// string.
INSTANTIATE_TEST_SUITE_P(Words, InvalidDirection,
                         testing::Values("North", "NORTH", "nOrth", " north", "north ", "n", "N",
                                         "up", "northeast", ""));

// With both arguments invalid, only the first one is named: ("up", "left") reports up, and ("",
// "left") reports the empty word.
TEST(CompassAxes, FirstBadDirectionInArgumentOrderIsReported) {
  EXPECT_EQ(invalid_argument_message([] { CompassAxes("up", "left"); }),
            "Got invalid compass direction up");
  EXPECT_EQ(invalid_argument_message([] { CompassAxes("north", "up"); }),
            "Got invalid compass direction up");
  EXPECT_EQ(invalid_argument_message([] { CompassAxes("", "left"); }),
            "Got invalid compass direction ");
}

// The label names the generated test. axis1 and axis2 go to the constructor, and expected0 and
// expected1 are the (positive, negative) name pairs it must store.
struct CompassCase {
  const char* label;
  std::string axis1, axis2;
  Axis expected0, expected1;
  // get_vector of each of the four words, in the order north, south, east, west.
  std::array<std::array<int, 2>, 4> vectors;
};

class CompassNaming : public testing::TestWithParam<CompassCase> {};

// In EastSouth, north is the negative name of axis 1 and east the positive name of axis 0, which
// gives {0, -1} and {1, 0}.
TEST_P(CompassNaming, FillsOppositesInArgumentOrder) {
  const auto& c = GetParam();
  const CompassAxes axes(c.axis1, c.axis2);
  EXPECT_EQ(axes[0], c.expected0);
  EXPECT_EQ(axes[1], c.expected1);

  const std::array<std::string, 4> words{"north", "south", "east", "west"};
  for (std::size_t k = 0; k < words.size(); ++k) {
    // A zero vector in the table means the word must fail with the fixed message instead of giving
    // a vector.
    if (c.vectors[k] == std::array<int, 2>{0, 0}) {
      EXPECT_EQ(invalid_argument_message([&] { axes.get_vector(words[k]); }),
                "Invalid axis direction")
          << words[k];
    } else {
      EXPECT_EQ(as_array(axes.get_vector(words[k])), c.vectors[k]) << words[k];
    }
  }
}

// A zero vector marks a word the naming does not carry.
INSTANTIATE_TEST_SUITE_P(Directions, CompassNaming,
                         testing::Values(CompassCase{"NorthEast",
                                                     "north",
                                                     "east",
                                                     {"north", "south"},
                                                     {"east", "west"},
                                                     {{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}}},
                                         CompassCase{"EastSouth",
                                                     "east",
                                                     "south",
                                                     {"east", "west"},
                                                     {"south", "north"},
                                                     {{{0, -1}, {0, 1}, {1, 0}, {-1, 0}}}},
                                         // Repeated axes are accepted; the first axis answers.
                                         CompassCase{"NorthNorth",
                                                     "north",
                                                     "north",
                                                     {"north", "south"},
                                                     {"north", "south"},
                                                     {{{1, 0}, {-1, 0}, {0, 0}, {0, 0}}}},
                                         // "south" is the negative name of axis 0 before it is the
                                         // positive name of axis 1.
                                         CompassCase{"NorthSouth",
                                                     "north",
                                                     "south",
                                                     {"north", "south"},
                                                     {"south", "north"},
                                                     {{{1, 0}, {-1, 0}, {0, 0}, {0, 0}}}}),
                         [](const auto& info) { return std::string(info.param.label); });

// Case, blanks and the empty string all miss, even for a name such as " east" that differs only by
// a leading blank.
TEST(CompassAxes, GetVectorComparesNamesExactly) {
  const CompassAxes axes("north", "east");
  for (const std::string name : {"North", "up", "", " east"}) {
    EXPECT_EQ(invalid_argument_message([&] { axes.get_vector(name); }), "Invalid axis direction")
        << name;
  }
}

// north is the positive name of axis 0 and west the negative name of axis 1, hence {1, 0} and {0,
// -1}.
TEST(CompassAxes, NorthEastConstant) {
  EXPECT_EQ(pelk::geo::north_east_axes[0], Axis("north", "south"));
  EXPECT_EQ(pelk::geo::north_east_axes[1], Axis("east", "west"));
  EXPECT_EQ(as_array(pelk::geo::north_east_axes.get_vector("north")), (std::array<int, 2>{1, 0}));
  EXPECT_EQ(as_array(pelk::geo::north_east_axes.get_vector("west")), (std::array<int, 2>{0, -1}));
}

// How a holder sets its axes: default-constructed first, then assigned a compass naming.
TEST(CompassAxes, DefaultConstructedThenMoveAssigned) {
  CompassAxes axes;
  axes = CompassAxes("west", "north");
  EXPECT_EQ(axes[0], Axis("west", "east"));
  EXPECT_EQ(axes[1], Axis("north", "south"));

  // The copy into the base keeps both pairs, consistent with the size check above.
  const pelk::NamedAxes<2> base = axes;
  EXPECT_EQ(base[0], Axis("west", "east"));
  EXPECT_EQ(base[1], Axis("north", "south"));
}

}  // namespace
