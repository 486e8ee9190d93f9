#include "proj/module_objects.hpp"

#include <memory>

#include "proj/crs.hpp"

namespace pelk::proj {

namespace {

// Members in construction order, so that exit destroys them in reverse.
struct ModuleObjects {
  ModuleObjects() : module_context(std::make_shared<Context>(false)) {
    {
      const auto epsg3857 = std::make_shared<CRS>(module_context, "epsg:3857");
      const auto epsg4326 = std::make_shared<CRS>(module_context, "epsg:4326");
      epsg4326_to_epsg3857 = std::make_shared<Transformer>(epsg4326, epsg3857);
    }
    // The CRSs are held by the transformers alone from here on.
    epsg3857_to_epsg4326 = epsg4326_to_epsg3857->inverse();
  }

  std::shared_ptr<Context> module_context;
  std::shared_ptr<Transformer> epsg4326_to_epsg3857;
  std::shared_ptr<Transformer> epsg3857_to_epsg4326;
};

// Built on first use rather than at load, so that a failure reaches a caller
// that can report it; a throw leaves it unbuilt and the next call retries.
const ModuleObjects& objects() {
  static const ModuleObjects instance;
  return instance;
}

}  // namespace

const std::shared_ptr<Context>& module_context() { return objects().module_context; }

const std::shared_ptr<Transformer>& epsg4326_to_epsg3857() {
  return objects().epsg4326_to_epsg3857;
}

const std::shared_ptr<Transformer>& epsg3857_to_epsg4326() {
  return objects().epsg3857_to_epsg4326;
}

}  // namespace pelk::proj
