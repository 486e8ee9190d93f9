// Per-point cost of Transformer::transform beside a bare proj_trans loop on
// the same EPSG:4326 -> EPSG:3857 operation, and their ratio; and the bare
// PROJ calls that creating a CRS or a Transformer makes, for bench/run to set
// the Python figures against.

#include <benchmark/benchmark.h>
#include <proj.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "proj/crs.hpp"
#include "proj/module_objects.hpp"
#include "proj/transformer.hpp"

namespace {

constexpr std::size_t point_count = 1024;

// The same spread of positions for both loops, so that neither is measured on
// one repeated point.
const std::array<pelk::Vector2d, point_count>& points() {
  static const auto values = [] {
    std::array<pelk::Vector2d, point_count> result;
    for (std::size_t i = 0; i < point_count; ++i) {
      const double t = static_cast<double>(i) / point_count;
      result[i] = pelk::Vector2d{-80.0 + 160.0 * t, -179.0 + 358.0 * ((i * 7919) % point_count) /
                                                                 static_cast<double>(point_count)};
    }
    return result;
  }();
  return values;
}

// A context with the CRSs of the Python benchmarks and, unless asked not
// to, the operation between them; freed in reverse order.
struct BareProj {
  explicit BareProj(bool with_operation = true)
      : context(proj_context_create()),
        source(proj_create(context, "epsg:4326")),
        target(proj_create(context, "epsg:3857")),
        operation(with_operation
                      ? proj_create_crs_to_crs_from_pj(context, source, target, nullptr, nullptr)
                      : nullptr) {}
  ~BareProj() {
    proj_destroy(operation);
    proj_destroy(target);
    proj_destroy(source);
    proj_context_destroy(context);
  }
  BareProj(const BareProj&) = delete;
  BareProj& operator=(const BareProj&) = delete;

  PJ_CONTEXT* const context;
  PJ* const source;
  PJ* const target;
  PJ* const operation;
};

void BM_ProjTrans(benchmark::State& state) {
  const BareProj proj;
  if (proj.operation == nullptr) {
    state.SkipWithError("no operation");
    return;
  }
  const auto& input = points();
  std::size_t i = 0;
  for (auto _ : state) {
    const pelk::Vector2d& p = input[i];
    const PJ_COORD r = proj_trans(proj.operation, PJ_FWD, proj_coord(p(0), p(1), 0.0, HUGE_VAL));
    benchmark::DoNotOptimize(r);
    i = (i + 1) % point_count;
  }
}
BENCHMARK(BM_ProjTrans);

// The one point that bench/run transforms from Python.
void BM_ProjTransOnePoint(benchmark::State& state) {
  const BareProj proj;
  if (proj.operation == nullptr) {
    state.SkipWithError("no operation");
    return;
  }
  PJ_COORD c = proj_coord(48.8566, 2.3522, 0.0, HUGE_VAL);
  for (auto _ : state) {
    // Opaque to the optimiser, so that every iteration transforms anew.
    benchmark::DoNotOptimize(c);
    const PJ_COORD r = proj_trans(proj.operation, PJ_FWD, c);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ProjTransOnePoint);

void BM_TransformerTransform(benchmark::State& state) {
  const pelk::proj::Transformer& transformer = *pelk::proj::epsg4326_to_epsg3857();
  const auto& input = points();
  std::size_t i = 0;
  for (auto _ : state) {
    pelk::Vector2d r = transformer.transform(input[i]);
    benchmark::DoNotOptimize(r);
    i = (i + 1) % point_count;
  }
}
BENCHMARK(BM_TransformerTransform);

// What pelk::proj::CRS asks of PROJ, freed again as a dropped CRS is; false
// (with the PJ freed) when a call fails.
bool bare_crs(PJ_CONTEXT* context, const char* desc, PJ** crs) {
  *crs = proj_create(context, desc);
  if (*crs == nullptr) return false;
  PJ* const cs = proj_crs_get_coordinate_system(context, *crs);
  bool ok = cs != nullptr && proj_cs_get_axis_count(context, cs) == 2;
  for (int i = 0; ok && i < 2; ++i) {
    const char* name = nullptr;
    const char* abbrev = nullptr;
    const char* direction = nullptr;
    double factor = 0.0;
    const char* unit_name = nullptr;
    const char* unit_auth = nullptr;
    const char* unit_code = nullptr;
    ok = proj_cs_get_axis_info(context, cs, i, &name, &abbrev, &direction, &factor, &unit_name,
                               &unit_auth, &unit_code) != 0;
    benchmark::DoNotOptimize(direction);
  }
  double west = 0.0, south = 0.0, east = 0.0, north = 0.0;
  ok = ok && proj_get_area_of_use(context, *crs, &west, &south, &east, &north, nullptr) != 0;
  benchmark::DoNotOptimize(north);
  proj_destroy(cs);
  if (!ok) {
    proj_destroy(*crs);
    *crs = nullptr;
  }
  return ok;
}

void BM_ProjCreateCrs(benchmark::State& state) {
  PJ_CONTEXT* const context = proj_context_create();
  for (auto _ : state) {
    PJ* crs = nullptr;
    if (!bare_crs(context, "epsg:4326", &crs)) {
      state.SkipWithError("no CRS");
      break;
    }
    proj_destroy(crs);
  }
  proj_context_destroy(context);
}
BENCHMARK(BM_ProjCreateCrs);

// The operation alone, between two CRSs made beforehand.
void BM_ProjCreateCrsToCrs(benchmark::State& state) {
  const BareProj proj(false);
  for (auto _ : state) {
    PJ* const operation =
        proj_create_crs_to_crs_from_pj(proj.context, proj.source, proj.target, nullptr, nullptr);
    if (operation == nullptr) {
      state.SkipWithError("no operation");
      break;
    }
    proj_destroy(operation);
  }
}
BENCHMARK(BM_ProjCreateCrsToCrs);

// Everything a transformer made from two descriptions asks of PROJ: both
// CRSs, then the operation between them.
void BM_ProjCreateTransformer(benchmark::State& state) {
  PJ_CONTEXT* const context = proj_context_create();
  for (auto _ : state) {
    PJ* source = nullptr;
    PJ* target = nullptr;
    PJ* operation = nullptr;
    if (bare_crs(context, "epsg:4326", &source) && bare_crs(context, "epsg:3857", &target)) {
      operation = proj_create_crs_to_crs_from_pj(context, source, target, nullptr, nullptr);
    }
    const bool ok = operation != nullptr;
    proj_destroy(operation);
    proj_destroy(target);
    proj_destroy(source);
    if (!ok) {
      state.SkipWithError("no transformer");
      break;
    }
  }
  proj_context_destroy(context);
}
BENCHMARK(BM_ProjCreateTransformer);

void BM_CrsCreate(benchmark::State& state) {
  const auto& context = pelk::proj::module_context();
  for (auto _ : state) {
    auto crs = std::make_shared<pelk::proj::CRS>(context, "epsg:4326");
    benchmark::DoNotOptimize(crs);
  }
}
BENCHMARK(BM_CrsCreate);

// The same after every out-of-range point in that context: the CRS first
// clears the error number the point left, which BM_CrsCreate never needs.
void BM_CrsCreateAfterOutOfRangePoint(benchmark::State& state) {
  const auto& context = pelk::proj::module_context();
  const pelk::proj::Transformer& transformer = *pelk::proj::epsg4326_to_epsg3857();
  for (auto _ : state) {
    pelk::Vector2d r = transformer.transform(pelk::Vector2d{1000.0, 0.0});
    benchmark::DoNotOptimize(r);
    auto crs = std::make_shared<pelk::proj::CRS>(context, "epsg:4326");
    benchmark::DoNotOptimize(crs);
  }
}
BENCHMARK(BM_CrsCreateAfterOutOfRangePoint);

void BM_TransformerTransformOutOfRange(benchmark::State& state) {
  const pelk::proj::Transformer& transformer = *pelk::proj::epsg4326_to_epsg3857();
  for (auto _ : state) {
    pelk::Vector2d r = transformer.transform(pelk::Vector2d{1000.0, 0.0});
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_TransformerTransformOutOfRange);

void BM_TransformerCreate(benchmark::State& state) {
  using namespace std::string_literals;
  const auto& context = pelk::proj::module_context();
  for (auto _ : state) {
    auto transformer =
        std::make_shared<pelk::proj::Transformer>(context, "epsg:4326"s, "epsg:3857"s);
    benchmark::DoNotOptimize(transformer);
  }
}
BENCHMARK(BM_TransformerCreate);

// Keeps the console output and remembers each benchmark's time per point:
// the fastest of its repetitions, since load from elsewhere only adds time
// (run with random interleaving, so that both sides of a ratio get quiet
// moments alike).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal, so that redirected output stays plain text.
  RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Color : OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const auto [entry, added] =
          times.emplace(run.run_name.function_name, run.GetAdjustedCPUTime());
      if (!added) entry->second = std::min(entry->second, run.GetAdjustedCPUTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // A target of 0 is none: the ratio is shown for information.
  const auto ratio = [&](const char* label, const char* wrapped_name, const char* bare_name,
                         double target) {
    const auto bare = reporter.times.find(bare_name);
    const auto wrapped = reporter.times.find(wrapped_name);
    if (bare == reporter.times.end() || wrapped == reporter.times.end() || bare->second <= 0) {
      return;
    }
    const double value = wrapped->second / bare->second;
    if (target > 0) {
      std::printf("%s: %.3f (target < %.1f) %s\n", label, value, target,
                  value < target ? "meets" : "misses");
    } else {
      std::printf("%s: %.3f\n", label, value);
    }
  };
  std::printf("Fastest repetition over fastest repetition:\n");
  ratio("Transformer::transform / proj_trans", "BM_TransformerTransform", "BM_ProjTrans", 1.3);
  ratio("CRS construction / bare PROJ calls", "BM_CrsCreate", "BM_ProjCreateCrs", 0);
  ratio("Transformer construction / bare PROJ calls", "BM_TransformerCreate",
        "BM_ProjCreateTransformer", 0);
  return 0;
}
