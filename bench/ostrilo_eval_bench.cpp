// DoEval, method 1, through the exported C interface: three Gaussian peaks
// (sigma 12 points) on a linear background with a little noise, sampled at a
// step of 4 mV (no densifying), each expected by a substance with the
// automatic tangent base (type 1).  The peaks sit at a quarter, a half and
// three quarters of the curve, so the work per peak stays the same and the
// curve length alone grows.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "ostrilo/interface/ostrilo.hpp"

namespace {

const double kStart = -1.0;  // V
const double kStep = 0.004;  // V per point
const double kSigma = 12.0;  // points

struct Scan {
  std::vector<double> y;
  std::vector<double> centres;  // one-based point positions
  double uend = 0.0;
};

Scan MakeScan(int n) {
  Scan s;
  s.centres = {0.25 * n + 0.3, 0.5 * n - 0.4, 0.75 * n + 0.1};
  const double heights[] = {1.0, 0.7, 1.3};
  std::mt19937 gen(4711);
  std::normal_distribution<double> noise(0.0, 0.002);
  s.y.resize(n);
  for (int i = 1; i <= n; ++i) {
    double v = 0.4 + 0.003 * i * (1000.0 / n);  // the same rise over any length
    for (int k = 0; k < 3; ++k) {
      double u = (i - s.centres[k]) / kSigma;
      v += heights[k] * std::exp(-0.5 * u * u);
    }
    s.y[i - 1] = v + noise(gen);
  }
  s.uend = kStart + (n - 1) * kStep;
  return s;
}

TSubstance Expected(wchar_t* name, double centre) {
  TSubstance t{};
  t.name = name;
  t.Umid = kStart + (centre - 1) * kStep;
  t.Tol = 10 * kStep;
  t.WMin = 2 * kStep;
  t.WMax = 20 * kSigma * kStep;
  t.Ithr = 0.1;
  t.baseLineType = 1;
  return t;
}

void BM_DoEvalMethod1(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Scan s = MakeScan(n);
  wchar_t cd[] = L"Cd", pb[] = L"Pb", cu[] = L"Cu";
  TSubstance subs[] = {Expected(cd, s.centres[0]), Expected(pb, s.centres[1]),
                       Expected(cu, s.centres[2])};
  int found = 0;
  for (auto _ : state) {
    DoEvalResult* r = DoEval(1, s.y.data(), n, kStart, s.uend, subs, 3, nullptr, 0, 0, 0, 0);
    found = r != nullptr ? r->GetOutputsNumber() : -1;
    benchmark::DoNotOptimize(found);
    FreeDoEvalResult(&r);
  }
  state.counters["peaks"] = found;  // 3 when every substance is found
  state.SetComplexityN(n);
}
BENCHMARK(BM_DoEvalMethod1)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
