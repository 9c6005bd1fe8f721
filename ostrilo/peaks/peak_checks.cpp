/*
 * Filters the peaks against their substance windows and reports what does not fit. Each peak is
 * looked up by name: one without a window is dropped with no message, one inside every limit is
 * copied out, and any other is reported. A rejected peak may also add its name to the exclusions.
 * Kept neighbours and windows are then checked once more.
 */
#include "ostrilo/peaks/peak_checks.hpp"

#include "ostrilo/core/debug_bits.hpp"
#include "ostrilo/core/record_helpers.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo/peaks/substance_windows.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {

namespace {

bool HasFusedIon(const Substance& window, const std::wstring& name) {
  for (const std::wstring& ion : window.fusedIons)
    if (SameName(ion, name)) return true;
  return false;
}

bool HasPeakNamed(const PeakList& peaks, const std::wstring& name) {
  for (const Result& p : peaks.Values())
    if (SameName(p.substanceName, name)) return true;
  return false;
}

}  // namespace

void CheckPeaks(PeakList& out, NameList* exclusions, const PeakList& peaks,
                const SubstanceList& windows, int debug, MessageList& messages,
                DebugList& debugLines) {
  out = PeakList();
  if (debug & kCheckPeaksBit) {
    debugLines.Add(L"CheckPeaks In: ");
    DumpPeakList(debugLines, peaks);
  }
  int count = peaks.Count();
  for (int i = 1; i <= count; ++i) {
    const Result& p = peaks[i];
    int j = GetSubsProp(debugLines, windows, p.substanceName);
    if (j == -1) continue;  // no window of the name: nothing to check it against
    const Substance& w = windows[j];
    double width = p.baseLine.endX - p.baseLine.startX;
    double height = p.peakHeight;
    // For example, Umid 100 and Tol 2 accept maxima from 98 to 102, with both ends included.
    double lo = w.Umid - w.Tol, hi = w.Umid + w.Tol;
    bool accepted = SmallerOrEqual(w.WMin, width) && SmallerOrEqual(width, w.WMax) &&
                    SmallerOrEqual(w.Ithr, height) && SmallerOrEqual(lo, p.maxPeakX) &&
                    SmallerOrEqual(p.maxPeakX, hi);
    if (accepted) {
      out.AppendTo(p);
      continue;
    }
    messages.Add(kMsgPeakRejected,
                 {p.substanceName, IntParameter(p.peakXCoarse), DoubleParameter(w.WMin),
                  DoubleParameter(width), DoubleParameter(w.WMax), DoubleParameter(w.Ithr),
                  DoubleParameter(height), DoubleParameter(lo), DoubleParameter(p.maxPeakX),
                  DoubleParameter(hi)});
    // Only a rejected peak with a negative mode on either foot (split from or fused with a
    // neighbour) adds its name, and only when a list was passed.
    if ((p.limitModeFront < 0 || p.limitModeRear < 0) && exclusions != nullptr)
      exclusions->AppendTo(p.substanceName);
  }
  int kept = out.Count();
  for (int k = 1; k < kept; ++k) {
    int j = GetSubsProp(debugLines, windows, out[k].substanceName);
    if (j == -1) continue;
    const Substance& w = windows[j];
    // Only adjacent kept peaks are paired, and only when the first one's window names the second
    // as a fused ion.
    if (HasFusedIon(w, out[k + 1].substanceName) &&
        !CompareBaseLines(out[k + 1].baseLine, out[k].baseLine))
      messages.Add(kMsgFusedBaseDiffers, {out[k].substanceName, out[k + 1].substanceName});
  }
  // This matches against the kept peaks, so a window whose only peak was rejected is reported here
  // too.
  for (const Substance& w : windows.Values())
    if (!HasPeakNamed(out, w.name)) messages.Add(kMsgNoPeakForWindow, {w.name});
}

}  // namespace ostrilo
