// DoEval, method 1, through the exported C interface: three Gaussian peaks
// (sigma 12 points) on a linear background with a little noise, sampled at a
// step of 4 mV (no densifying), each expected by a substance with the
// automatic tangent base (type 1).  The peaks sit at a quarter, a half and
// three quarters of the curve, so the work per peak stays the same and the
// curve length alone grows.  The iterations take turns over eight scans with
// different noise: a real evaluation never sees the same noise twice, and a
// processor's branch predictor can learn the branches of one short curve
// that is evaluated again and again.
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

Scan MakeScan(int n, unsigned seed) {
  Scan s;
  s.centres = {0.25 * n + 0.3, 0.5 * n - 0.4, 0.75 * n + 0.1};
  const double heights[] = {1.0, 0.7, 1.3};
  std::mt19937 gen(seed);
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
  std::vector<Scan> scans;
  for (unsigned seed = 0; seed < 8; ++seed) scans.push_back(MakeScan(n, 4711 + seed));
  const Scan& s = scans.front();  // the same axis and peaks for all of them
  wchar_t cd[] = L"Cd", pb[] = L"Pb", cu[] = L"Cu";
  TSubstance subs[] = {Expected(cd, s.centres[0]), Expected(pb, s.centres[1]),
                       Expected(cu, s.centres[2])};
  int found = 3;
  size_t turn = 0;
  for (auto _ : state) {
    const Scan& scan = scans[turn++ % scans.size()];
    DoEvalResult* r = DoEval(1, scan.y.data(), n, kStart, s.uend, subs, 3, nullptr, 0, 0, 0, 0);
    int peaks = r != nullptr ? r->GetOutputsNumber() : -1;
    benchmark::DoNotOptimize(peaks);
    if (peaks < found) found = peaks;
    FreeDoEvalResult(&r);
  }
  state.counters["peaks"] = found;  // 3 when every substance is found in every scan
  state.SetComplexityN(n);
}
BENCHMARK(BM_DoEvalMethod1)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
