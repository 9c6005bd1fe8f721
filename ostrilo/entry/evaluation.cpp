#include "ostrilo/entry/evaluation.hpp"

#include "ostrilo/entry/coefficient_tables.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {

COstrilo::COstrilo() {
  for (int k = 1; k <= kSmoothingSetCount; ++k)
    smoothingSets.AppendTo(Curve(SmoothingSetWeights(k)));
  for (const FilterPairHalves& pair : FilterPairTable()) {
    FilterPair copy;
    copy.taps = pair.taps;
    copy.sHalf = Curve(std::vector<double>(pair.smoothingHalf.begin(), pair.smoothingHalf.end()));
    copy.dHalf =
        Curve(std::vector<double>(pair.derivativeHalf.begin(), pair.derivativeHalf.end()));
    filterPairs.push_back(std::move(copy));
  }
}

// Interim entry until the method drivers arrive: it makes the checks that
// precede every driver and hands the curve back as the smoothed curve,
// without peaks or spikes.  (DoSmoothIn: smoothing/do_smooth.cpp.)
void DoEvalIn(int method, COstrilo&, const Curve& curve, double ustart, double uend,
              const SubstanceList& substances, int, int, int debug, const Curve&,
              EvalSlots& slots, MessageList& messages, DebugList& debugLines) {
  int n = curve.Count();
  if (method < 1 || method > 7) {
    messages.Add(kMsgUnknownMethod, {IntParameter(method)});
    return;
  }
  if (debug > 0) DumpSubstanceList(debugLines, substances);
  if (n < 5) {
    messages.Add(kMsgTooFewPoints);
    return;
  }
  double ustep = uend / (n - 1) - ustart / (n - 1);
  if (debug > 0) debugLines.AddFormatted(L"DoEvalIn, ustart,ustep,uend=%s", {ustart, ustep, uend});
  slots.smoothed = curve;
}

}  // namespace ostrilo
