// Per-point cost of Transformer::transform beside a bare proj_trans loop on
// the same EPSG:4326 -> EPSG:3857 operation, and their ratio.

#include <benchmark/benchmark.h>
#include <proj.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

void BM_ProjTrans(benchmark::State& state) {
  PJ_CONTEXT* const context = proj_context_create();
  PJ* const source = proj_create(context, "epsg:4326");
  PJ* const target = proj_create(context, "epsg:3857");
  PJ* const operation = proj_create_crs_to_crs_from_pj(context, source, target, nullptr, nullptr);
  if (operation == nullptr) {
    state.SkipWithError("no operation");
  } else {
    const auto& input = points();
    std::size_t i = 0;
    for (auto _ : state) {
      const pelk::Vector2d& p = input[i];
      const PJ_COORD r = proj_trans(operation, PJ_FWD, proj_coord(p(0), p(1), 0.0, 0.0));
      benchmark::DoNotOptimize(r);
      i = (i + 1) % point_count;
    }
  }
  proj_destroy(operation);
  proj_destroy(target);
  proj_destroy(source);
  proj_context_destroy(context);
}
BENCHMARK(BM_ProjTrans);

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

// Keeps the console output and remembers each benchmark's time per point:
// that of its single run, or the median when runs are repeated.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal, so that redirected output stays plain text.
  RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Color : OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      times[run.run_name.function_name] = run.GetAdjustedCPUTime();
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
  const auto bare = reporter.times.find("BM_ProjTrans");
  const auto wrapped = reporter.times.find("BM_TransformerTransform");
  if (bare != reporter.times.end() && wrapped != reporter.times.end() && bare->second > 0) {
    std::printf("Transformer::transform / proj_trans: %.3f (target < 1.3)\n",
                wrapped->second / bare->second);
  }
  return 0;
}
