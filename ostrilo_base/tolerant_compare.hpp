// The tolerant comparisons of OstriloBase as inline functions (the rule is
// described in ostrilo_base.hpp), with its sign and rounding.  OstriloBase's
// exported comparisons, Sign and Round are these functions; the engine's
// innermost loops use them directly, which spares a call per point and gives
// the same answers by construction.
#pragma once

#include <array>
#include <cfloat>
#include <climits>
#include <cmath>

namespace ostrilo_base {

inline constexpr int kTabulatedDigits = 64;

// 10^-d for the digit counts in use, computed once at load time.
inline const std::array<double, kTabulatedDigits> kTolerances = [] {
  std::array<double, kTabulatedDigits> t{};
  for (int d = 0; d < kTabulatedDigits; ++d) t[d] = std::pow(10.0, -d);
  return t;
}();

inline double Tolerance(int digits) {
  return digits < kTabulatedDigits ? kTolerances[digits] : std::pow(10.0, -digits);
}

// Equal when identical, or both finite and apart by at most 10^-digits of
// the larger magnitude (digits > 0).  A NaN is equal to nothing.
inline bool TolerantEqual(double a, double b, int digits) {
  if (a == b) return true;
  if (digits <= 0) return false;
  double fa = std::fabs(a), fb = std::fabs(b);
  // Fails for NaN and infinities as well.
  if (!(fa <= DBL_MAX) || !(fb <= DBL_MAX)) return false;
  double scale = fa < fb ? fb : fa;
  return std::fabs(a - b) <= Tolerance(digits) * scale;
}

// A NaN makes every ordering false, and TolerantEqual false: no separate
// NaN test is needed.
inline bool TolerantSmaller(double a, double b, int digits) {
  return a < b && !TolerantEqual(a, b, digits);
}
inline bool TolerantGreater(double a, double b, int digits) {
  return a > b && !TolerantEqual(a, b, digits);
}
inline bool TolerantSmallerOrEqual(double a, double b, int digits) {
  return a < b || TolerantEqual(a, b, digits);
}
inline bool TolerantGreaterOrEqual(double a, double b, int digits) {
  return a > b || TolerantEqual(a, b, digits);
}

// Max(a, b) of OstriloBase: b when a < b, else a.
inline double Larger(double a, double b) { return a < b ? b : a; }

// Sign(x, digits) of OstriloBase: +1 or -1 beyond the tolerance around 0,
// else 0 (NaN included).
inline int TolerantSign(double x, int digits) {
  if (TolerantGreater(x, 0.0, digits)) return 1;
  if (TolerantSmaller(x, 0.0, digits)) return -1;
  return 0;
}

// Round(x) of OstriloBase: the nearest integer, exact halves away from zero;
// NaN gives 0, values beyond the int range INT_MIN or INT_MAX.
inline int RoundHalfAway(double x) {
  if (std::isnan(x)) return 0;
  double r = std::round(x);
  if (r >= 2147483647.0) return INT_MAX;
  if (r <= -2147483648.0) return INT_MIN;
  return static_cast<int>(r);
}

}  // namespace ostrilo_base
