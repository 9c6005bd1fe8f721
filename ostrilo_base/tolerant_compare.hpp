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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The comparisons above for two pairs at once, in the lanes of a vector
// register that every x86-64 processor has: a lane answers all bits set
// (true) or 0 (false), as the scalar function does for its pair.  For the
// loops that test runs of points side by side.
typedef double Lanes2 __attribute__((vector_size(2 * sizeof(double))));
typedef long long Mask2 __attribute__((vector_size(2 * sizeof(long long))));

namespace lanes_detail {
// |x| in every lane: the sign bit cleared, as fabs does.
__attribute__((always_inline)) inline Lanes2 Magnitude(const Lanes2& x) {
  constexpr long long kAllButSign = 0x7fffffffffffffffLL;
  return reinterpret_cast<Lanes2>(reinterpret_cast<Mask2>(x) & kAllButSign);
}
}  // namespace lanes_detail

// Bit i set where lane i answers true (the lanes' sign bits, in one
// instruction where the processor has it).
__attribute__((always_inline)) inline unsigned LaneBits(const Mask2& m) {
#if defined(__SSE2__)
  return static_cast<unsigned>(_mm_movemask_pd(reinterpret_cast<__m128d>(m)));
#else
  return static_cast<unsigned>((m[0] & 1) | (m[1] & 2));
#endif
}

__attribute__((always_inline)) inline Mask2 TolerantEqual(const Lanes2& a, const Lanes2& b,
                                                          int digits) {
  const Mask2 same = a == b;
  if (digits <= 0) return same;
  const Lanes2 fa = lanes_detail::Magnitude(a), fb = lanes_detail::Magnitude(b);
  // The larger magnitude is finite exactly when both are, except where b
  // is NaN (then scale is fa), and there a - b is NaN and fails the test.
  const Lanes2 scale = fa < fb ? fb : fa;
  return same |
         ((scale <= DBL_MAX) & (lanes_detail::Magnitude(a - b) <= Tolerance(digits) * scale));
}
// Where the plain comparison fails in both lanes (or, for the or-equal
// forms, holds in both) the tolerance is not needed.
__attribute__((always_inline)) inline Mask2 TolerantSmaller(const Lanes2& a, const Lanes2& b,
                                                            int digits) {
  const Mask2 plain = a < b;
  if (LaneBits(plain) == 0) return plain;
  return plain & ~TolerantEqual(a, b, digits);
}
__attribute__((always_inline)) inline Mask2 TolerantGreater(const Lanes2& a, const Lanes2& b,
                                                            int digits) {
  const Mask2 plain = a > b;
  if (LaneBits(plain) == 0) return plain;
  return plain & ~TolerantEqual(a, b, digits);
}
// Whether `above` exceeds `below` in both lanes by more than 10^-digits of
// |above| + |below| (digits > 0): then they are not equal, as that sum
// rounds to at least the larger magnitude.  Fails for infinities and NaN.
__attribute__((always_inline)) inline bool ClearlyAbove(const Lanes2& above, const Lanes2& below,
                                                        int digits) {
  const Lanes2 sum = lanes_detail::Magnitude(above) + lanes_detail::Magnitude(below);
  return LaneBits(above - below > Tolerance(digits) * sum) == 0x3;
}

__attribute__((always_inline)) inline Mask2 TolerantSmallerOrEqual(const Lanes2& a, const Lanes2& b,
                                                                   int digits) {
  const Mask2 plain = a < b;
  const unsigned bits = LaneBits(plain);
  if (bits == 0x3) return plain;
  if (bits == 0 && digits > 0 && ClearlyAbove(a, b, digits)) return plain;
  return plain | TolerantEqual(a, b, digits);
}

__attribute__((always_inline)) inline Mask2 TolerantGreaterOrEqual(const Lanes2& a, const Lanes2& b,
                                                                   int digits) {
  const Mask2 plain = a > b;
  const unsigned bits = LaneBits(plain);
  if (bits == 0x3) return plain;
  if (bits == 0 && digits > 0 && ClearlyAbove(b, a, digits)) return plain;
  return plain | TolerantEqual(a, b, digits);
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
