// The smoothing spline (Reinsch iteration) on noisy data at a fixed bound,
// to compare with scipy's make_smoothing_spline (curvix_scipy_timing.py runs
// it on the same data model).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "evaluation/curvix/spline_smoothing.hpp"

namespace {

struct Data {
  std::vector<double> x, y, dy;
};

Data MakeData(int n) {
  std::mt19937 gen(12345);
  std::normal_distribution<double> noise(0.0, 0.05);
  Data d;
  for (int i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) / (n - 1);
    d.x.push_back(x);
    d.y.push_back(std::cos(4.0 * x) + noise(gen));
    d.dy.push_back(0.05);
  }
  return d;
}

void BM_SmoothSpline(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Data d = MakeData(n);
  std::vector<double> a(n), b(n), c(n), dd(n);
  curvix::SmoothOutcome outcome;
  for (auto _ : state) {
    // s = n: the expected weighted residual of data with the given deviations
    curvix::SmoothSpline(0, n - 1, d.x.data(), d.y.data(), d.dy.data(), n, a.data(), b.data(),
                         c.data(), dd.data(), outcome);
    benchmark::DoNotOptimize(a.data());
  }
  state.counters["passes"] = outcome.passes;
  state.counters["lam"] = outcome.p / 2;
}
BENCHMARK(BM_SmoothSpline)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
