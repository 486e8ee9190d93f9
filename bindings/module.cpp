/*
 * Builds the body of the Python extension module `backend`. It creates the PROJ module context,
 * fills the `proj` submodule, and binds the two-axis NamedAxes2 class with its CompassAxes
 * subclass under `geo`. It also exposes a function that turns two axis sets into a Rotation. Once
 * every class exists, each bound class is isolated and each caster's registered type is looked up,
 * so both steps happen inside the body, where a failure becomes an ImportError instead of
 * surfacing on a first call. PELK_EXTENSION_MODULE at the end makes this function the exec step of
 * a two-phase module.
 */
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "axes/compass_axes.hpp"
#include "axes/named_axes.hpp"
#include "axes/rotation.hpp"
#include "bindings/axis_caster.hpp"
#include "bindings/checked_caster.hpp"
#include "bindings/instance_guards.hpp"
#include "bindings/module_entry.hpp"
#include "bindings/proj_submodule.hpp"
#include "proj/crs.hpp"
#include "proj/module_objects.hpp"
#include "proj/transformer.hpp"

namespace py = pybind11;

namespace {

using Axis = std::pair<std::string, std::string>;
using NamedAxes2 = pelk::NamedAxes<2>;
using pelk::geo::CompassAxes;

void pybind11_init_backend(py::module_& m) {
  // Built before anything is registered, so that a failure reaches the
  // importer as ImportError instead of ending the process at load.
  pelk::proj::module_context();

  auto proj = m.def_submodule("proj");
  pelk::bindings::bind_proj_submodule(proj);

  // The bound class is kept in a named object because guard_init_of_base_class is applied to it
  // only after its subclass has been registered.
  py::class_<NamedAxes2, std::unique_ptr<NamedAxes2>> named_axes(m, "NamedAxes2");
  named_axes
      .def(py::init([](const Axis& axis1, const Axis& axis2) {
             // Each Axis is a pair of strings whose two parts are passed, in order, to build one
             // axis.
             return NamedAxes2{{axis1.first, axis1.second}, {axis2.first, axis2.second}};
           }),
           py::arg("axis1"), py::arg("axis2"))
      // IndexError past the last axis ends Python's iteration protocol.
      .def("__getitem__", [](const NamedAxes2& axes, std::size_t index) {
        // A negative Python index does not convert to std::size_t, so pybind11 rejects such a call
        // before this check; 2 and above raise IndexError.
        if (index >= 2) throw py::index_error("NamedAxes2 index out of range");
        return axes[index];
      });

  // Both axis sets are taken by value, and the transformation is moved into the returned
  // Rotation<double, 2>, whose Python class Rotation2 is registered by the `_rotation` module.
  m.def("NamedAxesTransformation", [](NamedAxes2 from_axes, NamedAxes2 to_axes) {
    pelk::NamedAxesTransformation<double, 2> transformation(from_axes, to_axes);
    return pelk::Rotation<double, 2>(std::move(transformation));
  });

  auto geo = m.def_submodule("geo");
  py::class_<CompassAxes, NamedAxes2, std::unique_ptr<CompassAxes>>(geo, "CompassAxes")
      .def(py::init<std::string, std::string>(), py::arg("axis1"), py::arg("axis2"))
      .def_property_readonly("axis1", [](const CompassAxes& axes) { return axes[0]; })
      .def_property_readonly("axis2", [](const CompassAxes& axes) { return axes[1]; });
  pelk::bindings::guard_init_of_base_class(named_axes);

  // CRS and Transformer are bound by bind_proj_submodule, so this loop must run after that call.
  for (const py::handle cls :
       {py::type::of<pelk::proj::CRS>(), py::type::of<pelk::proj::Transformer>(),
        py::type::of<NamedAxes2>(), py::type::of<CompassAxes>()}) {
    pelk::bindings::isolate_bound_class(cls);
  }
  // The casters' type records, looked up now rather than by a first call.
  pelk::bindings::RegisteredType<pelk::proj::CRS>::get();
  pelk::bindings::RegisteredType<pelk::proj::Transformer>::get();
  pelk::bindings::RegisteredType<NamedAxes2>::get();
  pelk::bindings::RegisteredType<CompassAxes>::get();
}

}  // namespace

PELK_EXTENSION_MODULE(backend, pybind11_init_backend)
