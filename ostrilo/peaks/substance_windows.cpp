#include "ostrilo/peaks/substance_windows.hpp"

namespace ostrilo {

namespace {

// The window of one substance; fused ions and flags are copied as they are.
void ToPointUnits(Substance& w, const int& HWFIL, int n, double ustart, double ustep) {
  w.Umid = (w.Umid - ustart) / ustep + 1;
  w.Tol = w.Tol / ustep;
  w.WMin = w.WMin / ustep;
  w.WMax = w.WMax / ustep;
  if (w.startSet != 0) {
    w.manualStart = (w.manualStart - ustart) / ustep + 1;
    if (HWFIL > w.manualStart) w.manualStart = HWFIL;
  }
  if (w.endSet != 0) {
    w.manualEnd = (w.manualEnd - ustart) / ustep + 1;
    if (n - HWFIL < w.manualEnd) w.manualEnd = n - HWFIL;
  }
  if (w.slope1Set != 0) w.manualSlope1 *= ustep;
  if (w.slope2Set != 0) w.manualSlope2 *= ustep;
}

// False when a fused ion of `s` is missing from the list (no message) or has
// another base-line type (message 20003).
bool FusedIonsAgree(const Substance& s, const SubstanceList& substances, MessageList& messages,
                    DebugList& debugLines) {
  for (const std::wstring& ion : s.fusedIons) {
    int j = GetSubsProp(debugLines, substances, ion);
    if (j == -1) return false;
    if (substances[j].baseLineType != s.baseLineType) {
      messages.Add(kMsgFusedIonBaseType);
      return false;
    }
  }
  return true;
}

}  // namespace

void GetSubSpecs(const int& HWFIL, const SubstanceList& substances, int n, int debug,
                 SubstanceList& windows, MessageList& messages, DebugList& debugLines,
                 double ustart, double ustep) {
  bool trace = (debug & kDebugGetSubSpecs) != 0;
  if (trace) {
    debugLines.Add(L"GetSubSpecs in");
    DumpSubstanceList(debugLines, substances);
    debugLines.AddFormatted(L"ustart,ustep,len = %s", {ustart, ustep, static_cast<double>(n)});
  }
  SubstanceList working = substances;
  int count = working.Count();
  bool passed = true;
  for (int i = 1; i <= count && passed; ++i) {
    ToPointUnits(working[i], HWFIL, n, ustart, ustep);
    passed = FusedIonsAgree(working[i], substances, messages, debugLines);
  }
  if (passed) windows = std::move(working);
  if (trace) {
    debugLines.Add(L"GetSubSpecs out");
    // An absent window list (a failed fused-ion check) has nothing to dump.
    if (windows.IsPresent()) DumpSubstanceList(debugLines, windows);
  }
}

}  // namespace ostrilo
