/*
 * Builds a CRS from a PROJ description on a shared Context. Under the context's mutex, the
 * constructor creates the PJ, takes its coordinate system and requires exactly two axes. It then
 * reads each axis's information and keeps their directions as compass axes, together with the area
 * of use. Both PROJ handles are owned by pointers whose deleter is DestroyWithLock bound to that
 * same context. Failures throw Exception, with PROJ's reason appended wherever a PROJ call failed.
 */
#include "proj/crs.hpp"

#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "proj/exception.hpp"

namespace pelk::proj {

namespace {

// PROJ may hand back null for an absent string, and constructing std::string from null is
// undefined, so an empty string takes its place.
std::string copy(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

CRS::CRS(std::shared_ptr<Context> context, std::string description)
    : ctx(std::move(context)),
      desc(std::move(description)),
      pj(nullptr, DestroyWithLock(*ctx)),
      cs(nullptr, DestroyWithLock(*ctx)) {
  // Held for the whole body: the reason of a failure is read under the same
  // lock as the call that failed. A failure releases it before pj and cs go.
  std::lock_guard<std::mutex> lock(ctx->mutex);
  PJ_CONTEXT* const pj_context = ctx->pj_context;
  // Any earlier error is cleared so that a failure below reports the reason of this call.
  ctx->clear_error();

  PJ* const created = proj_create(pj_context, desc.c_str());
  if (created == nullptr) throw Exception("Failed to create CRS.", ctx);
  pj.reset(created);

  PJ* const coordinate_system = proj_crs_get_coordinate_system(pj_context, pj.get());
  if (coordinate_system == nullptr) {
    // Thrown without ctx, so the message carries no Reason line.
    throw Exception("Failed to acquire cs via proj_crs_get_coordinate_system");
  }
  cs.reset(coordinate_system);

  const int axis_count = proj_cs_get_axis_count(pj_context, cs.get());
  if (axis_count < 0) throw Exception("Failed to get axis num via proj_cs_get_axis_count", ctx);
  // A CRS with three axes, for example, is rejected with "Expected number of axes 2, got 3".
  if (axis_count != 2) {
    std::ostringstream message;
    message << "Expected number of axes 2, got " << axis_count;
    throw Exception(message.str());
  }

  std::vector<AxisInfo> infos;
  infos.reserve(2);  // one allocation, not two and a move of every string
  for (std::size_t i = 0; i < static_cast<std::size_t>(axis_count); ++i) {
    const char* name = nullptr;
    const char* abbrev = nullptr;
    const char* direction = nullptr;
    double unit_conv_factor = 0.0;
    const char* unit_name = nullptr;
    const char* unit_auth_name = nullptr;
    const char* unit_code = nullptr;
    if (!proj_cs_get_axis_info(pj_context, cs.get(), static_cast<int>(i), &name, &abbrev,
                               &direction, &unit_conv_factor, &unit_name, &unit_auth_name,
                               &unit_code)) {
      throw Exception("Failed to get axis info via proj_cs_get_axis_info", ctx);
    }
    infos.push_back(AxisInfo{i, copy(name), copy(abbrev), copy(direction), unit_conv_factor,
                             copy(unit_name), copy(unit_auth_name), copy(unit_code)});
  }

  // Only each axis's direction is kept; the other AxisInfo fields are dropped together with infos.
  axes = geo::CompassAxes(infos[0].direction, infos[1].direction);

  // PROJ fills west longitude, south latitude, east longitude and north latitude in that order, so
  // each corner is stored as (latitude, longitude); the final null skips the area's name.
  if (!proj_get_area_of_use(pj_context, pj.get(), &area_of_use.south_west(1),
                            &area_of_use.south_west(0), &area_of_use.north_east(1),
                            &area_of_use.north_east(0), nullptr)) {
    throw Exception("Failed to get area-of-use.", ctx);
  }
}

Vector2d CRS::get_vector(std::string name) const {
  // The direction found for `name` has two components, each cast to double.
  const auto direction = axes.get_vector(std::move(name));
  return {static_cast<double>(direction(0)), static_cast<double>(direction(1))};
}

}  // namespace pelk::proj
