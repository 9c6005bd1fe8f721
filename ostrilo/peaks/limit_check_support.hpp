// Small helpers shared by the three limit-point passes and the bell-shape
// test: the debug bit, reads of a curve that never wrap around its end,
// positions kept in a range where a few steps of arithmetic cannot overflow,
// and the local extremes of a curve.
#pragma once

#include <algorithm>

#include "ostrilo/core/debug_bits.hpp"
#include "ostrilo/core/engine_records.hpp"
#include "ostrilo/core/one_based_array.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo/peaks/layer.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo::limit_check {

inline bool DebugOn(int debug) { return (debug & kDebugBit) != 0; }

// y[k] for a point of the curve.  A position below 1 throws the container's
// one-based text instead of counting from the end, so a walk that leaves the
// curve on its left never reads the other end; a position beyond the end
// throws the container's own text.
inline double At(const Curve& y, int k) {
  if (k < 1 && y.IsPresent()) throw array_text::kNotOneBased;
  return y[k];
}

// Positions far outside every curve are held at +-kFarPosition: reading
// there throws as before, and the few steps added to them cannot overflow.
inline constexpr int kFarPosition = 1 << 29;

inline int Position(int k) { return std::clamp(k, -kFarPosition, kFarPosition); }
// Round(x) as a position (NaN gives 0, as Round does).
inline int Position(double x) { return Position(Round(x)); }

// a[j] lies strictly below (IsLocalMinimum) or above (IsLocalMaximum) both
// neighbours, tolerant at 15 digits.
inline bool IsLocalMinimum(const Curve& a, int j) {
  return Greater(At(a, j - 1), At(a, j)) && Smaller(At(a, j), At(a, j + 1));
}
inline bool IsLocalMaximum(const Curve& a, int j) {
  return Smaller(At(a, j - 1), At(a, j)) && Greater(At(a, j), At(a, j + 1));
}

}  // namespace ostrilo::limit_check
