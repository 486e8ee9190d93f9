#pragma once

#include <pybind11/stl.h>

#include <string>
#include <utility>

namespace pybind11::detail {

// An axis, (positive name, negative name); shown as "Tuple[str, str]" in the
// signatures whatever spelling the pybind11 release uses for tuples.
template <>
class type_caster<std::pair<std::string, std::string>>
    : public tuple_caster<std::pair, std::string, std::string> {
 public:
  static constexpr auto name = const_name("Tuple[str, str]");
};

}  // namespace pybind11::detail
