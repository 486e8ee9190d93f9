/*
 * Fills the `proj` submodule with the CRS and Transformer classes, both held by shared_ptr and
 * picklable, plus two geodetic functions and the two module-wide transformers as attributes. Every
 * CRS and Transformer made here is created on proj::module_context(), so they all share one
 * context. The checked casters of proj_casters.hpp convert CRS and Transformer. The caster of
 * scaled_rigid_caster.hpp turns the geodetic functions' ScaledRigid results into pelk.ScaledRigid
 * objects. The point transforms and geodetic functions are registered through def_fast. The
 * one-time setup of numpy_float64 and package_names is done at the end, so later conversions find
 * it ready.
 */
#include "bindings/proj_submodule.hpp"

#include <pybind11/pybind11.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "bindings/fast_call.hpp"
#include "bindings/fixed_caster.hpp"
#include "bindings/proj_casters.hpp"
#include "bindings/scaled_rigid_caster.hpp"
#include "proj/crs.hpp"
#include "proj/geo_conversions.hpp"
#include "proj/module_objects.hpp"
#include "proj/transformer.hpp"

namespace py = pybind11;

namespace pelk::bindings {

namespace {

using proj::CRS;
using proj::Transformer;
using CRSPtr = std::shared_ptr<CRS>;

// Templated on both argument types so that each pairing of string and CRSPtr becomes its own
// constructor overload; both arguments are moved into the Transformer along with the module
// context.
template <typename From, typename To>
std::shared_ptr<Transformer> make_transformer(From from_crs, To to_crs) {
  return std::make_shared<Transformer>(proj::module_context(), std::move(from_crs),
                                       std::move(to_crs));
}

// The module-wide transformer itself, not the Python attribute: rebinding
// the attribute changes nothing here.
ScaledRigid eastnorthmeters_at_latlon_to_epsg3857(const Vector2d& latlon) {
  return proj::eastnorthmeters_at_latlon_to_epsg3857(latlon, *proj::epsg4326_to_epsg3857());
}

ScaledRigid geopose_to_epsg3857(const Vector2d& latlon, double bearing) {
  return proj::geopose_to_epsg3857(latlon, *proj::epsg4326_to_epsg3857(), bearing);
}

}  // namespace

void bind_proj_submodule(py::module_& m) {
  py::class_<CRS, CRSPtr>(m, "CRS")
      .def(py::init([](std::string desc) {
             // The description string kept here is what the pickle state below stores through
             // get_desc.
             return std::make_shared<CRS>(proj::module_context(), std::move(desc));
           }),
           py::arg("desc"))
      .def("get_vector", &CRS::get_vector, py::arg("name"))
      .def(py::pickle([](const CRS& crs) { return py::make_tuple(crs.get_desc()); },
                      [](const py::tuple& state) {
                        // The state must be a one-item tuple holding the description; any other
                        // size raises a RuntimeError in Python.
                        if (state.size() != 1) throw std::runtime_error("Invalid state");
                        return std::make_shared<CRS>(proj::module_context(),
                                                     state[0].cast<std::string>());
                      }));

  // Every acceptable call matches one overload already without conversions;
  // the order only fixes how the error message and the docstring list them.
  py::class_<Transformer, std::shared_ptr<Transformer>> transformer(m, "Transformer");
  transformer
      .def(py::init(&make_transformer<std::string, std::string>), py::arg("from_crs"),
           py::arg("to_crs"))
      .def(py::init(&make_transformer<CRSPtr, std::string>), py::arg("from_crs"), py::arg("to_crs"))
      .def(py::init(&make_transformer<std::string, CRSPtr>), py::arg("from_crs"), py::arg("to_crs"))
      .def(py::init(&make_transformer<CRSPtr, CRSPtr>), py::arg("from_crs"), py::arg("to_crs"));
  // The point transforms take the fast entry of fast_call.hpp.
  def_fast<&Transformer::transform>(transformer, "transform", py::arg("coords"));
  def_fast<&Transformer::transform_inverse>(transformer, "transform_inverse", py::arg("coords"));
  // The angle transforms go through the ordinary def, not the fast entry.
  transformer.def("transform_angle", &Transformer::transform_angle, py::arg("angle"))
      .def("transform_angle_inverse", &Transformer::transform_angle_inverse, py::arg("angle"));
  // `__call__` binds the same method as `transform`, so t(coords) gives the same result as
  // t.transform(coords); add_fast_instance_call is given that same method too.
  def_fast<&Transformer::transform>(transformer, "__call__", py::arg("coords"));
  add_fast_instance_call<&Transformer::transform>(transformer);
  transformer.def("inverse", &Transformer::inverse)
      .def_property_readonly("from_crs", &Transformer::from_crs)
      .def_property_readonly("to_crs", &Transformer::to_crs)
      .def(py::pickle(
          [](const Transformer& transformer) {
            // The state holds the two CRS objects themselves, so pickling a Transformer relies on
            // the CRS pickle support above.
            return py::make_tuple(transformer.from_crs(), transformer.to_crs());
          },
          [](const py::tuple& state) {
            if (state.size() != 2) throw std::runtime_error("Invalid state");
            // Both items go through the checked CRSPtr caster, and an item that is not a CRS makes
            // the cast throw.
            auto to_crs = state[1].cast<CRSPtr>();
            auto from_crs = state[0].cast<CRSPtr>();
            // The two CRS objects are rebuilt on the module context through the CRSPtr, CRSPtr
            // instantiation.
            return make_transformer(std::move(from_crs), std::move(to_crs));
          }));

  def_fast<&eastnorthmeters_at_latlon_to_epsg3857>(m, "eastnorthmeters_at_latlon_to_epsg3857",
                                                   py::arg("latlon"));
  def_fast<&geopose_to_epsg3857>(m, "geopose_to_epsg3857", py::arg("latlon"), py::arg("bearing"));

  // These attributes hold the same shared transformers that the two functions above dereference,
  // but reassigning an attribute leaves those functions unaffected.
  m.attr("epsg4326_to_epsg3857") = proj::epsg4326_to_epsg3857();
  m.attr("epsg3857_to_epsg4326") = proj::epsg3857_to_epsg4326();

  // Set up now what the conversions would otherwise set up at their first
  // call, behind once-guards that release the GIL.
  numpy_float64();
  package_names();
}

}  // namespace pelk::bindings
