// The engine's tolerant comparisons: OstriloBase's rule (see
// ostrilo_base.hpp) through its inline forms, which give the exported
// functions' answers by construction without a call through the library
// boundary.  Most comparisons of the engine use the standard digit count.
#pragma once

#include "ostrilo_base/tolerant_compare.hpp"

namespace ostrilo {

// The digit count of the engine's comparisons unless a step names another.
inline constexpr int kStandardDigits = 15;
// No tolerance: the comparisons are plain ones (a NaN still equals nothing).
inline constexpr int kExactDigits = -1;

inline bool Smaller(double a, double b, int digits = kStandardDigits) {
  return ostrilo_base::TolerantSmaller(a, b, digits);
}
inline bool Greater(double a, double b, int digits = kStandardDigits) {
  return ostrilo_base::TolerantGreater(a, b, digits);
}
inline bool SmallerOrEqual(double a, double b, int digits = kStandardDigits) {
  return ostrilo_base::TolerantSmallerOrEqual(a, b, digits);
}
inline bool GreaterOrEqual(double a, double b, int digits = kStandardDigits) {
  return ostrilo_base::TolerantGreaterOrEqual(a, b, digits);
}
inline bool Equal(double a, double b, int digits = kStandardDigits) {
  return ostrilo_base::TolerantEqual(a, b, digits);
}

// The lane forms: two pairs at once.
using ostrilo_base::LaneBits;
using ostrilo_base::Lanes2;
using ostrilo_base::Mask2;
inline Mask2 Smaller(const Lanes2& a, const Lanes2& b, int digits = kStandardDigits) {
  return ostrilo_base::TolerantSmaller(a, b, digits);
}
inline Mask2 Greater(const Lanes2& a, const Lanes2& b, int digits = kStandardDigits) {
  return ostrilo_base::TolerantGreater(a, b, digits);
}
inline Mask2 SmallerOrEqual(const Lanes2& a, const Lanes2& b, int digits = kStandardDigits) {
  return ostrilo_base::TolerantSmallerOrEqual(a, b, digits);
}
inline Mask2 GreaterOrEqual(const Lanes2& a, const Lanes2& b, int digits = kStandardDigits) {
  return ostrilo_base::TolerantGreaterOrEqual(a, b, digits);
}

// OstriloBase's Sign and Round likewise, for the loops that call them per
// point.
inline int Sign(double x, int digits) { return ostrilo_base::TolerantSign(x, digits); }
inline int Round(double x) { return ostrilo_base::RoundHalfAway(x); }

}  // namespace ostrilo
