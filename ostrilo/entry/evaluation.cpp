#include "ostrilo/entry/evaluation.hpp"

#include <cmath>
#include <string>

#include "ostrilo/core/domain_numbers.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo/entry/driver_frame.hpp"
#include "ostrilo/entry/method_dispatch.hpp"
#include "ostrilo/methods/do_cpvs.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {

namespace {

const wchar_t* TrueFalse(bool value, bool last) {
  if (last) return value ? L"True}" : L"False}";
  return value ? L"True," : L"False,";
}

}  // namespace

void DoEvalIn(int method, COstrilo& eval, const Curve& curve, double ustart, double uend,
              const SubstanceList& substances, int preSmooth, int yAxisFlag, int debug,
              const Curve& y2, EvalSlots& slots, MessageList& messages, DebugList& debugLines) {
  DoEvalIn(method, eval, curve, ustart, uend, substances, preSmooth, yAxisFlag, debug, y2, slots,
           messages, debugLines, StandardDrivers());
}

void DoEvalIn(int method, COstrilo& eval, const Curve& curve, double ustart, double uend,
              const SubstanceList& substances, int preSmooth, int yAxisFlag, int debug,
              const Curve& y2, EvalSlots& slots, MessageList& messages, DebugList& debugLines,
              const MethodDriverTable& drivers) {
  const int n = curve.Count();
  if (method < kDoVA || method > kDoPSA) {
    messages.Add(kMsgUnknownMethod, {IntParameter(method)});
    return;
  }
  if (debug > 0) DumpSubstanceList(debugLines, substances);
  if (n < 5) {
    messages.Add(kMsgTooFewPoints);
    return;
  }
  double ustep = uend / (n - 1) - ustart / (n - 1);
  const bool xrev = Smaller(ustep, 0.0);
  const bool yrev = (yAxisFlag & 1) == 0 ? xrev : !xrev;
  if (debug > 0) {
    debugLines.AddFormatted(L"DoEvalIn, ustart,ustep,uend=%s", {ustart, ustep, uend});
    debugLines.Add(std::wstring(L"x/y-axis reverse:{") + TrueFalse(xrev, false) +
                   TrueFalse(yrev, true));
  }

  // Densified steps stay below 0.03; k = 0: the caller's grid.
  const int k = DensifyFactor(method, ustep, n);
  // The drivers read the caller's curve itself unless it is densified or
  // negated, which needs a curve of its own.
  Curve own = k > 0 ? Densify(curve, k) : Curve::Absent();
  if (k > 0) ustep /= k;

  for (const Substance& s : substances.Values())
    if (!BaseLineTypeAllowed(method, s.baseLineType)) {
      messages.Add(kMsgBaseTypeNotAllowed,
                   {MethodName(method).Str(), BaseLineTypeName(s.baseLineType).Str()});
      return;
    }

  SubstanceList workingSubstances = substances;
  // Method 7 reads the start and step as a time axis; its substances and
  // outputs are potentials of a grid of its own, which a falling time axis
  // does not reverse.
  const bool reverseSubstances = xrev && method != kDoPSA;
  double driverStart = ustart;
  if (xrev) driverStart = -ustart;
  if (reverseSubstances) ToAscendingAxis(workingSubstances);
  // Method 3's automatic windows carry their end potential in Tol.
  if (reverseSubstances && method == kDoCPVS) ReverseAutomaticWindows(workingSubstances);
  if (yrev) {
    if (!own.IsPresent()) own = curve;
    ToNormalCurrent(own, workingSubstances);
  }
  const Curve& working = own.IsPresent() ? own : curve;

  drivers[method - 1](DriverCall{method, eval, working, y2, workingSubstances, preSmooth, debug,
                                 driverStart, std::fabs(ustep), slots.peaks, slots.outputs,
                                 slots.smoothed, slots.spikes, messages, debugLines});

  if (reverseSubstances && slots.outputs.IsPresent()) OutputsToFallingAxis(slots.outputs);
  if (yrev) ToCallerSign(method, slots);
  if (k > 0) ToCallerGrid(k, n, slots);
}

}  // namespace ostrilo
