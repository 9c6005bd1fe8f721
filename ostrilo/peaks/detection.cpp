#include "ostrilo/peaks/detection.hpp"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ostrilo/core/debug_bits.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo/peaks/substance_windows.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {

namespace {

bool Fits(const Substance& w, double umid, double uwidth, double ithr) {
  return GreaterOrEqual(umid, w.Umid - w.Tol) && SmallerOrEqual(umid, w.Tol + w.Umid) &&
         GreaterOrEqual(uwidth, w.WMin * 0.5) && SmallerOrEqual(uwidth, w.WMax + w.WMax) &&
         GreaterOrEqual(ithr, w.Ithr * 0.6);
}

double CentreDistance(const Result& p, double expected) {
  return std::fabs((p.inflexionXRearCoarse + p.inflexionXFrontCoarse) * 0.5 - expected);
}

// Enters a recognised candidate: a new substance is appended, a known one is
// replaced only by an interval strictly nearer to its window's position.
void Merge(const Result& c, const SubstanceList& windows, DebugList& debugLines, PeakList& peaks) {
  int count = peaks.Count();
  int j = 0;
  for (int k = 1; k <= count && j == 0; ++k)
    if (SameName(peaks[k].substanceName, c.substanceName)) j = k;
  if (j == 0) {
    peaks.AppendTo(c);
  } else {
    int k = GetSubsProp(debugLines, windows, c.substanceName);
    if (k == -1) return;  // no window of the name: the known peak stays
    const Substance& w = windows[k];
    if (!Smaller(CentreDistance(c, w.Umid), CentreDistance(peaks[j], w.Umid))) return;
    peaks[j] = c;
  }
  peaks.Sort([](const Result& lhs, const Result& rhs) { return Smaller(lhs, rhs); });
}

}  // namespace

void Recognition(const SubstanceList& windows, const Curve& d, int jdf, int jdr, int debug,
                 DebugList& debugLines, PeakList& candidates) {
  if (candidates.IsPresent())
    candidates.Values().clear();  // the caller's list is reused for every interval
  else
    candidates = PeakList();
  int diff = jdr - jdf;
  if (diff < 3) return;
  double umid = (jdf + jdr) * 0.5;
  double uwidth = diff * 2.8;
  double ithr = std::fabs(d[jdf] - d[jdr]) * 0.41 * diff;
  if (debug & kRecognitionBit)
    debugLines.AddFormatted(L"Recognition: {umid,uwidth,ithr,jdf,jdr}=%s",
                            {umid, uwidth, ithr, double(jdf), double(jdr)});
  int best = 0;
  int count = windows.Count();
  for (int w = 1; w <= count; ++w) {
    const Substance& window = windows[w];
    if (!Fits(window, umid, uwidth, ithr)) continue;
    if (best == 0 || Smaller(std::fabs(umid - window.Umid), std::fabs(umid - windows[best].Umid)))
      best = w;
  }
  if (best == 0) return;
  Result peak;
  peak.baseLineType = 0;  // every field but the three below is zero
  peak.substanceName = windows[best].name;
  peak.inflexionXFrontCoarse = jdf;
  peak.inflexionXRearCoarse = jdr;
  candidates.AppendTo(std::move(peak));
}

namespace {

// Offers the interval jdf .. jdr to Recognition and enters what it names.
void OfferInterval(int jdf, int jdr, const Curve& d, const SubstanceList& windows, int debug,
                   DebugList& debugLines, PeakList& candidates, PeakList& peaks) {
  Recognition(windows, d, jdf, jdr, debug, debugLines, candidates);
  if (debug & kDetectionBit)
    debugLines.AddFormatted(candidates.Count() > 0 ? L"Detection: peak interval, recognized=%s Yes"
                                                   : L"Detection: peak interval, recognized=%s No",
                            {double(jdf), double(jdr)});
  if (candidates.Count() > 0) Merge(candidates[1], windows, debugLines, peaks);
}

// The intervals between a maximum and the next minimum of the derivative,
// reached through `at` (one-based positions), each offered to Recognition.
template <class At>
void Scan(At at, int hw, int n, const Curve& d, const SubstanceList& windows, int debug,
          DebugList& debugLines, PeakList& peaks) {
  bool prev = SmallerOrEqual(at(hw), at(hw + 1));
  int jdf = hw + 1, jdr = hw + 1;
  PeakList candidates;
  for (int i = hw + 2; i <= n - hw; ++i) {
    bool cur = SmallerOrEqual(at(i), at(i + 1));
    if (prev && !cur) jdf = i;
    if (!prev && cur) jdr = i;
    if (jdf < jdr) {
      OfferInterval(jdf, jdr, d, windows, debug, debugLines, candidates, peaks);
      jdf = jdr = 0;
    }
    prev = cur;
  }
}

// The rises of d as bits: bit j (of word j / 64) is SmallerOrEqual(d[from +
// j], d[from + j + 1]) for from + j in from .. to (1 <= from, to < n),
// computed two points at a time without a branch (on a noisy derivative the
// answer changes from point to point unpredictably).  Each lane does the
// comparisons of the tolerant rule at the standard digit count with the same
// IEEE operations, so every bit is SmallerOrEqual's answer.  v: the values
// from position 1.
std::vector<std::uint64_t> RiseBits(const double* v, int from, int to) {
  const int count = to - from + 1;
  std::vector<std::uint64_t> bits(static_cast<size_t>(count) / 64 + 1, 0);
  const double* a = v + (from - 1);  // a[j]: d[from + j]
#if defined(__SSE2__)
  typedef double Lanes __attribute__((vector_size(2 * sizeof(double))));
  typedef long long Mask __attribute__((vector_size(2 * sizeof(long long))));
  const double tolerance = ostrilo_base::Tolerance(kStandardDigits);
  const Mask absolute = Mask{} + 0x7fffffffffffffffLL;
#endif
  for (size_t word = 0; word < bits.size(); ++word) {
    const int begin = static_cast<int>(word * 64);
    const int end = std::min(count, begin + 64);
    std::uint64_t value = 0;
    int j = begin;
#if defined(__SSE2__)
    for (; j + 2 <= end; j += 2) {
      Lanes x, y;
      std::memcpy(&x, a + j, sizeof x);      // d[from + j], d[from + j + 1]
      std::memcpy(&y, a + j + 1, sizeof y);  // their right neighbours
      Lanes fx = (Lanes)((Mask)x & absolute), fy = (Lanes)((Mask)y & absolute);
      Lanes scale = fx < fy ? fy : fx;
      Lanes gap = (Lanes)((Mask)(x - y) & absolute);
      Mask near = (fx <= DBL_MAX) & (fy <= DBL_MAX) & (gap <= tolerance * scale);
      Mask rise = (x < y) | (x == y) | near;
      value |= static_cast<std::uint64_t>(_mm_movemask_pd((__m128d)rise)) << (j - begin);
    }
#endif
    for (; j < end; ++j)
      if (SmallerOrEqual(a[j], a[j + 1])) value |= std::uint64_t{1} << (j - begin);
    bits[word] = value;
  }
  return bits;
}

// Scan over the plain values v (positions hw .. n - hw + 1 on the curve):
// the same intervals as Scan, found from the rise bits.  Between two
// changes of the rise nothing happens, so only the changes are visited.
void ScanRises(const double* v, int hw, int n, const Curve& d, const SubstanceList& windows,
               int debug, DebugList& debugLines, PeakList& peaks) {
  // Bit j: the rise at point hw + j, for the points hw .. n - hw.
  const int first = 2, last = n - 2 * hw;
  std::vector<std::uint64_t> rises = RiseBits(v, hw, n - hw);
  auto rise = [&rises](int j) { return (rises[static_cast<size_t>(j) / 64] >> (j % 64)) & 1; };
  // The first point scanned (hw + 2) compares with the rise at hw (the rise
  // at hw + 1 is never looked at): bit 1 takes the rise at hw.
  rises[0] = (rises[0] & ~std::uint64_t{2}) | (rise(0) << 1);
  int jdf = hw + 1, jdr = hw + 1;
  PeakList candidates;
  for (size_t w = 0; w <= static_cast<size_t>(last) / 64; ++w) {
    // Bit j: the rise at j differs from the rise at j - 1.
    std::uint64_t before = (rises[w] << 1) | (w > 0 ? rises[w - 1] >> 63 : 0);
    std::uint64_t changes = rises[w] ^ before;
    const int base = static_cast<int>(w * 64);
    if (first > base) changes &= ~std::uint64_t{0} << (first - base);
    if (last - base < 63) changes &= ~(~std::uint64_t{0} << (last - base + 1));
    while (changes != 0) {
      const int j = base + std::countr_zero(changes);
      changes &= changes - 1;
      if (rise(j) != 0)
        jdr = hw + j;  // a fall ends: the rear of an interval
      else
        jdf = hw + j;  // a rise ends: the front of an interval
      if (jdf < jdr) {
        OfferInterval(jdf, jdr, d, windows, debug, debugLines, candidates, peaks);
        jdf = jdr = 0;
      }
    }
  }
}

}  // namespace

void Detection(const int& HWFIL, const Curve& d, const SubstanceList& windows, int debug,
               DebugList& debugLines, PeakList& peaks) {
  peaks = PeakList();
  int n = d.Count();
  if (debug & kDetectionBit) {
    if (windows.Count() == 0) {
      debugLines.Add(L"Detection: thresh 1.peak: empty substance list.");
    } else {
      const Substance& w = windows[1];
      debugLines.AddFormatted(
          L"Detection: thresh 1.peak: {umin,umax,widthmin,widthmax,heightmin} = %s",
          {w.Umid - w.Tol, w.Tol + w.Umid, w.WMin, w.WMax, w.Ithr});
    }
  }
  int hw = HWFIL;
  if (hw + 2 > n - hw) return;
  if (hw >= 1) {
    // Every position the scan reaches lies in 1 .. n: plain access.
    ScanRises(d.Values().data(), hw, n, d, windows, debug, debugLines, peaks);
  } else {
    Scan([&d](int k) { return d[k]; }, hw, n, d, windows, debug, debugLines, peaks);
  }
}

}  // namespace ostrilo
