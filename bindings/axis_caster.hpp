#pragma once

#include <pybind11/stl.h>

#include <string>
#include <utility>

namespace pybind11::detail {

// An axis, (positive name, negative name); shown as "Tuple[str, str]" in the
// signatures whatever spelling the pybind11 release uses for tuples. Every
// unit must see this specialisation before it converts such a pair (else it
// would instantiate pybind11's own caster: two definitions of one class), so
// the header of the bound classes' casters includes it.
template <>
class type_caster<std::pair<std::string, std::string>>
    : public tuple_caster<std::pair, std::string, std::string> {
 public:
  static constexpr auto name = const_name("Tuple[str, str]");
};

}  // namespace pybind11::detail
