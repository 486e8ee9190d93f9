#pragma once

#include <cstddef>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>
#include <xtensor/xfixed.hpp>

namespace pelk {

// N axes, each named by the direction in which its coordinate grows and by
// the opposite direction. Names are compared exactly and never validated.
template <std::size_t N>
class NamedAxes {
 public:
  using Axis = std::pair<std::string, std::string>;
  using Vector = xt::xtensor_fixed<int, xt::xshape<N>>;

  // Zero axes; only meant to be assigned to right away.
  NamedAxes() = default;

  // One inner list {positive name, negative name} per axis.
  NamedAxes(std::initializer_list<std::initializer_list<std::string>> names) : axes_(N) {
    if (names.size() != N) {
      std::ostringstream message;
      message << "Expected " << N << " axes, got " << names.size() << " axes";
      throw std::invalid_argument(message.str());
    }
    auto names_of_axis = names.begin();
    for (std::size_t i = 0; i < N; ++i, ++names_of_axis) {
      if (names_of_axis->size() != 2) {
        std::ostringstream message;
        message << "Expected 2 names per axis, got " << names_of_axis->size() << " names";
        throw std::invalid_argument(message.str());
      }
      axes_[i].first = *names_of_axis->begin();
      axes_[i].second = *(names_of_axis->begin() + 1);
    }
  }

  // No range test: i must be below size().
  const Axis& operator[](std::size_t i) const { return axes_[i]; }
  // N once built from names, 0 when default-constructed.
  std::size_t size() const { return axes_.size(); }

  // +1 or -1 at the first axis (in axis order, positive name first) that
  // carries `name`, 0 elsewhere.
  Vector get_vector(std::string name) const {
    Vector v;
    v.fill(0);
    for (std::size_t i = 0; i < axes_.size(); ++i) {
      if (axes_[i].first == name) {
        v[i] = 1;
        return v;
      }
      if (axes_[i].second == name) {
        v[i] = -1;
        return v;
      }
    }
    throw std::invalid_argument("Invalid axis direction");
  }

 private:
  std::vector<Axis> axes_;
};

}  // namespace pelk
