// Random evaluation cases from a fixed seed: smooth curves with noise
// (Gaussians, derivative lobes, waves, sines, linear trends, rising
// plateaus), random lengths and axes, random substances (windows past the
// curve ends, tiny tolerances, zero widths, every base-line type, manual
// flags and values including NaN) and random switches.  Case k is the same
// on every run and every machine: the robustness sweep and the output dump
// share it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ostrilo/interface/ostrilo.hpp"

namespace ostrilo::testing::random_cases {

inline const std::uint64_t kSeed = 0x05770110u;
inline const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Uniform numbers from the raw generator output (the standard
// distributions differ between libraries; these do not).
class Random {
 public:
  explicit Random(std::uint64_t seed) : gen_(seed) {}
  double Unit() { return static_cast<double>(gen_() >> 11) * 0x1p-53; }
  double Between(double a, double b) { return a + (b - a) * Unit(); }
  int Int(int a, int b) {  // a .. b inclusive
    return a + static_cast<int>(gen_() % static_cast<std::uint64_t>(b - a + 1));
  }
  bool Chance(double p) { return Unit() < p; }
  double Normal() {  // Box-Muller
    double u = Unit(), v = Unit();
    return std::sqrt(-2.0 * std::log(1.0 - u)) * std::cos(6.283185307179586 * v);
  }

 private:
  std::mt19937_64 gen_;
};

struct Case {
  int entry = 1;  // 0 .. 8: DoEval method; 9: DoSmooth
  int method = 1;
  std::vector<double> y, y2;
  bool nullY = false;
  double ustart = 0.0, uend = 0.0;
  std::vector<TSubstance> subs;
  std::vector<std::wstring> names;
  std::vector<std::vector<wchar_t*>> fused;
  std::wstring unknown = L"X";
  int preSmooth = 0, yAxisFlag = 0, debug = 0;
  std::string axis;  // kind of the axis, for the report
};

inline int RandomLength(Random& r) {
  switch (r.Int(0, 9)) {
    case 0:
      return r.Chance(0.5) ? r.Int(0, 1) : r.Int(4, 5);
    case 1:
    case 2:
      return r.Int(6, 12);
    case 3:
    case 4:
      return r.Int(13, 80);
    case 5:
    case 6:
    case 7:
      return r.Int(81, 600);
    default:
      return r.Int(1000, 3000);
  }
}

inline std::vector<double> RandomCurve(Random& r, int n, int method, std::vector<double>& at) {
  std::vector<double> y(n, 0.0);
  if (n == 0) return y;
  double offset = r.Between(-2, 2), slope = r.Between(-3, 3) / n;
  double scale = std::pow(10.0, r.Between(-6, 3));
  double noise = r.Chance(0.2) ? 0.0 : scale * std::pow(10.0, r.Between(-4, -0.5));
  struct Term {
    int kind;
    double at, width, height;
  };
  std::vector<Term> terms;
  int count = r.Int(0, 6);
  for (int k = 0; k < count; ++k)
    terms.push_back(
        {r.Int(0, 4), r.Between(-0.1, 1.1) * n, r.Between(0.3, 0.2 * n + 1), r.Between(-0.3, 1.0)});
  for (const Term& t : terms) at.push_back(t.at + 1);
  bool plateaus = method == 7 && r.Chance(0.7);  // potential over time
  double level = r.Between(-1.2, -0.2);
  for (int i = 0; i < n; ++i) {
    double v = offset + slope * i;
    for (const Term& t : terms) {
      double u = (i - t.at) / t.width;
      switch (t.kind) {
        case 0:
          v += t.height * std::exp(-0.5 * u * u);
          break;  // peak
        case 1:
          v -= t.height * u * std::exp(-0.5 * u * u);
          break;  // derivative lobes
        case 2:
          v += t.height * 0.5 * (1.0 + std::erf(u));
          break;  // wave
        case 3:
          v += t.height * std::sin(u);
          break;  // oscillation
        default:
          v += t.height * (u > 0 ? u : 0.0);
          break;  // kink
      }
    }
    if (plateaus) {
      // mostly rising with flat stretches around the terms' positions
      double flat = 0.0;
      for (const Term& t : terms) flat += 0.5 * (1.0 + std::tanh((i - t.at) / (t.width + 1)));
      level += 1.0 / n * (terms.empty() ? 1.0 : 0.2 + 0.8 * std::fabs(std::sin(flat * 3.0)));
      v = level;
    }
    y[i] = scale * v + noise * r.Normal();
  }
  if (r.Chance(0.05)) y[r.Int(0, n - 1)] += scale * r.Between(5, 50);  // a spike
  if (r.Chance(0.04)) y.assign(n, offset);                             // flat
  if (r.Chance(0.02)) y[r.Int(0, n - 1)] = kNaN;
  return y;
}

// The axis: sets ustart and uend for n points and describes it.
inline void RandomAxis(Random& r, Case& c, int n) {
  double start = r.Between(-2.0, 1.0);
  double step = 0.0;
  switch (r.Int(0, 9)) {
    case 0:
    case 1:
    case 2:
    case 3:
      step = r.Between(0.001, 0.01);
      c.axis = "rising";
      break;
    case 4:
    case 5:
      step = -r.Between(0.001, 0.01);
      c.axis = "falling";
      break;
    case 6:
      step = 0.0;
      c.axis = "zero step";
      break;
    case 7:
      // densified, kept small enough for the sanitizers
      step = (r.Chance(0.5) ? 1 : -1) * r.Between(0.03, n > 200 ? 0.06 : 0.3);
      c.axis = "coarse step";
      break;
    case 8:
      step = (r.Chance(0.5) ? 1 : -1) * std::pow(10.0, r.Between(5, 300));
      c.axis = "huge step";
      break;
    default:
      step = (r.Chance(0.5) ? 1 : -1) * std::pow(10.0, r.Between(-12, -5));
      c.axis = "tiny step";
      break;
  }
  c.ustart = start;
  c.uend = start + step * (n > 1 ? n - 1 : 1);
  if (c.axis == "zero step") c.uend = start;
}

inline double RandomValue(Random& r, double lo, double hi) {
  if (r.Chance(0.05)) return kNaN;
  if (r.Chance(0.05)) return 0.0;
  return r.Between(lo, hi);
}

// A base-line type the method admits (1 .. 14, 15 .. 18 or 1, 2, 11 .. 14).
inline int AllowedType(Random& r, int method) {
  switch (method) {
    case 2:
    case 3:
      return r.Int(15, 18);
    case 5:
      return r.Int(1, 2);
    case 6:
      return r.Chance(0.5) ? r.Int(1, 2) : r.Int(11, 14);
    default:
      return r.Int(1, 14);
  }
}

// Substances, mostly around the curve's own features (`at`, one-based
// point positions) so that the evaluations go deep; now and then a type the
// method refuses.
inline void RandomSubstances(Random& r, Case& c, int n, const std::vector<double>& at) {
  int count = r.Int(0, 5);
  bool allowedOnly = r.Chance(0.85);
  double ustep = n > 1 ? (c.uend - c.ustart) / (n - 1) : 0.0;
  double range = 0.0;
  for (double v : c.y)
    if (std::isfinite(v)) range = std::max(range, std::fabs(v));
  double lo = std::min(c.ustart, c.uend), hi = std::max(c.ustart, c.uend);
  double span = hi - lo;
  if (!(span > 0) || !std::isfinite(span)) span = 0.5;
  c.names.resize(count);
  c.fused.resize(count);
  c.subs.resize(count);
  for (int k = 0; k < count; ++k) {
    c.names[k] = L"S" + std::to_wstring(k);
    TSubstance& s = c.subs[k];
    s = TSubstance{};
    s.name = r.Chance(0.05) ? nullptr : c.names[k].data();
    double centre = lo + r.Between(-0.3, 1.3) * span;  // windows past the ends too
    if (!at.empty() && r.Chance(0.6))
      centre = c.ustart + (at[r.Int(0, int(at.size()) - 1)] - 1) * ustep;
    if (c.method == 3 || r.Chance(0.15)) centre = r.Chance(0.5) ? c.ustart : c.uend;
    s.Umid = r.Chance(0.03) ? kNaN : centre;
    switch (r.Int(0, 4)) {
      case 0:
        s.Tol = 1e-12;
        break;  // tiny
      case 1:
        s.Tol = 0.0;
        break;
      case 2:
        s.Tol = r.Between(0.0, 2.0) * span;
        break;
      default:
        s.Tol = r.Between(0.005, 0.2) * span;
    }
    if (c.method == 3 && r.Chance(0.5))
      s.Tol = r.Chance(0.5) ? c.uend : c.ustart;  // an end potential
    s.WMin = r.Chance(0.3) ? 0.0 : r.Between(0.0, 0.05) * span;
    s.WMax = r.Chance(0.2) ? 0.0 : s.WMin + r.Between(0.0, 0.5) * span;
    s.Ithr = r.Chance(0.3) ? 0.0 : RandomValue(r, -0.1, 0.5) * range;
    s.baseLineType =
        allowedOnly ? AllowedType(r, c.method) : (r.Chance(0.2) ? r.Int(-3, 40) : r.Int(0, 18));
    s.forceSingleBaseLine = r.Int(0, 1);
    s.manualStart = RandomValue(r, lo - 0.2 * span, hi + 0.2 * span);
    s.manualEnd = RandomValue(r, lo - 0.2 * span, hi + 0.2 * span);
    s.manualSlope1 = RandomValue(r, -5, 5);
    s.manualSlope2 = RandomValue(r, -5, 5);
    s.startSet = r.Int(0, 1);
    s.endSet = r.Int(0, 1);
    s.slope1Set = r.Int(0, 1);
    s.slope2Set = r.Int(0, 1);
  }
  // Fused ions name other substances of the case (or unknown ones).
  for (int k = 0; k < count; ++k) {
    if (!r.Chance(0.15)) continue;
    std::vector<wchar_t*>& list = c.fused[k];
    int fused = r.Int(1, 2);
    for (int j = 0; j < fused; ++j) {
      int other = r.Int(0, count);
      list.push_back(other < count ? c.names[other].data() : c.unknown.data());
    }
    c.subs[k].fusedIons = list.data();
    c.subs[k].nFusedIons = fused;
  }
}

// Pre-smoothing, the y-axis flag and the debug word.
inline void RandomSwitches(Random& r, Case& c) {
  switch (r.Int(0, 5)) {
    case 0:
      c.preSmooth = 0;
      break;
    case 1:
      c.preSmooth = r.Int(-3, 0);
      break;
    case 2:
      c.preSmooth = r.Int(1, 12);
      break;
    case 3:
      c.preSmooth = r.Int(1, 3) | (r.Int(1, 4) << 16);
      break;
    case 4:
      c.preSmooth = r.Int(20, 70000);
      break;
    default:
      c.preSmooth = r.Int(1, 5);
  }
  c.yAxisFlag = r.Chance(0.5) ? 0 : r.Int(1, 7);
  c.debug = r.Chance(0.5) ? 0 : (r.Chance(0.5) ? -1 : r.Int(1, 0x7fffffff));
}

// Built in place: the substances point into the case's own texts.
inline void MakeCase(int index, Case& c) {
  Random r(kSeed + static_cast<std::uint64_t>(index) * 7919u);
  c.entry = index % 10;
  c.method = c.entry == 9 ? (r.Chance(0.1) ? r.Int(0, 8) : r.Int(1, 7)) : c.entry;
  if (c.method == 0 && r.Chance(0.5)) c.method = 8;
  int n = RandomLength(r);
  std::vector<double> at;
  c.y = RandomCurve(r, n, c.method, at);
  c.nullY = n == 0 && r.Chance(0.5);
  RandomAxis(r, c, n);
  RandomSubstances(r, c, n, at);
  if (c.method == 3 || r.Chance(0.1)) {
    // sweep boundaries as axis distances from the start, sometimes junk
    int m = r.Int(0, 4);
    double length = std::fabs(c.uend - c.ustart);
    for (int k = 0; k < m; ++k)
      c.y2.push_back(r.Chance(0.1) ? RandomValue(r, -1e9, 1e9) : r.Between(-0.1, 1.1) * length);
  }
  RandomSwitches(r, c);
}

// A family of its own, drawn from another seed (the cases above keep their
// draws): method 3 through DoEval or DoSmooth with many sweep boundaries in
// any order (as drawn, descending, ascending with some out of place, or
// repeated), some of them junk, and pre-smoothing on.
inline const std::uint64_t kBoundarySeed = 0x0b0c05a1u;

inline void MakeBoundaryCase(int index, Case& c) {
  Random r(kBoundarySeed + static_cast<std::uint64_t>(index) * 7919u);
  c.entry = index % 2 == 0 ? 3 : 9;
  c.method = 3;
  int n = RandomLength(r);
  std::vector<double> at;
  c.y = RandomCurve(r, n, c.method, at);
  RandomAxis(r, c, n);
  RandomSubstances(r, c, n, at);
  // (an axis beyond the double range still gives boundaries that compare)
  const double length = std::min(std::fabs(c.uend - c.ustart), std::numeric_limits<double>::max());
  const int count = r.Int(10, 3000);
  for (int k = 0; k < count; ++k) c.y2.push_back(r.Between(-0.1, 1.1) * length);
  switch (r.Int(0, 3)) {
    case 0:
      break;  // in the order drawn
    case 1:
      std::sort(c.y2.begin(), c.y2.end(), std::greater<double>());
      break;
    case 2:
      std::sort(c.y2.begin(), c.y2.end());
      for (int k = r.Int(1, 20); k > 0; --k)
        std::swap(c.y2[r.Int(0, count - 1)], c.y2[r.Int(0, count - 1)]);
      break;
    default:
      for (int k = 0; k < count; ++k) c.y2[k] = c.y2[r.Int(0, std::min(k, 9))];  // ten values
  }
  for (int k = r.Int(0, 10); k > 0; --k)
    c.y2.insert(c.y2.begin() + r.Int(0, count - 1), RandomValue(r, -1e9, 1e9));
  RandomSwitches(r, c);
  if (c.preSmooth <= 0) c.preSmooth = r.Int(1, 12);
}

}  // namespace ostrilo::testing::random_cases
