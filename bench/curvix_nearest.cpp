// The curve point nearest to a pointer on curves of 2,000 to 200,000 knots:
// through the index of the curve in the graph's pixels and, for comparison,
// interval by interval over the whole curve; the building of the index
// against one evaluation of the curve at every knot.  A query's time is
// measured one by one; the counter median_us is the median over the queries
// of one run (the Time column is their mean).  Arguments: shape 0 spiral,
// 1 noisy sine at the default smoothing, 2 the same points interpolated;
// pointers 0 along the curve, 1 at random in the graph; whole 0 through the
// index, 1 over the whole curve; knots.  The host's set-up of a curve,
// Recalc and SetGraph, with and without the first query.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "evaluation/curvix/spline_object.hpp"

namespace {

using curvix::DerivRec;
using curvix::GraphAxis;
using curvix::NearestSearch;
using curvix::splParObj;

enum Shape : int { kSpiral, kNoisySine, kNoisyBand };
enum Pointers : int { kAlongTheCurve, kAtRandom };

struct Curve {
  std::unique_ptr<splParObj> spline;
  GraphAxis x, y;
};

// In a graph of 800 x 600 pixels: an interpolated spiral of eight turns; a
// sine with noise of a tenth of its height at the default smoothing, the
// host's usual case; the same points interpolated, a band of strokes up and
// down that fills the graph ever more densely with more knots (at 200,000
// knots 250 strokes of about 40 pixels cross each pixel column).
// Without setUp the points are only added: no Recalc, no SetGraph.
Curve MakeCurve(Shape shape, int knots, bool setUp = true) {
  Curve c;
  c.spline = std::make_unique<splParObj>(knots);
  splParObj& s = *c.spline;
  if (shape != kNoisySine) s.SetSmoothParams({0, 3, 0.0}, {0, 3, 0.0});
  std::mt19937 generator(7);
  std::normal_distribution<double> noise(0.0, 0.1);
  for (int i = 0; i < knots; ++i) {
    const double f = static_cast<double>(i) / (knots - 1);
    if (shape == kSpiral) {
      const double th = 16 * std::numbers::pi * f, r = 0.2 + th;
      s.AddPt(r * std::cos(th), r * std::sin(th));
    } else {
      const double x = 2 * std::numbers::pi * f;
      s.AddPt(x, std::sin(x) + noise(generator));
    }
  }
  if (shape == kSpiral) {
    c.x = {-55, 55, 800};
    c.y = {-55, 55, 600};
  } else {
    c.x = {-0.5, 6.8, 800};
    c.y = {-1.6, 1.6, 600};
  }
  if (setUp && s.Recalc()) s.SetGraph(c.x, c.y);
  return c;
}

// Pointers following the curve a pixel beside it, or spread evenly at random
// over the graph; each query starts where the one before ended, as the
// host's pointer moves do.
std::vector<std::pair<double, double>> MakePointers(splParObj& s, const Curve& c, Pointers kind) {
  constexpr int kQueries = 2000;
  std::vector<std::pair<double, double>> p;
  std::mt19937 generator(11);
  std::uniform_real_distribution<double> ux(c.x.minWld, c.x.maxWld), uy(c.y.minWld, c.y.maxWld);
  const double offX = 0.8 * (c.x.maxWld - c.x.minWld) / c.x.pix;
  const double offY = -0.6 * (c.y.maxWld - c.y.minWld) / c.y.pix;
  const double end = s.knotT[s.lastKnot];
  for (int j = 0; j < kQueries; ++j) {
    if (kind == kAlongTheCurve) {
      double x = 0, y = 0;
      s.EvalAt(end * (j + 0.5) / kQueries, x, y);
      p.emplace_back(x + offX, y + offY);
    } else {
      p.emplace_back(ux(generator), uy(generator));
    }
  }
  return p;
}

void BM_NearestPoint(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  const auto kind = static_cast<Pointers>(state.range(1));
  const auto search = static_cast<NearestSearch>(state.range(2));
  const int knots = static_cast<int>(state.range(3));
  Curve c = MakeCurve(shape, knots);
  if (!c.spline || !c.spline->isCalculated) {
    state.SkipWithError("the curve cannot be calculated");
    return;
  }
  splParObj& s = *c.spline;
  const auto pointers = MakePointers(s, c, kind);
  DerivRec d;
  double t = 0;
  s.NearestPoint(pointers[0].first, pointers[0].second, t, d, search);
  std::vector<double> micros;
  micros.reserve(1 << 16);
  std::size_t q = 0;
  for (auto _ : state) {
    const auto& [x, y] = pointers[q++ % pointers.size()];
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(s.NearestPoint(x, y, t, d, search));
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["knots"] = s.knotCount;
}

void NearestArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"shape", "pointers", "whole", "knots"});
  for (int shape : {kSpiral, kNoisySine, kNoisyBand}) {
    for (int kind : {kAlongTheCurve, kAtRandom}) {
      for (int knots : {2000, 20000, 200000}) {
        b->Args({shape, kind, static_cast<int>(NearestSearch::kIndexed), knots});
      }
      for (int knots : {2000, 200000}) {
        b->Args({shape, kind, static_cast<int>(NearestSearch::kWholeCurve), knots});
      }
    }
  }
}
BENCHMARK(BM_NearestPoint)->Apply(NearestArgs)->Unit(benchmark::kMicrosecond);
// The pointers of one list in the same order, 2,000 queries, for
// instruction counts (valgrind --tool=callgrind); the query before them
// builds the index.
BENCHMARK(BM_NearestPoint)
    ->ArgNames({"shape", "pointers", "whole", "knots"})
    ->ArgsProduct({{kSpiral, kNoisySine}, {kAlongTheCurve, kAtRandom}, {0}, {20000}})
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

// The host's set-up of a curve: Recalc, then SetGraph, without a query or
// with the first one (at the middle of the graph).  Ten runs each, so that
// an instruction count (valgrind --tool=callgrind) divides by ten.
void BM_SetUp(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  const int knots = static_cast<int>(state.range(1));
  const bool query = state.range(2) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    Curve c = MakeCurve(shape, knots, false);
    state.ResumeTiming();
    splParObj& s = *c.spline;
    s.Recalc();
    s.SetGraph(c.x, c.y);
    if (query) {
      double t = 0;
      DerivRec d;
      benchmark::DoNotOptimize(
          s.NearestPoint((c.x.minWld + c.x.maxWld) / 2, (c.y.minWld + c.y.maxWld) / 2, t, d));
    }
  }
}
BENCHMARK(BM_SetUp)
    ->ArgNames({"shape", "knots", "query"})
    ->ArgsProduct({{kSpiral}, {1000, 20000, 200000}, {0, 1}})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// Building the index of the curve in its graph ...
void BM_BuildIndex(benchmark::State& state) {
  Curve c = MakeCurve(kSpiral, static_cast<int>(state.range(0)));
  curvix::CurveIndex index;
  for (auto _ : state) benchmark::DoNotOptimize(c.spline->BuildIndex(index));
  state.counters["knots"] = c.spline->knotCount;
}
BENCHMARK(BM_BuildIndex)->Arg(2000)->Arg(200000)->Unit(benchmark::kMicrosecond);

// ... against evaluating the curve once at every knot.
void BM_EvaluateAtEveryKnot(benchmark::State& state) {
  Curve c = MakeCurve(kSpiral, static_cast<int>(state.range(0)));
  splParObj& s = *c.spline;
  for (auto _ : state) {
    double x = 0, y = 0, sum = 0;
    for (std::int32_t i = 0; i < s.lastKnot; ++i) {
      s.EvalAt(s.knotT[i], x, y);
      sum += x + y;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["knots"] = s.knotCount;
}
BENCHMARK(BM_EvaluateAtEveryKnot)->Arg(2000)->Arg(200000)->Unit(benchmark::kMicrosecond);

}  // namespace
