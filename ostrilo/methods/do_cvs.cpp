/*
 * Finds peaks with the DoVA pipeline, then measures each against its own horizontal base. DoCVS
 * despikes and smooths the curve, gives each substance in a working copy a horizontal rear base
 * type, feeds the smoothed curve to DoVA and drops its outputs. RebaseHorizontally reads each
 * peak's received type, rebases the peak on the pipeline's smoothed curve and answers the peaks
 * that have no base. DoCVS removes those peaks and rebuilds the outputs.
 */
#include "ostrilo/methods/do_cvs.hpp"

#include <algorithm>
#include <cmath>

#include "ostrilo/core/base_line_value.hpp"
#include "ostrilo/core/debug_bits.hpp"
#include "ostrilo/core/domain_numbers.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo/methods/do_va.hpp"
#include "ostrilo/methods/driver_steps.hpp"
#include "ostrilo/methods/output_records.hpp"
#include "ostrilo/peaks/peak_values.hpp"
#include "ostrilo/smoothing/smooth.hpp"
#include "ostrilo/smoothing/spike_elim.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {
namespace {

// The automatic base: the end descends to the first point after which the
// curve no longer falls; the start is where the curve first rises through
// the level.  False when it never does before the end.
bool AutomaticBase(Result& p, const Curve& c, int type, bool own, DebugList& debugLines,
                   double& level) {
  int n = c.Count();
  // The end position is cut to 1..n before rounding, and the rounded index is cut again, so d is
  // always a valid index.
  int d = std::clamp(Round(std::clamp(p.baseLine.endX, 1.0, double(n))), 1, n);
  while (d < n && Greater(c[d], c[d + 1])) ++d;
  // For example, endX 10.4 with c[10]=5, c[11]=4 and c[12]=4.5: d steps to 11 and stops, so endX
  // becomes 11 and the level becomes 4.
  p.baseLine.endX = d;
  level = type == base_type::kAutomatic0 ? 0.0 : c[d];
  // The start is the first i below d where the curve goes from at or under the level to at or over
  // it.
  int i = 1;
  while (i < d && !(SmallerOrEqual(c[i], level) && SmallerOrEqual(level, c[i + 1]))) ++i;
  if (i >= d) return false;
  // Interpolates inside the crossing: c[i]=1, c[i+1]=3 and level 2 give i + 0.5. A flat step takes
  // the midpoint, which avoids dividing by zero.
  p.baseLine.startX = Equal(c[i + 1], c[i]) ? i + 0.5 : i + (level - c[i]) / (c[i + 1] - c[i]);
  if (own) {
    debugLines.Add(L"new base=");
    debugLines.AddFormatted(L"{xa,xe,y} = {%s}", {p.baseLine.startX, p.baseLine.endX, level});
  }
  return true;
}

// The manual base over the substance's window, cut at both ends of the
// curve.  False when the window is empty there.
bool ManualBase(Result& p, const Curve& c, const Substance& s, int type, const Axis& axis,
                double& level) {
  double n = c.Count();
  double start = axis.Position(s.manualStart), end = axis.Position(s.manualEnd);
  if (!std::isfinite(start) || !std::isfinite(end)) return false;
  start = std::clamp(start, 1.0, n);
  end = std::clamp(end, 1.0, n);
  if (!(start < end)) return false;
  p.baseLine.startX = start;
  p.baseLine.endX = end;
  level = type == base_type::kManual0 ? 0.0 : CurveValueAt(c, end);
  return true;
}

}  // namespace

void SetHorizontalBase(BaseLine& line, double level) {
  // With no points, a pair is made. Other points keep their x. With a single point, front and back
  // are the same point, which ends at endX.
  if (line.points.empty()) line.points.resize(2);
  line.points.front().x = line.startX;
  line.points.back().x = line.endX;
  for (TFunctionPoint& point : line.points) point.y = level;
}

PositionList RebaseHorizontally(PeakList& P, const Curve& c, const SubstanceList& received,
                                const SubstanceList& working, double ustart, double ustep,
                                int debug, DebugList& debugLines) {
  bool own = (debug & kDebugDoCVS) != 0;
  Axis axis{ustart, ustep};
  PositionList removal;
  for (int w = 1; w <= P.Count(); ++w) {
    Result& p = P[w];
    int i = SubstanceIndex(working, p.substanceName);
    if (i == 0) continue;
    // The type comes from the received list because DoCVS overwrote the working types with rear
    // ones. A peak whose name is not in working is left untouched.
    int type = received[i].baseLineType;
    p.baseLineType = type;
    double level = 0.0;
    bool based = IsAutomaticSweepType(type) ? AutomaticBase(p, c, type, own, debugLines, level)
                                            : ManualBase(p, c, working[i], type, axis, level);
    if (!based) {
      removal.AppendTo(w);
      continue;
    }
    SetHorizontalBase(p.baseLine, level);
    p.peakArea = PeakArea(p, c);
    p.peakHeight = p.maxPeakY - BaseLineValue(p.baseLine, p.maxPeakX);
  }
  return removal;
}

void DoCVS(const DriverCall& call) {
  bool own = (call.debug & kDebugDoCVS) != 0;
  SubstanceList working = call.substances;
  if (own) {
    call.debugLines.AddFormatted(L"ustart,ustep= %s", {call.ustart, call.ustep});
    DumpSubstanceList(call.debugLines, call.substances);
  }
  Curve despiked = Curve::Absent();
  SpikeElim(call.curve, 1, call.debug, call.spikes, call.debugLines, despiked);
  Curve s = Curve::Absent(), derivative = Curve::Absent();
  Smooth(call.eval, despiked, call.debug, s, derivative, call.messages, call.debugLines,
         call.ustep);
  // Only sweep types are accepted; the first other type ends the method with message
  // kMsgDoCVSBaseType.
  for (Substance& w : working.Values()) {
    if (IsAutomaticSweepType(w.baseLineType)) {
      w.baseLineType = base_type::kHorizontalRearAuto;
    } else if (IsManualSweepType(w.baseLineType)) {
      w.baseLineType = base_type::kHorizontalRearManual;
    } else {
      call.messages.Add(kMsgDoCVSBaseType);
      return;
    }
  }
  // Too few points for the smoothing filter: message 20017 is the answer.
  if (!s.IsPresent()) return;
  PeakList P = PeakList::Absent();
  PositionList pipelineSpikes = PositionList::Absent();
  // The already smoothed s is the pipeline's input, so call.smoothed receives the pipeline's own
  // smoothing of s.
  DoVA(PipelineCall(call, s, working, call.ustart, call.ustep,
                    {P, call.outputs, call.smoothed, pipelineSpikes}));
  // These outputs were made against the rear bases, so they are dropped and rebuilt after
  // rebasing.
  call.outputs = OutputList::Absent();
  if (pipelineSpikes.IsPresent() && call.spikes.IsPresent()) call.spikes.Join(pipelineSpikes);
  if (!P.IsPresent() || !call.smoothed.IsPresent()) return;
  if (own) {
    call.debugLines.Add(L"DoVA Out:");
    DumpPeakList(call.debugLines, P);
  }
  PositionList removal = RebaseHorizontally(P, call.smoothed, call.substances, working, call.ustart,
                                            call.ustep, call.debug, call.debugLines);
  call.peaks = WithoutPositions(P, removal);
  MakeOutputs(call.peaks, call.outputs, call.ustart, call.ustep);
}

}  // namespace ostrilo
