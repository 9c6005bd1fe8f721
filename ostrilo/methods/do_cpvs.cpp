#include "ostrilo/methods/do_cpvs.hpp"

#include <algorithm>
#include <cmath>

#include "ostrilo/core/debug_bits.hpp"
#include "ostrilo/core/domain_numbers.hpp"
#include "ostrilo/core/int_conversion.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo/methods/output_records.hpp"
#include "ostrilo/peaks/peak_values.hpp"
#include "ostrilo/smoothing/preprocess.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {
namespace {

// The window of an automatic type: from one point after the start to the
// minimum that follows the window's largest value; the base at that minimum
// (type 15) or at 0 (type 17).  False when the window holds no point after
// its start.
bool AutomaticWindow(int type, const Curve& s, double& start, double& end, double& level) {
  int n = s.Count();
  int i0 = Round(start) + 1;
  if (i0 > n) return false;
  int last = Round(end) - 1;
  double candidate = s[i0];
  int imax = i0;
  for (int i = i0 + 1; i <= last; ++i) {
    if (Greater(s[i], candidate)) {
      candidate = s[i];
      imax = i;
    }
  }
  int g = imax;
  for (int i = imax + 1; i <= last; ++i) {
    if (Smaller(s[i], candidate)) {
      candidate = s[i];
      g = i;
    }
  }
  end = g;
  start = start + 1;
  level = type == base_type::kAutomatic ? candidate : 0.0;
  return true;
}

// The manual window: the base at the curve value at the end (type 16) or
// at 0 (type 18).
double ManualLevel(int type, const Curve& s, double end) {
  if (type != base_type::kManual) return 0.0;
  const int fl = FloorToInt(end), ce = CeilToInt(end);
  return (end - fl) * (s[ce] - s[fl]) + s[fl];
}

}  // namespace

void DoCPVS1(int type, int debug, std::optional<Result>& result, double start, double end,
             MessageList& messages, DebugList& debugLines, const Curve& s) {
  bool own = (debug & kDebugDoCPVS1) != 0;
  int n = s.Count();
  if (own) debugLines.AddFormatted(L"DoCPVS1 in: start0,end0,# data=%s", {start, end, double(n)});
  if (!IsHorizontalSweepType(type)) {
    messages.Add(kMsgDoCPVS1BaseType);
    return;
  }
  // Only positions on the curve are read: a window reaching past either end
  // is cut there, and one that lies wholly outside becomes empty.
  if (n < 1 || !std::isfinite(start) || !std::isfinite(end)) return;
  start = std::clamp(start, 1.0, double(n));
  end = std::clamp(end, 1.0, double(n));
  double level = 0.0;
  if (IsAutomaticSweepType(type)) {
    if (!AutomaticWindow(type, s, start, end, level)) return;
  } else {
    level = ManualLevel(type, s, end);
  }
  if (own) debugLines.AddFormatted(L"start,end= %s", {start, end});
  // A window of one point, or a reversed one, has nothing to measure.
  int first = Round(start);
  if (first >= Round(end)) return;

  Result peak;
  peak.baseLine.startX = start;
  peak.baseLine.endX = end;
  peak.baseLine.points = {TFunctionPoint{start, level}, TFunctionPoint{end, level}};
  double area = PeakArea(peak, s);

  double candidate = s[first];
  int gmax = first;
  for (int v = first; v <= end; ++v) {
    if (Smaller(candidate, s[v])) {
      candidate = s[v];
      gmax = v;
    }
  }
  peak.substanceName = L"\"brightener\"";
  peak.baseLineType = type;
  peak.maxPeakX = gmax;
  peak.maxPeakY = s[gmax];
  peak.peakHeight = candidate - level;
  peak.peakArea = area;
  result = std::move(peak);
}

void DoCPVS(const DriverCall& call) {
  bool own = (call.debug & kDebugDoCPVS) != 0;
  PreprocessCPVS(call.eval, call.debug, call.preSmooth, call.curve, call.y2, call.smoothed,
                 call.spikes, call.messages, call.debugLines, call.ustep);
  call.peaks = PeakList();
  call.outputs = OutputList();
  auto position = [&](double u) { return (u - call.ustart) / call.ustep + 1; };
  for (const Substance& substance : call.substances.Values()) {
    double start = substance.Umid, end = substance.Tol;
    int type = substance.baseLineType;
    if (own) call.debugLines.AddFormatted(L"start,end,basetype = %s", {start, end, double(type)});
    if (type == base_type::kManual || type == base_type::kManual0) {
      start = substance.manualStart;
      end = substance.manualEnd;
    }
    std::optional<Result> result;
    DoCPVS1(type, call.debug, result, position(start), position(end), call.messages,
            call.debugLines, call.smoothed);
    if (!result) continue;
    result->substanceName = substance.name;
    Output output = MakeOutput(call.ustart, call.ustep, *result);
    output.diffFirstDeriv = 0.0;
    call.peaks.AppendTo(std::move(*result));
    call.outputs.AppendTo(std::move(output));
  }
  if (own) {
    call.debugLines.Add(L"DoCPVS: Out=\n");
    DumpPeakList(call.debugLines, call.peaks);
  }
}

void ReverseAutomaticWindows(SubstanceList& substances) {
  for (Substance& s : substances.Values()) {
    if (!IsAutomaticSweepType(s.baseLineType)) continue;
    s.Tol = -s.Tol;
    if (Greater(s.Umid, s.Tol)) std::swap(s.Umid, s.Tol);
  }
}

}  // namespace ostrilo
