// Small helpers shared by the three limit-point passes and the bell-shape
// test: the debug bit, reads of a curve that never wrap around its end,
// positions kept in a range where a few steps of arithmetic cannot overflow,
// and the local extremes of a curve.
#pragma once

#include <algorithm>
#include <cstring>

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
  if (y.IsPresent()) {
    const Curve::Sequence& v = y.Values();
    // A point of the curve: read it without the index conversion.
    if (k >= 1 && static_cast<size_t>(k) <= v.size()) return v[static_cast<size_t>(k - 1)];
    if (k < 1) throw array_text::kNotOneBased;
  }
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

// Walks from x by `step` (+1 or -1) while x lies short of `bound` and the
// pair of points at x (x, x + 1 going up, x - 1, x going down) rises
// (Rising: SmallerOrEqual of the lower point and the higher one) or falls
// (GreaterOrEqual); answers where the walk stops.  Runs of four positions on
// the curve are tested side by side with the same comparisons; elsewhere the
// points are read one by one, so a walk that leaves the curve fails where it
// does.
template <bool Rising>
inline int Walk(const Curve& y, int x, double bound, int step) {
  constexpr int kRun = 4;
  auto within = [&](long long k) { return step > 0 ? k < bound : k > bound; };
  auto holds = [&](int k) {
    const int low = step > 0 ? k : k - 1;
    return Rising ? SmallerOrEqual(At(y, low), At(y, low + 1))
                  : GreaterOrEqual(At(y, low), At(y, low + 1));
  };
  const long long n = y.IsPresent() ? y.Count() : 0;
  const double* v = n > 0 ? y.Values().data() : nullptr;  // v[k - 1]: y[k]
  while (within(x)) {
    const long long end = static_cast<long long>(x) + (kRun - 1) * step;
    // The points the run reads: first .. first + kRun.
    const long long first = step > 0 ? x : end - 1;
    if (within(end) && first >= 1 && first + kRun <= n) {
      unsigned fails = 0;
      for (int pair = 0; pair < kRun / 2; ++pair) {
        Lanes2 lower, higher;
        std::memcpy(&lower, v + (first - 1) + 2 * pair, sizeof lower);
        std::memcpy(&higher, v + first + 2 * pair, sizeof higher);
        const Mask2 hold = Rising ? SmallerOrEqual(lower, higher) : GreaterOrEqual(lower, higher);
        fails |= (LaneBits(hold) ^ 0x3u) << (2 * pair);
      }
      if (fails == 0) {
        x = static_cast<int>(end) + step;
        continue;
      }
      // Lane i holds the position `first + i` going up, `first + 1 + i`
      // going down; the walk stops at the first failing one in its order.
      return step > 0 ? static_cast<int>(first) + __builtin_ctz(fails)
                      : static_cast<int>(first) + 1 + (31 - __builtin_clz(fails));
    }
    if (!holds(x)) return x;
    x += step;
  }
  return x;
}

}  // namespace ostrilo::limit_check
