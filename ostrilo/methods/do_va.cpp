/*
 * Runs the peak pipeline. DoVA checks the step, preprocesses the curve into a smoothed curve and
 * its derivative, builds the substance windows and calls EvaluatePeaks. EvaluatePeaks chains
 * detection, refinement, base lines, maximum correction, output values and checks. When the checks
 * name substances to exclude, DoVA reports them and evaluates once more without those windows and
 * without collecting exclusions. It then builds outputs from the final peaks.
 */
#include "ostrilo/methods/do_va.hpp"

#include "ostrilo/baseline/base_line.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo/methods/output_records.hpp"
#include "ostrilo/peaks/detection.hpp"
#include "ostrilo/peaks/peak_checks.hpp"
#include "ostrilo/peaks/peak_maximum.hpp"
#include "ostrilo/peaks/peak_values.hpp"
#include "ostrilo/peaks/refinement.hpp"
#include "ostrilo/peaks/substance_windows.hpp"
#include "ostrilo/smoothing/preprocess.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {

void EvaluatePeaks(COstrilo& eval, const Curve& y, const Curve& d, const SubstanceList& windows,
                   PeakList& peaks, NameList* exclusions, MessageList& messages, double ustep,
                   int debug, DebugList& debugLines) {
  bool dbg = debug > 0;
  auto dump = [&](const wchar_t* title, const PeakList& list) {
    if (!dbg) return;
    debugLines.Add(title);
    DumpPeakList(debugLines, list);
  };
  auto say = [&](const wchar_t* line) {
    if (dbg) debugLines.Add(line);
  };
  // One filter half-width from eval serves every stage.
  const int& hw = eval.HWFIL;
  say(L"Next: Detection");
  PeakList p1 = PeakList::Absent();
  // Detection works on the derivative alone; the later stages also use the curve y.
  Detection(hw, d, windows, debug, debugLines, p1);
  dump(L"Detection: Out = ", p1);
  say(L"Next: Refine");
  PeakList p2 = PeakList::Absent();
  RefineP(hw, y, d, p1, debug, p2, messages, debugLines);
  // Each stage's input is reset to absent once the next stage has consumed it, so only the current
  // intermediate list is kept.
  p1 = PeakList::Absent();
  dump(L"RefineP: Out = ", p2);
  PeakList p3 = PeakList::Absent();
  BLine(hw, y, d, p2, windows, debug, p3, messages, debugLines, ustep);
  p2 = PeakList::Absent();
  dump(L"BLine: Out = ", p3);
  say(L"Next: CorrectPeakMax");
  PeakList p4 = PeakList::Absent();
  CorrectPeakMax(hw, y, p3, debug, p4, messages, debugLines);
  p3 = PeakList::Absent();
  dump(L"CorrectPeakMax: Out = ", p4);
  say(L"Next: GetOutValues");
  PeakList p5 = PeakList::Absent();
  GetOutValues(y, d, p4, p5);
  p4 = PeakList::Absent();
  say(L"Next: CheckPeaks");
  // This is the only stage that writes peaks and receives exclusions; DoVA reads the names from
  // exclusions afterwards.
  CheckPeaks(peaks, exclusions, p5, windows, debug, messages, debugLines);
  dump(L"CheckPeaks: Out = ", peaks);
}

void DoVA(const DriverCall& call) {
  NameList exclusions;
  // A zero or negative step stops everything before preprocessing.
  if (SmallerOrEqual(call.ustep, 0)) {
    call.messages.Add(kMsgStepNotPositive);
    return;
  }
  bool dbg = call.debug > 0;
  if (dbg) call.debugLines.AddFormatted(L"DoVA In: ustart, ustep = %s", {call.ustart, call.ustep});
  Curve derivative = Curve::Absent();
  Preprocess(call.eval, call.debug, 1, call.preSmooth, 1, call.curve, call.smoothed, derivative,
             call.spikes, call.messages, call.debugLines, call.ustep);
  // Too few points for the smoothing filter: message 20017 is the answer.
  if (!derivative.IsPresent()) return;
  if (dbg) call.debugLines.AddFormatted(L"HWFIL= %s", {double(call.eval.HWFIL)});
  SubstanceList windows = SubstanceList::Absent();
  GetSubSpecs(call.eval.HWFIL, call.substances, call.curve.Count(), call.debug, windows,
              call.messages, call.debugLines, call.ustart, call.ustep);
  // A failed fused-ion check (message 20003, or a name not in the list)
  // leaves no window list: nothing to evaluate.
  if (!windows.IsPresent()) return;
  if (dbg) DumpSubstanceList(call.debugLines, windows);
  // The smoothed curve, not the measured one, is the y of every stage.
  EvaluatePeaks(call.eval, call.smoothed, derivative, windows, call.peaks, &exclusions,
                call.messages, call.ustep, call.debug, call.debugLines);
  if (exclusions.Count() > 0) {
    call.messages.Add(kMsgSubstancesExcluded, {JoinTexts(exclusions, WideString(L"; ")).Str()});
    SubstanceList remaining = WithoutNames(windows, exclusions);
    // peaks is cleared because the second pass fills it anew. Passing nullptr means the retry runs
    // only once.
    call.peaks = PeakList::Absent();
    EvaluatePeaks(call.eval, call.smoothed, derivative, remaining, call.peaks, nullptr,
                  call.messages, call.ustep, call.debug, call.debugLines);
  }
  MakeOutputs(call.peaks, call.outputs, call.ustart, call.ustep);
}

}  // namespace ostrilo
