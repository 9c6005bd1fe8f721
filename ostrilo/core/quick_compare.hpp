// The tolerant comparisons of OstriloBase in the engine's inner loops, with
// the cases decided by the plain ordering answered without the call: a value
// is tolerantly smaller only where it is smaller, and tolerantly smaller or
// equal wherever it is smaller.  The answers are those of OstriloBase's
// functions in every case (NaN included: every ordering of a NaN is false,
// and the call decides the rest).
#pragma once

#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {

inline bool QuickIsSmaller(double a, double b, int digits) {
  return a < b && IsSmaller(a, b, digits) != 0;
}

inline bool QuickIsGreater(double a, double b, int digits) {
  return a > b && IsGreater(a, b, digits) != 0;
}

inline bool QuickIsSmallerOrEqual(double a, double b, int digits) {
  return a < b || IsSmallerOrEqual(a, b, digits) != 0;
}

// OstriloBase's Max(a, b), which is a < b ? b : a, inline.
inline double QuickMax(double a, double b) { return a < b ? b : a; }

}  // namespace ostrilo
