#pragma once

#include <stdexcept>
#include <string>

#include "axes/named_axes.hpp"

namespace pelk::geo {

inline std::string opposite_direction(std::string direction) {
  if (direction == "north") return "south";
  if (direction == "south") return "north";
  if (direction == "east") return "west";
  if (direction == "west") return "east";
  throw std::invalid_argument("Got invalid compass direction " + direction);
}

// Two axes, each named by one compass direction and its opposite.
class CompassAxes : public NamedAxes<2> {
 public:
  CompassAxes() = default;

  // The braced lists are evaluated left to right, so a bad axis1 is the one
  // reported when both are bad.
  CompassAxes(std::string axis1, std::string axis2)
      : NamedAxes<2>{{axis1, opposite_direction(axis1)}, {axis2, opposite_direction(axis2)}} {}
};

// Internal linkage: every unit that includes this header holds its own copy.
static const CompassAxes north_east_axes{"north", "east"};

}  // namespace pelk::geo
