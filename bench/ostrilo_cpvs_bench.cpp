// DoEval method 3 (and DoSmooth method 3) through the exported C interface
// with many sweep boundaries: one Gaussian with 1 % noise over -0.5 .. 0.5 V,
// one substance of base-line type 15, pre-smoothing 10, and 2,000 boundary
// distances drawn over the curve, in the order drawn or sorted.  Boundaries
// out of order are skipped, so the call costs about what the sorted ones
// cost; the goal on 200,000 points is under 1 s and 200 MB (peak memory:
// run one benchmark alone, e.g. under /usr/bin/time -v with
// --benchmark_filter).  Arguments: curve length, boundaries sorted (1) or
// not (0), debug word.  The iterations take turns over eight scans with
// different noise, as in the method-1 benchmark.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "ostrilo/interface/ostrilo.hpp"
#include "ostrilo/tests/method3_case.hpp"

namespace {

namespace method3_case = ostrilo::testing::method3_case;
using method3_case::kEnd;
using method3_case::kStart;

const int kBoundaries = 2000;

std::vector<double> MakeScan(int n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> noise(0.0, 0.01);
  std::vector<double> y(n);
  for (int i = 0; i < n; ++i) {
    double u = (i - 0.5 * n) / (0.05 * n);
    y[i] = std::exp(-0.5 * u * u) + noise(gen);
  }
  return y;
}

std::vector<std::vector<double>> MakeScans(int n) {
  std::vector<std::vector<double>> scans;
  for (unsigned seed = 0; seed < 8; ++seed) scans.push_back(MakeScan(n, 4711 + seed));
  return scans;
}

// Axis distances of the boundaries from the start, anywhere on the curve.
std::vector<double> MakeBoundaries(bool sorted) {
  std::mt19937_64 gen(815);
  std::uniform_real_distribution<double> at(0.0, kEnd - kStart);
  std::vector<double> y2(kBoundaries);
  for (double& v : y2) v = at(gen);
  if (sorted) std::sort(y2.begin(), y2.end());
  return y2;
}

void BM_DoEvalMethod3(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<std::vector<double>> scans = MakeScans(n);
  const std::vector<double> y2 = MakeBoundaries(state.range(1) != 0);
  const int debug = static_cast<int>(state.range(2));
  int spikes = 0;
  size_t turn = 0;
  for (auto _ : state) {
    const std::vector<double>& y = scans[turn++ % scans.size()];
    DoEvalResult* r = method3_case::EvalZinc(y, y2, debug);
    spikes = r != nullptr ? r->GetSpikesNumber() : -1;
    benchmark::DoNotOptimize(spikes);
    FreeDoEvalResult(&r);
  }
  state.counters["spikes"] = spikes;  // of the last scan
}
BENCHMARK(BM_DoEvalMethod3)
    ->ArgNames({"n", "sorted", "debug"})
    ->ArgsProduct({{20000, 200000}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_DoSmoothMethod3(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<std::vector<double>> scans = MakeScans(n);
  const std::vector<double> y2 = MakeBoundaries(state.range(1) != 0);
  int spikes = 0;
  size_t turn = 0;
  for (auto _ : state) {
    const std::vector<double>& y = scans[turn++ % scans.size()];
    DoSmoothResult* r = method3_case::Smooth(y, y2, 0);
    spikes = r != nullptr ? r->GetSpikesNumber() : -1;
    benchmark::DoNotOptimize(spikes);
    FreeDoSmoothResult(&r);
  }
  state.counters["spikes"] = spikes;  // of the last scan
}
BENCHMARK(BM_DoSmoothMethod3)
    ->ArgNames({"n", "sorted"})
    ->ArgsProduct({{200000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
