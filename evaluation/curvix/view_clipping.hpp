// The view window of a spline object and the runs of the curve visible in
// it: every interval is clipped against the window along the curve itself
// (Cohen-Sutherland with the end points moved along the cubic pieces).  All
// coordinates are normalised; run parameters are knot parameters t.
#pragma once

#include <cstdint>
#include <vector>

#include "evaluation/curvix/spline_evaluation.hpp"

namespace curvix {

struct visibleRuns {
  visibleRuns() : entryT(1), entryInterval(1), exitT(1), exitInterval(1) {}
  void Clear();
  void AddEntry(std::int32_t interval, double t);
  void AddExit(std::int32_t interval, double t);

  fltMin1ArrObj entryT;
  intMin1ArrObj entryInterval;
  fltMin1ArrObj exitT;
  intMin1ArrObj exitInterval;
};

struct clipWindowObj {
  rangeObj rangeX;
  rangeObj rangeY;
  visibleRuns runs;
};

// A point of the curve during clipping: t is the local u while clipping,
// the global t afterwards.
struct clipPointRec {
  double x = 0.0;
  double y = 0.0;
  double t = 0.0;
};

// Sets the window to the rectangle with the given corners (either order).
// Refuses (changing nothing) non-finite edges and an empty width or height.
bool SetExtent(clipWindowObj& window, double x1, double y1, double x2, double y2);

// Stable top-down merge sort of data[lo .. hi] (scratch as large as data).
void MergeSortDoubles(double* data, double* scratch, std::int32_t lo, std::int32_t hi);
// The last index in lo .. hi whose element is <= v (lo - 1 when none).
std::int32_t LocateSorted(const double* sorted, std::int32_t lo, std::int32_t hi, double v,
                          bool& exact);
// v moved in steps of d (down for direction < 0) until it is at least 2 |d|
// from every element of the sorted values; bounded, and an edge that a step
// cannot move stays where it is.
double FindClearValue(const std::vector<double>& sorted, int direction, double d, double v);
// Moves both edges of the range away from every value (the span is kept).
void KeepEdgesClear(const fltMin1ArrObj& values, rangeObj& range, double d);

class splClipObj : public splEvalObj {
 public:
  explicit splClipObj(std::int32_t capacity);

  // CalcAll, then the window [-1, 2] x [-1, 2].
  bool CalcView();
  // The view window in the host's units and the search of the visible runs.
  bool SetViewWindow(double x1, double y1, double x2, double y2);
  // The visible part S .. E of the active interval.
  bool ClipSegment(clipPointRec& S, clipPointRec& E) const;

  clipWindowObj currentWindow;  // the object's one view window
};

}  // namespace curvix
