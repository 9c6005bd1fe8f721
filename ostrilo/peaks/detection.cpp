#include "ostrilo/peaks/detection.hpp"

#include <cmath>

#include "ostrilo/core/debug_bits.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo/peaks/substance_windows.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {

namespace {

bool Fits(const Substance& w, double umid, double uwidth, double ithr) {
  return GreaterOrEqual(umid, w.Umid - w.Tol) &&
         SmallerOrEqual(umid, w.Tol + w.Umid) &&
         GreaterOrEqual(uwidth, w.WMin * 0.5) &&
         SmallerOrEqual(uwidth, w.WMax + w.WMax) &&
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
    if (best == 0 ||
        Smaller(std::fabs(umid - window.Umid), std::fabs(umid - windows[best].Umid)))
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
      Recognition(windows, d, jdf, jdr, debug, debugLines, candidates);
      if (debug & kDetectionBit)
        debugLines.AddFormatted(candidates.Count() > 0
                                    ? L"Detection: peak interval, recognized=%s Yes"
                                    : L"Detection: peak interval, recognized=%s No",
                                {double(jdf), double(jdr)});
      if (candidates.Count() > 0) Merge(candidates[1], windows, debugLines, peaks);
      jdf = jdr = 0;
    }
    prev = cur;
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
    const double* v = d.Values().data();
    Scan([v](int k) { return v[k - 1]; }, hw, n, d, windows, debug, debugLines, peaks);
  } else {
    Scan([&d](int k) { return d[k]; }, hw, n, d, windows, debug, debugLines, peaks);
  }
}

}  // namespace ostrilo
