// The evaluation object of one call of DoEval or DoSmooth and the slots
// that receive what the evaluation produces.  The output slots start absent
// (COneBasedArray::Absent()).
#pragma once

#include <vector>

#include "ostrilo/core/engine_records.hpp"

namespace ostrilo {

// One filter pair of the smoothing: the halves of its smoothing and
// derivative kernels, from the outermost point towards the centre.
struct FilterPair {
  int taps = 0;
  Curve sHalf;
  Curve dHalf;
};

// One per call of DoEval or DoSmooth: the coefficient tables and the half
// width that the smoothing last chose.
class COstrilo {
 public:
  COstrilo();
  COstrilo(const COstrilo&) = delete;
  COstrilo& operator=(const COstrilo&) = delete;

  int HWFIL = 0;
  COneBasedArray<Curve> smoothingSets;  // set k holds 2k + 1 weights
  std::vector<FilterPair> filterPairs;  // 5, 7, 9, 11, 15 and 25 taps
};

struct EvalSlots {
  PeakList peaks = PeakList::Absent();
  OutputList outputs = OutputList::Absent();
  Curve smoothed = Curve::Absent();
  PositionList spikes = PositionList::Absent();
};

struct SmoothSlots {
  Curve smoothed = Curve::Absent();
  PositionList spikes = PositionList::Absent();
};

}  // namespace ostrilo
