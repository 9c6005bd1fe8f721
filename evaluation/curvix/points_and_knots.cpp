/*
 * Collects the host's finite points and chooses knots from them. BuildKnots fixes a normalising
 * map from the current point ranges and places the first point as knot 0 at t = 0. ScanKnots then
 * adds each later point that moves away from the last knot without doubling back. A knot's t is a
 * cumulative chord length in normalised units.
 */
#include "evaluation/curvix/points_and_knots.hpp"

#include <cmath>

namespace curvix {

xyListObj::xyListObj(std::int32_t capacity)
    : xPoints(capacity), yPoints(capacity), knotT(capacity), knotX(capacity), knotY(capacity) {}

bool xyListObj::AddPt(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  xPoints.InsertAtRange(pointCount, x);
  yPoints.InsertAtRange(pointCount, y);
  pointCount = xPoints.Count();
  return true;
}

bool xyListObj::PutKnot(std::int32_t i, double x, double y, double t) {
  if (!knotX.IsIndex(i)) return false;
  knotX.InsertAtRange(i, x);
  knotY.InsertAtRange(i, y);
  knotT.InsertAtRange(i, t);
  return true;
}

bool xyListObj::AddKnot(std::int32_t& n, double x, double y, double distance) {
  if (!knotX.IsIndex(n)) return false;
  // t accumulates: a previous t of 0.3 and a distance of 0.2 give 0.5, while knot 0 takes the
  // distance itself.
  const double t = n == 0 ? distance : knotT[n - 1] + distance;
  if (!PutKnot(n, x, y, t)) return false;
  ++n;
  return true;
}

void xyListObj::ClearKnots() {
  for (fltMin1RngArrObj* a : {&knotT, &knotX, &knotY}) {
    a->SetCount(0);
    a->range = rangeObj{};
  }
  knotCount = 0;
  lastKnot = -1;
}

bool xyListObj::BuildKnots() {
  // Cleared first so that MinX and SpanX read the points' live ranges while the mapping is chosen.
  knotsValid = false;
  ClearKnots();
  // Fewer than two points have no extent (and no second point to read).
  if (pointCount < 2) return false;
  double spanX = xPoints.range.span;
  double spanY = yPoints.range.span;
  const double d = Hypot(spanY, spanX);
  if (std::fabs(d) < EpsDouble || !std::isfinite(d)) return false;
  // A coordinate with no extent keeps span 1, so the normalising map never divides by zero: points
  // all at y = 3 map to v = 0.
  if (std::fabs(spanX) < EpsDouble) spanX = 1.0;
  if (std::fabs(spanY) < EpsDouble) spanY = 1.0;
  mapMinX_ = xPoints.range.min;
  mapSpanX_ = spanX;
  mapMinY_ = yPoints.range.min;
  mapSpanY_ = spanY;
  knotsValid = true;  // from here on Norm/Real use the fixed mapping
  pointCount = xPoints.Count();

  std::int32_t n = 0;
  AddKnot(n, NormX(xPoints[0]), NormY(yPoints[0]), 0.0);
  ScanKnots(1, pointCount - 1, n);
  if (n < 2) {  // every later point coincided with the first or ran back
    ClearKnots();
    knotsValid = false;
    return false;
  }
  knotCount = n;
  lastKnot = n - 1;
  return true;
}

void xyListObj::ScanKnots(std::int32_t first, std::int32_t last, std::int32_t& n) {
  double kx = knotX[n - 1];
  double ky = knotY[n - 1];
  double px = 0.0, py = 0.0;  // previous direction
  int run = 0;
  for (std::int32_t i = first; i <= last; ++i) {
    const double x = NormX(xPoints[i]);
    const double y = NormY(yPoints[i]);
    const double dx = x - kx;
    const double dy = y - ky;
    const double dist = Hypot(dy, dx);
    double Dx = 0.0, Dy = 0.0;
    // The direction is scaled so its larger component has magnitude 1, so dx 0.2, dy -0.1 gives
    // (1, -0.5); exact comparisons then catch collinear steps.
    if (std::fabs(dx) > std::fabs(dy)) {
      Dx = SignOf(dx);
      Dy = dy / std::fabs(dx);
    } else if (dy != 0.0) {
      Dx = dx / std::fabs(dy);
      Dy = SignOf(dy);
    }
    const bool reversed = Dx == -px && Dy == -py;
    const bool same = Dx == px && Dy == py;
    // A run starts when a direction exactly reverses the previous one and lasts while directions
    // stay equal or reversed. Points inside a run add no knot, and the first point with a new
    // direction ends the run and may become a knot.
    if (run == 0) {
      if (reversed) run = 1;
    } else {
      run = (same || reversed) ? run + 1 : 0;
    }
    px = Dx;
    py = Dy;
    if (dist > EpsDouble && run == 0) {
      AddKnot(n, x, y, dist);
      kx = x;
      ky = y;
    }
  }
}

}  // namespace curvix
