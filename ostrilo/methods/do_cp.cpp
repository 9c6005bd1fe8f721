#include "ostrilo/methods/do_cp.hpp"

#include "ostrilo/core/hand_over.hpp"
#include "ostrilo/smoothing/preprocess.hpp"
#include "ostrilo/smoothing/smooth.hpp"

namespace ostrilo {

void DoCP(const Curve& y, int preSmooth, const COstrilo& eval, int debug, Curve& smoothed,
          DebugList& debugLines) {
  Curve r = y;
  Curve p = Curve::Absent();
  int d = Low16(preSmooth);
  if (d > 0) {
    if (debug > 0) debugLines.Add(L"Next: PreSmooth");
    PreSmooth(d, eval, r, p);
  }
  AssginInFreeOut(smoothed, p, r);
}

}  // namespace ostrilo
