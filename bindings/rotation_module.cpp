#include <pybind11/pybind11.h>

#include <memory>
#include <sstream>

#include "axes/rotation.hpp"
#include "bindings/checked_caster.hpp"
#include "bindings/fixed_caster.hpp"
#include "bindings/instance_guards.hpp"
#include "bindings/module_entry.hpp"

namespace py = pybind11;

namespace {

using Rotation2 = pelk::Rotation<double, 2>;

// Registers the Python class for pelk::Rotation<double, 2> in pybind11's
// shared registry, where the module backend finds it for its results.
void pybind11_init__rotation(py::module_& m) {
  py::class_<Rotation2, std::unique_ptr<Rotation2>> rotation(m, "Rotation2");
  rotation.def(py::init<>())
      .def_property_readonly("matrix", [](const Rotation2& rotation) { return rotation.matrix(); })
      .def("__repr__", [](const Rotation2& rotation) {
        const auto& m = rotation.matrix();
        std::ostringstream text;
        text.precision(17);
        text << "Rotation2([[" << m(0, 0) << ", " << m(0, 1) << "], [" << m(1, 0) << ", " << m(1, 1)
             << "]])";
        return text.str();
      });
  pelk::bindings::isolate_bound_class(rotation);
  // Set up now what the matrix's conversion would otherwise set up at its
  // first call, behind a once-guard that releases the GIL.
  pelk::bindings::numpy_float64();
  pelk::bindings::RegisteredType<Rotation2>::get();
}

}  // namespace

PELK_EXTENSION_MODULE(_rotation, pybind11_init__rotation)
