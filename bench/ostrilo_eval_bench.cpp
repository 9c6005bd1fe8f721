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

// The wide-peak family: a finely sampled curve from -1.2 to 0 V, where one
// peak spans hundreds or thousands of points.  Three Gaussians of sigma
// s, 1.2 s and 0.9 s points (heights 1, 0.7, 1.3) on a sloping background
// with a little noise, each expected by a substance of one base-line type
// (1 tangent, 3 and 5 curved, 7 special).  Arguments: curve length, sigma
// in points, base-line type.  The noise shrinks as the peaks widen: the
// smoothing filter spans at most 25 points, and on a rougher curve the flat
// top of a wide peak breaks into noise bumps that no substance accepts, so
// the base lines would not be built at all.  Sigma 200 is the finely sampled voltammogram
// (sigma 20-25 mV on 10,000 points); it is set beside the sigma-12 case
// above at the same length.
const double kWideStart = -1.2;  // V
const double kWideEnd = 0.0;     // V
const double kWideAt[] = {0.25, 0.5, 0.75};
const double kWideWidth[] = {1.0, 1.2, 0.9};
const double kWideHeight[] = {1.0, 0.7, 1.3};

// The noise (standard deviation) at a sigma: most scans then give all three
// peaks.
double WideNoise(double sigma) {
  if (sigma <= 100) return 2e-4;
  if (sigma <= 200) return 1e-4;
  if (sigma <= 500) return 1e-5;
  return 1e-6;
}

std::vector<double> MakeWideScan(int n, double sigma, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> noise(0.0, WideNoise(sigma));
  std::vector<double> y(n);
  for (int i = 0; i < n; ++i) {
    double v = 0.3 + 0.4 * i / n;
    for (int k = 0; k < 3; ++k) {
      double u = (i - kWideAt[k] * (n - 1)) / (sigma * kWideWidth[k]);
      v += kWideHeight[k] * std::exp(-0.5 * u * u);
    }
    y[i] = v + noise(gen);
  }
  return y;
}

TSubstance ExpectedWide(wchar_t* name, int k, int n, double sigma, int type) {
  const double step = (kWideEnd - kWideStart) / (n - 1);
  const double width = sigma * kWideWidth[k];
  TSubstance t{};
  t.name = name;
  t.Umid = kWideStart + kWideAt[k] * (n - 1) * step;
  t.Tol = 8 * step + 0.5 * width * step;
  t.WMin = 2 * step;
  t.WMax = 20 * width * step;
  t.Ithr = 0.02;
  t.baseLineType = type;
  return t;
}

void BM_DoEvalWidePeaks(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const double sigma = static_cast<double>(state.range(1));
  const int type = static_cast<int>(state.range(2));
  std::vector<std::vector<double>> scans;
  for (unsigned seed = 0; seed < 8; ++seed) scans.push_back(MakeWideScan(n, sigma, 815 + seed));
  wchar_t cd[] = L"Cd", pb[] = L"Pb", cu[] = L"Cu";
  TSubstance subs[] = {ExpectedWide(cd, 0, n, sigma, type), ExpectedWide(pb, 1, n, sigma, type),
                       ExpectedWide(cu, 2, n, sigma, type)};
  int found = 3;
  size_t turn = 0;
  for (auto _ : state) {
    const std::vector<double>& y = scans[turn++ % scans.size()];
    DoEvalResult* r = DoEval(1, y.data(), n, kWideStart, kWideEnd, subs, 3, nullptr, 0, 0, 0, 0);
    int peaks = r != nullptr ? r->GetOutputsNumber() : -1;
    benchmark::DoNotOptimize(peaks);
    if (peaks < found) found = peaks;
    FreeDoEvalResult(&r);
  }
  state.counters["peaks"] = found;  // the fewest peaks any scan gave
}
BENCHMARK(BM_DoEvalWidePeaks)
    ->ArgNames({"n", "sigma", "type"})
    ->ArgsProduct({{10000, 100000}, {100, 200, 500, 2000}, {1, 3, 5, 7}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
