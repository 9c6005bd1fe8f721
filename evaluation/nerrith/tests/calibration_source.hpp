// Reproducible calibrations for the tests and the table writer: a portable
// random source, and calibrations of every mode without a blank standard,
// hostile ones among them (negative, zero and tiny standards, spans of
// many decades, concentrations near the ends of the float range), with a
// digest of each answer.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "evaluation/nerrith/mathext.hpp"
#include "evaluation/nerrith/nerrith_fit.hpp"
#include "evaluation/nerrith/tests/frozen_table.hpp"

namespace nerrith::frozen {

// splitmix64: the same numbers on every platform.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  double Uniform() { return (Next() >> 11) * 0x1p-53; }
  double Between(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
  double LogBetween(double lo, double hi) { return lo * std::pow(hi / lo, Uniform()); }
  int Int(int lo, int hi) { return lo + int(Next() % uint64_t(hi - lo + 1)); }
  double Gauss() {
    double u1 = (Next() >> 11) * 0x1p-53 + 0x1p-54, u2 = Uniform();
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
  }
  template <class T, std::size_t N>
  T Pick(const T (&values)[N]) {
    return values[Next() % N];
  }

 private:
  uint64_t state_;
};

// The seed of the calibrations without a blank standard.
inline constexpr uint64_t kWithoutBlankSeed = 20261218;

// A calibration of mode 0 to 4 with 3 to 12 points and no blank standard.
// The concentrations follow the model with a random term and noise, then
// some are made hostile.
inline State CalibrationWithoutBlank(Random& r) {
  const double slopes[] = {59.16, -59.16, 29.58, -29.58, 51.0, -42.0, 0.8};
  const double noises[] = {0.0, 0.05, 0.5, 2.0};
  const double startFactors[] = {0.7, 1.0, 1.3};
  State s{};
  s.mode = r.Int(0, 4);
  int n = r.Int(3, 12);
  s.n = static_cast<uint16_t>(n);
  double slope = r.Pick(slopes), e0 = r.Between(-300, 300), sigma = r.Pick(noises);
  // Concentrations around 1 times a scale from 1e-30 to 1e30, now and then
  // beyond; standards over up to twelve decades.
  double scale = r.Uniform() < 0.7 ? r.LogBetween(1e-8, 1e-1) : r.LogBetween(1e-36, 1e36);
  double span = r.Uniform() < 0.5 ? r.LogBetween(1.5, 1e3) : r.LogBetween(1e3, 1e12);
  double term = scale * r.LogBetween(1e-4, 10);
  double c[NERRITH_MAX_POINTS] = {}, v[NERRITH_MAX_POINTS] = {};
  v[0] = r.Between(10, 100);
  for (int i = 1; i < n; ++i) v[i] = v[0] * r.LogBetween(1e-3, 0.5) / n;
  for (int i = 0; i < n; ++i) c[i] = scale * std::pow(span, double(i) / (n - 1));
  if (s.mode != 0) {
    for (int i = 0; i < n; ++i) c[i] = (s.mode == 1 || s.mode == 3) ? c[n - 1] : c[0];
    if (s.mode == 3 || s.mode == 4) v[0] *= 4 * n;  // the ion is removed only in part
  }
  // Hostile standards: one negative, one zero in modes 1 to 4, one tiny.
  double hostile = r.Uniform();
  int k = r.Int(0, n - 1);
  if (hostile < 0.15)
    c[k] = -c[k] * r.LogBetween(1e-3, 10);
  else if (hostile < 0.25 && s.mode != 0)
    c[k] = 0;
  else if (hostile < 0.35)
    c[k] *= r.LogBetween(1e-30, 1e-8);
  double added = 0, sign = (s.mode == 3 || s.mode == 4) ? -1 : 1;
  for (int i = 0; i < n; ++i) {
    if (i > 0) added += v[i];
    double ci = s.mode == 0 ? c[i] + term
                : (s.mode == 1 || s.mode == 3)
                    ? (sign * c[1] * added + v[0] * term) / (v[0] + added)
                    : (sign * term * added + c[0] * v[0]) / (v[0] + added);
    double u = e0 + slope * std::log10(ci > 0 ? ci : scale * 1e-3) + sigma * r.Gauss();
    s.potential[i] = ToSingle(u);
    s.concentration[i] = ToSingle(c[i]);
    s.volume[i] = ToSingle(v[i]);
  }
  for (int i = 0; s.mode == 0 && i < n; ++i)  // a standard that underflowed is no blank
    if (s.concentration[i] == 0.0f) s.concentration[i] = ToSingle(scale);
  s.slope = s.mode == 0 ? 0.0 : slope * r.Pick(startFactors);
  return s;
}

// FNV-1a over the bits of an answer: equal digests are equal answers.
inline uint64_t Digest(const Answer& a) {
  uint64_t h = 0xcbf29ce484222325ull;
  auto add = [&h](const void* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      h ^= static_cast<const unsigned char*>(bytes)[i];
      h *= 0x100000001b3ull;
    }
  };
  add(&a.result, sizeof a.result);
  for (double v : {a.slope, a.e0, a.cblank, a.quality}) add(&v, sizeof v);
  add(&a.kept, sizeof a.kept);
  return h;
}

}  // namespace nerrith::frozen
