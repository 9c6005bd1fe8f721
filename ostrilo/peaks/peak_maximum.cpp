#include "ostrilo/peaks/peak_maximum.hpp"

#include <cmath>
#include <cstring>

#include "ostrilo/core/base_line_value.hpp"
#include "ostrilo/core/debug_bits.hpp"
#include "ostrilo/core/domain_numbers.hpp"
#include "ostrilo/core/int_conversion.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo/peaks/quad_fit.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {

namespace {

// Whether one of the 8 values from `from` lies beyond `best` in the plain
// comparison (greater for a maximum, smaller for a minimum; NaN never does).
template <bool Larger>
bool AnyBeyond(const double* from, double best) {
  typedef double Lanes __attribute__((vector_size(2 * sizeof(double))));
  typedef long long Mask __attribute__((vector_size(2 * sizeof(long long))));
  Mask any{};
  for (int pair = 0; pair < 4; ++pair) {
    Lanes v;
    std::memcpy(&v, from + 2 * pair, sizeof v);
    if constexpr (Larger)
      any |= v > best;
    else
      any |= v < best;
  }
  return (any[0] | any[1]) != 0;
}

// Whether each of the 8 values from `from` lies tolerantly beyond the one
// before it, the first beyond `start` (from[-1] is read, then replaced by
// start): then each of them in turn replaces the running extreme.
template <bool Larger>
__attribute__((always_inline)) inline bool Climbs(const double* from, double start) {
  Lanes2 before, now;
  std::memcpy(&before, from - 1, sizeof before);
  before[0] = start;
  std::memcpy(&now, from, sizeof now);
  Mask2 all = Larger ? Greater(now, before) : Smaller(now, before);
#pragma GCC unroll 4
  for (int pair = 1; pair < 4; ++pair) {
    std::memcpy(&before, from + 2 * pair - 1, sizeof before);
    std::memcpy(&now, from + 2 * pair, sizeof now);
    all &= Larger ? Greater(now, before) : Smaller(now, before);
  }
  return LaneBits(all) == 0x3;
}

// The first position (from 1) of the extreme among `count` values: better
// is the tolerant comparison, which holds only where the plain one of
// `Larger` does.  Blocks of 8 values none of which passes the running
// extreme in the plain comparison cannot replace it and are passed over;
// blocks that climb all the way (see Climbs) end with their last value.
// The running extreme's value is held beside its position, so that no
// comparison waits for a read at a position just chosen.
template <bool Larger, class Better>
int ExtremePosition(const double* values, int count, Better better) {
  if (count == 0) return 0;
  int best = 0;
  double bestValue = values[0];
  int k = 1;
  for (; k + 8 <= count; k += 8) {
    if (!AnyBeyond<Larger>(values + k, bestValue)) continue;
    if (Climbs<Larger>(values + k, bestValue)) {
      best = k + 7;
      bestValue = values[best];
      continue;
    }
    for (int j = k; j < k + 8; ++j) {
      const double v = values[j];
      if (better(v, bestValue)) {
        best = j;
        bestValue = v;
      }
    }
  }
  for (; k < count; ++k) {
    const double v = values[k];
    if (better(v, bestValue)) {
      best = k;
      bestValue = v;
    }
  }
  return best + 1;
}

template <bool Larger, class Better>
int ExtremePosition(const Curve& values, Better better) {
  if (!values.IsPresent()) return 0;
  return ExtremePosition<Larger>(values.Values().data(), values.Count(), better);
}

}  // namespace

int MaxPosition(const Curve& values) {
  return ExtremePosition<true>(values, [](double a, double b) { return Greater(a, b); });
}

int MinPosition(const Curve& values) {
  return ExtremePosition<false>(values, [](double a, double b) { return Smaller(a, b); });
}

int MaxPosition(const double* values, int count) {
  return ExtremePosition<true>(values, count, [](double a, double b) { return Greater(a, b); });
}

int MinPosition(const double* values, int count) {
  return ExtremePosition<false>(values, count, [](double a, double b) { return Smaller(a, b); });
}

PointRange BaseLineRange(const BaseLine& line, int HWFIL, int n) {
  PointRange r{CeilToInt(line.startX), FloorToInt(line.endX)};
  if (r.first < HWFIL) r.first = HWFIL;
  if (r.last > n - HWFIL) r.last = n - HWFIL + 1;
  // Never beyond the curve, whatever the half width.
  if (r.first < 1) r.first = 1;
  if (r.last > n) r.last = n;
  return r;
}

void CorrectPeakMax(const int& HWFIL, const Curve& y, const PeakList& peaks, int debug,
                    PeakList& out, MessageList& messages, DebugList& debugLines) {
  out = PeakList();
  bool dbg = (debug & kCorrectPeakMaxBit) != 0;
  if (dbg) {
    debugLines.Add(L"CorrectPeakMax In: ");
    DumpPeakList(debugLines, peaks);
  }
  int n = y.Count();
  int count = peaks.Count();
  for (int i = 1; i <= count; ++i) {
    Result c = peaks[i];
    if (IsSpecialType(c.baseLineType)) {
      out.AppendTo(std::move(c));
      continue;
    }
    PointRange r = BaseLineRange(c.baseLine, HWFIL, n);
    if (dbg)
      debugLines.AddFormatted(L"CorrectPeakMax: {x1,x2}= %s", {double(r.first), double(r.last)});
    if (!r.Empty()) {
      Curve base = BaseVectorOf(c.baseLine);
      Curve::Sequence heights(static_cast<size_t>(r.last - r.first + 1));
      PointListCursor cursor(base);
      // The range lies on the curve (1 .. n): plain reads.
      const double* v = y.Values().data();
      for (int x = r.first; x <= r.last; ++x)
        heights[static_cast<size_t>(x - r.first)] = v[x - 1] - cursor.ValueAt(x);
      Curve h(std::move(heights));
      int d = MaxPosition(h);
      if (d != 1 && r.first + d - 1 != r.last) {
        double t = d, v = h[d];
        if (d > 2 && d < h.Count() - 1) FitQuadTop(d, h, t, v, messages);
        c.maxPeakX = r.first - 1 + t;
        c.maxPeakY = PointListValue(base, c.maxPeakX) + v;
        if (dbg)
          debugLines.AddFormatted(L"Max changed from: peakxc, peakyc, peakmax-x, peakmax-y = %s",
                                  {double(c.peakXCoarse), c.peakYCoarse, c.maxPeakX, c.maxPeakY});
      }
    }
    out.AppendTo(std::move(c));
  }
}

}  // namespace ostrilo
