#include "proj/transformer.hpp"

#include <cmath>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <xtensor/xmanipulation.hpp>

#include "axes/products.hpp"
#include "proj/exception.hpp"

namespace pelk::proj {

namespace {

// One non-zero entry in each row and each column.
bool is_signed_permutation(const Matrix2d& m) {
  const bool diagonal = m(0, 1) == 0.0 && m(1, 0) == 0.0 && m(0, 0) != 0.0 && m(1, 1) != 0.0;
  const bool crossed = m(0, 0) == 0.0 && m(1, 1) == 0.0 && m(0, 1) != 0.0 && m(1, 0) != 0.0;
  return diagonal || crossed;
}

void require_angles(bool angles_defined) {
  if (!angles_defined) throw std::invalid_argument("Named axes do not correspond");
}

}  // namespace

Transformer::ParamCRS::ParamCRS(std::string desc)
    : resolve([desc = std::move(desc)](std::shared_ptr<Context> ctx) {
        // A new CRS at every call: nothing is cached.
        return std::make_shared<CRS>(std::move(ctx), desc);
      }) {}

Transformer::ParamCRS::ParamCRS(std::shared_ptr<CRS> crs)
    : resolve([crs = std::move(crs)](std::shared_ptr<Context>) {
        if (crs == nullptr) throw std::invalid_argument("Expected a CRS, got an empty pointer");
        return crs;
      }) {}

// Everything before the body runs unlocked: resolving a description creates a
// CRS, which takes this same non-recursive lock.
Transformer::Transformer(std::shared_ptr<Context> context, ParamCRS source, ParamCRS target)
    : ctx(std::move(context)),
      from(source.resolve(ctx)),
      to(target.resolve(ctx)),
      pj(nullptr, DestroyWithLock(*ctx)),
      axes_transformation(from->get_axes(), to->get_axes()),
      angles_defined(is_signed_permutation(axes_transformation.matrix())) {
  std::lock_guard<std::mutex> lock(ctx->mutex);
  ctx->clear_error();
  PJ* const operation = proj_create_crs_to_crs_from_pj(ctx->pj_context, from->pj.get(),
                                                       to->pj.get(), nullptr, nullptr);
  if (operation == nullptr) throw Exception("Failed to create Transformer.", ctx);
  pj.reset(operation);
}

// The source is resolved once in a context made for the call only to learn
// which context the transformer belongs to.
Transformer::SourceProbe Transformer::probe(const ParamCRS& source) {
  SourceProbe result{std::make_shared<Context>(), nullptr};
  result.crs = source.resolve(result.context);
  return result;
}

// Copies of the arguments: the probe reads `source` while the others are made.
Transformer::Transformer(ParamCRS source, ParamCRS target)
    : Transformer(probe(source), source, target) {}

Transformer::Transformer(SourceProbe source_probe, ParamCRS source, ParamCRS target)
    : Transformer(source_probe.crs->get_context(), std::move(source), std::move(target)) {
  // The operation exists by now; the probe goes at the end of the call, its
  // CRS before the context made for it.
  source_probe.crs.reset();
  source_probe.context.reset();
}

Vector2d Transformer::transform_in_direction(Vector2d coords, PJ_DIRECTION direction) const {
  std::lock_guard<std::mutex> lock(ctx->mutex);
  // HUGE_VAL is PROJ's "no time": a time-dependent operation works at its
  // own reference epoch, as PROJ's tools do; 0 would be the year 0.
  const PJ_COORD c = proj_coord(coords(0), coords(1), 0.0, HUGE_VAL);
  const PJ_COORD r = proj_trans(pj.get(), direction, c);
  return {r.v[0], r.v[1]};
}

double Transformer::transform_angle(double angle) const {
  require_angles(angles_defined);
  const Matrix2d p = matrix_product(axes_transformation.matrix(), rotation_matrix(angle));
  return rotation_angle(p);
}

// For a signed permutation the transpose is the inverse.
double Transformer::transform_angle_inverse(double angle) const {
  require_angles(angles_defined);
  const Matrix2d transposed = xt::transpose(axes_transformation.matrix(), {1, 0});
  const Matrix2d p = matrix_product(transposed, rotation_matrix(angle));
  return rotation_angle(p);
}

std::shared_ptr<Transformer> Transformer::inverse() const {
  return std::make_shared<Transformer>(ctx, to, from);
}

}  // namespace pelk::proj
