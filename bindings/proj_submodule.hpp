#pragma once

#include <pybind11/pybind11.h>

namespace pelk::bindings {

// Fills the submodule `proj`: CRS, Transformer, the geodetic functions and
// the two module-wide transformers.
void bind_proj_submodule(pybind11::module_& proj);

}  // namespace pelk::bindings
