/*
 * Clips a spline object's curve against a rectangular view window and records where the curve
 * enters and leaves it. SetViewWindow normalises the corners through SetExtent, and KeepEdgesClear
 * moves each window edge away from the knot coordinates. It then walks the intervals in order with
 * ClipSegment and turns the visible pieces into paired entry and exit records in the window's
 * visibleRuns. ClipSegment moves an outside end point along the cubic to a window edge until both
 * ends are inside or the interval is rejected. The sort and search helpers serve only the edge
 * shifting.
 */
#include "evaluation/curvix/view_clipping.hpp"

#include <cmath>

namespace curvix {

// Empties all four arrays together, so entries stay index-aligned with their intervals and exits
// with theirs.
void visibleRuns::Clear() {
  entryT.SetCount(0);
  entryInterval.SetCount(0);
  exitT.SetCount(0);
  exitInterval.SetCount(0);
}

void visibleRuns::AddEntry(std::int32_t interval, double t) {
  // Appends at the current end; both arrays grow in step, so index k of each describes the same
  // entry.
  entryT.InsertAt(entryT.Count(), t);
  entryInterval.InsertAt(entryInterval.Count(), interval);
}

void visibleRuns::AddExit(std::int32_t interval, double t) {
  exitT.InsertAt(exitT.Count(), t);
  exitInterval.InsertAt(exitInterval.Count(), interval);
}

bool SetExtent(clipWindowObj& window, double x1, double y1, double x2, double y2) {
  for (double v : {x1, y1, x2, y2}) {
    if (!std::isfinite(v)) return false;
  }
  rangeObj rx, ry;
  rx.Start(x1);
  rx.Include(x2);
  ry.Start(y1);
  ry.Include(y2);
  // Also refuses two finite corners whose span is not finite, so a refused call leaves the window
  // as it was.
  if (!(rx.span > 0.0 && ry.span > 0.0 && std::isfinite(rx.span) && std::isfinite(ry.span)))
    return false;
  window.rangeX = rx;
  window.rangeY = ry;
  return true;
}

// Sorts the inclusive range lo..hi. The strict data[j] < data[i] lets the left element win ties,
// which keeps the sort stable. Merged stretches are copied back from scratch at the same indices.
void MergeSortDoubles(double* data, double* scratch, std::int32_t lo, std::int32_t hi) {
  if (lo >= hi) return;
  const std::int32_t mid = (lo + hi) / 2;
  MergeSortDoubles(data, scratch, lo, mid);
  MergeSortDoubles(data, scratch, mid + 1, hi);
  std::int32_t i = lo, j = mid + 1, k = lo;
  while (i <= mid && j <= hi) scratch[k++] = data[j] < data[i] ? data[j++] : data[i++];
  while (i <= mid) scratch[k++] = data[i++];
  while (j <= hi) scratch[k++] = data[j++];
  for (k = lo; k <= hi; ++k) data[k] = scratch[k];
}

std::int32_t LocateSorted(const double* sorted, std::int32_t lo, std::int32_t hi, double v,
                          bool& exact) {
  // lower and upper start one outside each end, so sorted[lower] <= v < sorted[upper] holds
  // throughout; e.g. {1, 3, 5} with v = 3 ends at lower 1 (exact), and v = 0 ends at -1.
  std::int32_t lower = lo - 1;
  std::int32_t upper = hi + 1;
  while (upper - lower > 1) {
    const std::int32_t mid = lower + (upper - lower) / 2;
    if (v >= sorted[mid]) {
      lower = mid;
    } else {
      upper = mid;
    }
  }
  // The lower >= lo test comes first, so a result of lo - 1 never reads the array.
  exact = lower >= lo && sorted[lower] == v;
  return lower;
}

double FindClearValue(const std::vector<double>& sorted, int direction, double d, double v) {
  // Only the two neighbours that LocateSorted finds need checking, since every other element is
  // farther from v.
  const double gap = 2.0 * std::fabs(d);
  const double step = direction < 0 ? -std::fabs(d) : std::fabs(d);
  const std::int32_t last = static_cast<std::int32_t>(sorted.size()) - 1;
  // Each value blocks a stretch of 4 |d|, so this many steps cross any cluster.
  const std::size_t maxSteps = 4 * sorted.size() + 8;
  for (std::size_t n = 0; n < maxSteps; ++n) {
    bool exact = false;
    const std::int32_t i = LocateSorted(sorted.data(), 0, last, v, exact);
    // i = -1 means v lies below every element and i = last means above every element, so each test
    // guards its own neighbour.
    const bool nearBelow = i >= 0 && std::fabs(v - sorted[i]) < gap;
    const bool nearAbove = i + 1 <= last && std::fabs(sorted[i + 1] - v) < gap;
    if (!nearBelow && !nearAbove) return v;
    const double next = v + step;
    if (next == v) return v;  // too large for a step of d to move
    v = next;
  }
  // After maxSteps the last v is returned even if it is still near a value.
  return v;
}

void KeepEdgesClear(const fltMin1ArrObj& values, rangeObj& range, double d) {
  const std::int32_t n = values.Count();
  std::vector<double> sorted(static_cast<std::size_t>(n) + 2);
  // The -MaxDouble and MaxDouble sentinels give every finite edge an element below and above it in
  // the search.
  sorted[0] = -MaxDouble;
  for (std::int32_t i = 0; i < n; ++i) sorted[i + 1] = values[i];
  sorted[n + 1] = MaxDouble;
  std::vector<double> scratch(sorted.size());
  MergeSortDoubles(sorted.data(), scratch.data(), 0, n + 1);
  // min only moves down and max only moves up, so the window can only grow; each edge is searched
  // on its own.
  range.min = FindClearValue(sorted, -1, d, range.min);
  range.max = FindClearValue(sorted, +1, d, range.max);
}

splClipObj::splClipObj(std::int32_t capacity) : splEvalObj(capacity) {
  // Starts with the unit window, so currentWindow holds a valid extent before any SetViewWindow.
  SetExtent(currentWindow, 0.0, 0.0, 1.0, 1.0);
}

bool splClipObj::CalcView() {
  if (!CalcAll()) return false;
  SetExtent(currentWindow, 0.0, 0.0, 1.0, 1.0);
  SetExtent(currentWindow, -1.0, -1.0, 2.0, 2.0);
  return true;
}

bool splClipObj::SetViewWindow(double x1, double y1, double x2, double y2) {
  // Without a calculated spline, or with a refused window, the previous runs stay in place because
  // runs.Clear comes later.
  if (!isCalculated) return false;
  if (!SetExtent(currentWindow, NormX(x1), NormY(y1), NormX(x2), NormY(y2))) return false;
  // With d = 1e-8 in normalised units, every window edge ends at least 2e-8 from each knot
  // coordinate.
  KeepEdgesClear(knotX, currentWindow.rangeX, 1e-8);
  KeepEdgesClear(knotY, currentWindow.rangeY, 1e-8);
  visibleRuns& runs = currentWindow.runs;
  runs.Clear();
  bool inRun = false;
  clipPointRec prevEnd;
  std::int32_t i = 0;
  // The loop stops at lastKnot or at the first interval SetActInterval refuses, so i - 1 is always
  // the last interval clipped.
  for (; i < lastKnot && SetActInterval(i); ++i) {
    clipPointRec S, E;
    if (ClipSegment(S, E)) {
      if (!inRun) {
        inRun = true;
        runs.AddEntry(i, S.t);
      } else if (S.t - tL > 0.0) {  // left the window and came back inside this interval
        runs.AddExit(i - 1, prevEnd.t);
      }
      // prevEnd keeps the last visible end point, so an exit can carry its t once the curve is
      // seen leaving.
      prevEnd = E;
    } else if (inRun) {
      inRun = false;
      // An interval with nothing visible closes the run at the previous interval's visible end.
      runs.AddExit(i - 1, prevEnd.t);
    }
  }
  // A run still open after the last interval is closed at its final visible end.
  if (inRun) runs.AddExit(i - 1, prevEnd.t);
  return true;
}

bool splClipObj::ClipSegment(clipPointRec& S, clipPointRec& E) const {
  const rangeObj& wx = currentWindow.rangeX;
  const rangeObj& wy = currentWindow.rangeY;
  // Outcode bits: 1 for y above max, 2 for y below min, 4 for x above max, 8 for x below min; e.g.
  // above and left gives 9.
  auto code = [&](const clipPointRec& P) {
    int c = 0;
    if (P.y < wy.min) {
      c = 2;
    } else if (P.y > wy.max) {
      c = 1;
    }
    if (P.x < wx.min) {
      c |= 8;
    } else if (P.x > wx.max) {
      c |= 4;
    }
    return c;
  };
  S = {axL, ayL, 0.0};
  E = {axR, ayR, h};
  int cs = code(S);
  int ce = code(E);
  for (int moves = 0;; ++moves) {
    // A shared bit means both ends lie beyond the same edge, and the interval is rejected at once.
    if ((cs & ce) != 0) return false;
    if (cs == 0 && ce == 0) break;
    // A failed solve leaves P and its outcode unchanged, so this bound keeps such a point from
    // looping forever.
    if (moves == 9) return false;
    // S is moved first while it is outside; E is moved only once S is inside.
    clipPointRec& P = cs != 0 ? S : E;
    const int c = cs != 0 ? cs : ce;
    double u = 0.0;
    // Only the first set bit in the order top, bottom, right, left is handled per move, and the
    // point is recoded afterwards, so a corner point may take two moves.
    if (c & 1) {
      if (SolveYInInterval(wy.max, u)) P = {CubicValue(xCubic, 0, u), wy.max, u};
    } else if (c & 2) {
      if (SolveYInInterval(wy.min, u)) P = {CubicValue(xCubic, 0, u), wy.min, u};
    } else if (c & 4) {
      if (SolveXInInterval(wx.max, u)) P = {wx.max, CubicValue(yCubic, 0, u), u};
    } else if (c & 8) {
      if (SolveXInInterval(wx.min, u)) P = {wx.min, CubicValue(yCubic, 0, u), u};
    }
    (cs != 0 ? cs : ce) = code(P);
  }
  // From here on S.t and E.t are the global values that SetViewWindow compares by subtracting tL.
  S.t += tL;
  E.t += tL;
  return true;
}

}  // namespace curvix
