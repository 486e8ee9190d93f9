#pragma once

#include <memory>

#include "proj/context.hpp"
#include "proj/transformer.hpp"

namespace pelk::proj {

// The module-wide context and the EPSG:4326 <-> EPSG:3857 transformers.
// Built together on the first call of any of the three, in the order context,
// CRS "epsg:3857", CRS "epsg:4326", forward transformer, its inverse; a
// failure propagates to that caller and the next call tries again. Released
// at exit in reverse order.
const std::shared_ptr<Context>& module_context();
const std::shared_ptr<Transformer>& epsg4326_to_epsg3857();
const std::shared_ptr<Transformer>& epsg3857_to_epsg4326();

}  // namespace pelk::proj
