/*
 * Hands the measured curve to the caller's smoothed slot without evaluating it, pre-smoothed only
 * when the low 16 bits of preSmooth give a half-width above 0.
 */
#include "ostrilo/methods/do_cp.hpp"

#include "ostrilo/core/hand_over.hpp"
#include "ostrilo/smoothing/preprocess.hpp"
#include "ostrilo/smoothing/smooth.hpp"

namespace ostrilo {

void DoCP(const DriverCall& call) {
  Curve copy = call.curve;
  Curve smoothedCopy = Curve::Absent();
  int halfWidth = Low16(call.preSmooth);
  if (halfWidth > 0) {
    if (call.debug > 0) call.debugLines.Add(L"Next: PreSmooth");
    PreSmooth(halfWidth, call.eval, copy, smoothedCopy);
  }
  AssignInFreeOut(call.smoothed, smoothedCopy, copy);
}

}  // namespace ostrilo
