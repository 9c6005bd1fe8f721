// The spline object that the host's handles name: the view window and
// evaluation, plus the pixel scales of the host's graph, a current position
// on the curve and the search of the curve point nearest to a pointer
// position as seen on the screen (distances in pixels).
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "evaluation/curvix/view_clipping.hpp"

namespace curvix {

struct graphScaleRec {
  std::int32_t pixX = 0;
  std::int32_t pixY = 0;
  double scaleX = 0.0;  // pixels per normalised unit
  double scaleY = 0.0;
};

bool SetScales(graphScaleRec& graph, double sx, double sy);
bool SetPixels(graphScaleRec& graph, std::int32_t px, std::int32_t py);

// One axis of the host's graph: the world range shown and its pixel count.
struct GraphAxis {
  double minWld = 0.0;
  double maxWld = 0.0;
  std::int32_t pix = 0;
};

// A different part of the curve replaces the point that the walk from the
// current position finds only when it lies nearer to the pointer by more
// than this many pixels: a pointer moving along the curve keeps to the part
// it follows where the curve comes back close to itself.
inline constexpr double kNearestTiePixels = 0.5;
// Where the whole curve is searched nearest-first, a part of it is passed
// over when it cannot lie nearer than the point found by more than this many
// pixels: the point taken is never farther than that from the nearest.
inline constexpr double kNearestSlackPixels = kNearestTiePixels / 2.0;

// A point of the curve as seen from the pointer: interval, local u and the
// pixel distance (none yet: interval -1).
struct CurvePoint {
  std::int32_t interval = -1;
  double u = 0.0;
  double dist = MaxDouble;
};

// How NearestPoint finds the parts of the curve to search: through the
// index of the curve in the graph's pixels, or interval by interval over the
// whole curve, in time in proportion to the knots.  Where the walk's point
// stands both give it, to the bit.  Where it is replaced, the indexed search
// takes the nearest point of the whole curve (to kNearestSlackPixels), the
// whole-curve search the last of the chain of points, each nearer than the
// one before by kNearestTiePixels, that it meets in the intervals' order:
// the two answers may then be different points, whose distances from the
// pointer differ by less than kNearestTiePixels.
enum class NearestSearch { kIndexed, kWholeCurve };

// What the last NearestPoint took: the point of the interval that the walk
// along the curve ended at, or a point nearer than that by more than
// kNearestTiePixels found elsewhere on the curve.
enum class NearestOutcome { kWalkPointStands, kWalkPointReplaced };

// An axis-parallel rectangle in pixels (x times scaleX, y times scaleY of
// normalised coordinates); empty until something is taken into it.
struct PixelBox {
  double loX = std::numeric_limits<double>::infinity();
  double loY = std::numeric_limits<double>::infinity();
  double hiX = -std::numeric_limits<double>::infinity();
  double hiY = -std::numeric_limits<double>::infinity();

  bool Empty() const { return !(loX <= hiX && loY <= hiY); }
  void Include(double x, double y);
  void Include(const PixelBox& b);
  // Pixels from (x, y) to the nearest point of the box; 0 inside.
  double Distance(double x, double y) const;
  // The largest magnitude of an edge, the scale of the rounding in a box.
  double Magnitude() const;
};

// The intervals of a curve in the pixels of one graph, as a balanced binary
// tree over runs of kLeafIntervals consecutive intervals.  A node's reach
// box holds every point of its intervals and the whole disc of
// IntervalLowerBound around each interval's middle (so its distance from the
// pointer is a lower bound of theirs), its extent box every point of its
// intervals (from the extremes of each interval's coordinates), its knot box their knots and its
// direction box the unit vector of every chord of non-zero length.  The nodes are a heap: the root
// is node 1, the children of node v are 2v and 2v + 1, the leaves begin at leafBase.
struct CurveIndex {
  static constexpr std::int32_t kLeafIntervals = 8;
  struct Node {
    PixelBox reach;
    PixelBox extent;  // every point of the intervals, no more
    PixelBox knots;   // the knots at the ends of the intervals
    PixelBox directions;
    bool finite = true;  // every number above is finite
  };
  std::vector<Node> nodes;
  std::int32_t leafBase = 0;
  std::int32_t intervals = 0;
  // The intervals lo .. hi - 1 of count leaves from leaf first on.
  void LeafIntervals(std::int32_t first, std::int32_t count, std::int32_t& lo,
                     std::int32_t& hi) const;
  // The calculation and the scales it was built for; usable only for them.
  bool built = false;
  std::uint64_t calculation = 0;
  double scaleX = 0.0;
  double scaleY = 0.0;
};

class splParObj : public splClipObj {
 public:
  explicit splParObj(std::int32_t capacity);

  bool Recalc();
  void SelectInterval(std::int32_t i);
  // Pixels and window of the host's graph; a window without width or height,
  // with a non-finite edge or fewer than one pixel changes nothing.
  bool SetGraph(const GraphAxis& x, const GraphAxis& y);
  // The curve point nearest to (x, y) (host's units): its t and, in the
  // host's units, its values and derivatives.  The interval walk from the
  // current position and the march in the interval it ends in give the first
  // guess; every other part of the curve that could lie nearer by more than
  // kNearestTiePixels is searched exactly, so the point found is never
  // farther than that from the nearest point of the whole curve.  The search
  // starts from a copy of the current position and works on its own copy of
  // the interval it is in; only at its end does it make the point it found
  // the current position and its interval the active one, under a lock of
  // its own.  Searches from several threads at once on one object so each
  // get a point of the curve, as near as a search alone would, walking from
  // the position that the last search to end left.
  bool NearestPoint(double x, double y, double& t, DerivRec& deriv,
                    NearestSearch search = NearestSearch::kIndexed);
  // The index of the curve in the current graph: built once for a curve and
  // graph, by the first call that asks for it after Recalc or SetGraph
  // changed either (a search, mostly), under a lock that no caller waits on
  // once it is built; null where the curve or the scales changed otherwise
  // since, or where it could not be built.  Searches only read it.
  const CurveIndex* CurrentIndex() const;
  // Builds the index of the calculated curve in the current graph; false
  // (the index unusable) without a curve or without memory for it.
  bool BuildIndex(CurveIndex& index) const;
  // The smallest box in the current graph's pixels that holds every point of
  // interval i, from the extremes of its coordinates; the whole plane where a
  // number of it is not finite.
  PixelBox IntervalBox(std::int32_t i) const;

  // The current position, written under the position lock.
  std::int32_t currentInterval = 0;
  double currentT = 0.0;
  NearestOutcome nearestOutcome = NearestOutcome::kWalkPointStands;
  DerivRec currentDeriv;
  graphScaleRec graph;

 private:
  double PixelDistance(double x1, double y1, double x2, double y2) const;
  // The point of interval i nearest to (px, py) (normalised), exactly: an
  // end or a point where the pixel distance is stationary.
  CurvePoint NearestInInterval(std::int32_t i, double px, double py) const;
  // No point of interval i lies nearer to (px, py) than this many pixels.
  double IntervalLowerBound(std::int32_t i, double px, double py) const;
  // True when no point of interval i lies nearer to (px, py) than limit
  // pixels, shown by the bound above on ever shorter pieces of it; false
  // when that cannot be shown.
  bool StaysFartherThan(std::int32_t i, double px, double py, double limit) const;

  // The middle of interval i (its half length r, its point there) and how
  // far each coordinate moves from it within the interval; cx and cy are the
  // interval's cubics.
  void IntervalReach(std::int32_t i, const cubicRec& cx, const cubicRec& cy, double& r, double& mx,
                     double& my, double& reachX, double& reachY) const;
  // IntervalBox of interval i (one) with its cubics cx and cy.
  PixelBox IntervalBox(std::int32_t i, const cubicRec& cx, const cubicRec& cy) const;

  std::int32_t IntervalWalk(double px, double py, int direction, std::int32_t start) const;
  // The same walk, across the runs of chords that the index shows the
  // pointer lies beyond (or before) in one piece.
  std::int32_t IndexedWalk(const CurveIndex& index, double px, double py, int direction,
                           std::int32_t start) const;
  bool ChordProjection(double px, double py, std::int32_t i, int& type, double& value) const;
  // The march along interval c from its nearer end to the pointer.
  bool MarchParameter(const IntervalCubics& c, double px, double py, double& u) const;
  // The smallest pixel distance from (px, py) to a knot below limit, or
  // limit when there is none.
  double NearestKnotBelow(const CurveIndex& index, double px, double py, double limit) const;
  // The point of the curve nearest to (px, py) to kNearestSlackPixels, or
  // best where none is nearer by that: the runs of intervals nearest first,
  // each interval solved exactly unless it is shown to lie farther.
  CurvePoint NearestOnCurve(const CurveIndex& index, double px, double py, CurvePoint best) const;

  // Makes c interval i's cubics, as SetActInterval makes the active
  // interval: kept where c holds them already; false without interval i.
  bool TakeCubics(std::int32_t i, IntervalCubics& c) const;
  // The walk from the position given by interval from and the derivatives
  // there (through the index where there is one) ends in interval walked,
  // whose cubics it takes into cubics (a copy of the active interval's, or
  // none: interval -1); the march there gives the first guess (none,
  // interval -1, where it fails).
  CurvePoint WalkPoint(const CurveIndex* index, double px, double py, std::int32_t from,
                       const DerivRec& at, std::int32_t& walked, IntervalCubics& cubics) const;
  // What is known of the pixel distance from the pointer to the nearest
  // knot: it lies in atLeast .. atMost.
  struct KnotDistance {
    double atLeast = 0.0;
    double atMost = MaxDouble;
  };
  // bound <= the nearest knot's distance; the index is searched only where
  // what is known does not decide (without an index it must).
  bool NotBeyondNearestKnot(const CurveIndex* index, double px, double py, double bound,
                            KnotDistance& knot) const;
  // Interval i's nearest point replaces best when it lies nearer by more
  // than kNearestTiePixels.  The interval is solved only where its bound lies
  // that much nearer and no farther than the nearest knot (the intervals at
  // that knot hold a point at least as near), and, with the index, where its
  // box and its pieces do not show it farther.
  bool ReplacesPoint(std::int32_t i, double px, double py, const CurveIndex* index,
                     KnotDistance& knot, CurvePoint& best) const;
  // Every interval, the walk's first, then the others in their order; each
  // point found replaces the one before.
  CurvePoint WholeCurveSearch(double px, double py, std::int32_t walked, CurvePoint best,
                              NearestOutcome& outcome) const;
  // The same up to the first point that replaces the guess, leaving out
  // every run of intervals that could not hold one; where there is one, the
  // guess is replaced by the nearest point of the whole curve.
  CurvePoint IndexedSearch(const CurveIndex& index, double px, double py, std::int32_t walked,
                           CurvePoint best, NearestOutcome& outcome) const;
  bool IndexIsCurrent() const;
  // Owes the index where the curve or the scales changed since its build;
  // CurrentIndex builds it.
  void OweIndex();

  // Whether the index is owed to the current curve and graph, built, or
  // could not be built.  CurrentIndex builds an owed one under the index
  // lock; index_ is written only while it is owed, and read only once it is
  // seen built.
  enum class IndexState : std::uint8_t { kOwed, kBuilt, kUnbuilt };
  mutable std::atomic<IndexState> indexState_{IndexState::kOwed};
  mutable std::mutex indexLock_;
  mutable CurveIndex index_;
  // Guards the current position, nearestOutcome and the active interval
  // where searches read or write them.
  mutable std::mutex positionLock_;
};

}  // namespace curvix
