// The spline object that the host's handles name: the view window and
// evaluation, plus the pixel scales of the host's graph, a current position
// on the curve and the search of the curve point nearest to a pointer
// position as seen on the screen (distances in pixels).
#pragma once

#include <cstdint>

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

// A point of the curve as seen from the pointer: interval, local u and the
// pixel distance (none yet: interval -1).
struct CurvePoint {
  std::int32_t interval = -1;
  double u = 0.0;
  double dist = MaxDouble;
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
  // farther than that from the nearest point of the whole curve.
  bool NearestPoint(double x, double y, double& t, DerivRec& deriv);

  std::int32_t currentInterval = 0;
  double currentT = 0.0;
  DerivRec currentDeriv;
  graphScaleRec graph;

 private:
  double PixelDistance(double x1, double y1, double x2, double y2) const;
  // The point of interval i nearest to (px, py) (normalised), exactly: an
  // end or a point where the pixel distance is stationary.
  CurvePoint NearestInInterval(std::int32_t i, double px, double py) const;
  // No point of interval i lies nearer to (px, py) than this many pixels.
  double IntervalLowerBound(std::int32_t i, double px, double py) const;

  std::int32_t IntervalWalk(double px, double py, int direction, std::int32_t start) const;
  bool ChordProjection(double px, double py, std::int32_t i, int& type, double& value) const;
  bool MarchParameter(double px, double py, double& u) const;
};

}  // namespace curvix
