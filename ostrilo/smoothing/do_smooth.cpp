// DoSmoothIn: despikes and smooths one curve the way the evaluation of the
// given method would, without searching peaks.
#include "ostrilo/smoothing/do_smooth.hpp"

#include <set>

#include "ostrilo/core/domain_numbers.hpp"
#include "ostrilo/core/hand_over.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo/smoothing/preprocess.hpp"
#include "ostrilo/smoothing/smooth.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {
namespace {

// All positions of both lists, ascending, each once.
PositionList MergeSpikes(const PositionList& first, const PositionList& second) {
  // The set sorts the positions and drops duplicates, and an absent list adds nothing: {3, 7} and
  // {7, 12} give {3, 7, 12}.
  std::set<int> merged;
  for (const PositionList* list : {&first, &second})
    if (list->IsPresent()) merged.insert(list->Values().begin(), list->Values().end());
  return PositionList(std::vector<int>(merged.begin(), merged.end()));
}

// Two despiking and smoothing passes, the second on the output of the first.
void TwoPasses(COstrilo& eval, Curve& working, const Curve& curve, int firstPreSmooth,
               int secondPreSmooth, int secondPasses, int debug, SmoothSlots& slots,
               MessageList& messages, DebugList& debugLines, double ustep) {
  // Both passes write this derivative, and it is dropped on return.
  Curve derivative = Curve::Absent();
  Preprocess(eval, debug, 1, firstPreSmooth, 1, working, slots.smoothed, derivative, slots.spikes,
             messages, debugLines, ustep);
  SwapInFreeOut(working, slots.smoothed, curve);
  // The second pass's spikes go to their own list so that the first pass's list in slots.spikes
  // lasts until the merge.
  PositionList second = PositionList::Absent();
  Preprocess(eval, debug, 1, secondPreSmooth, secondPasses, working, slots.smoothed, derivative,
             second, messages, debugLines, ustep);
  slots.spikes = MergeSpikes(slots.spikes, second);
}

}  // namespace

void DoSmoothIn(int method, COstrilo& eval, const Curve& curve, double ustep, const Curve& y2,
                int preSmooth, int debug, SmoothSlots& slots, MessageList& messages,
                DebugList& debugLines) {
  // Zero and negative steps stop here, before any other check, and leave the slots as they were.
  if (!Greater(ustep, 0.0)) {
    messages.Add(kMsgSmoothStepNotPositive);
    return;
  }
  Curve working = curve;
  if (debug > 0) debugLines.AddFormatted(L"DoSmooth In: ustep=: %s", {ustep});
  // Fewer than 5 points: the same refusal as the evaluation's (20016, no
  // curve); despiking reads three points and smoothing needs more.
  if (method >= kDoVA && method <= kDoPSA && curve.Count() < 5) {
    messages.Add(kMsgTooFewPoints);
    return;
  }
  Curve derivative = Curve::Absent();
  switch (method) {
    // VA: one pass with despiking, pre-smoothing by preSmooth and one smoothing.
    case kDoVA:
      Preprocess(eval, debug, 1, preSmooth, 1, working, slots.smoothed, derivative, slots.spikes,
                 messages, debugLines, ustep);
      break;
    // CVS: the first pass only despikes and smooths once; the second adds pre-smoothing.
    case kDoCVS:
      TwoPasses(eval, working, curve, 0, preSmooth, 1, debug, slots, messages, debugLines, ustep);
      break;
    // CPVS: despiking and pre-smoothing piece by piece between the boundaries from y2, with no
    // Smooth pass.
    case kDoCPVS:
      PreprocessCPVS(eval, debug, preSmooth, working, y2, slots.smoothed, slots.spikes, messages,
                     debugLines, ustep);
      break;
    // CP: neither despiking nor Smooth; only the low 16 bits of preSmooth choose between
    // pre-smoothing and a plain copy, and slots.spikes is left as it was.
    case kDoCP:
      if (Low16(preSmooth) > 0) {
        if (debug > 0) debugLines.Add(L"Next: PreSmooth");
        PreSmooth(preSmooth, eval, working, slots.smoothed);
      } else {
        slots.smoothed = working;
      }
      break;
    // AC2: both passes pre-smooth, and the second smooths twice.
    case kDoAC2:
      TwoPasses(eval, working, curve, preSmooth, preSmooth, 2, debug, slots, messages, debugLines,
                ustep);
      break;
    // DC and PSA share the same two passes, each smoothing once.
    case kDoDC:
    case kDoPSA:
      TwoPasses(eval, working, curve, preSmooth, preSmooth, 1, debug, slots, messages, debugLines,
                ustep);
      break;
    default:
      // Method numbers outside kDoVA .. kDoPSA arrive here without the point-count check.
      messages.Add(kMsgUnknownMethod, {IntParameter(method)});
      return;
  }
}

}  // namespace ostrilo
