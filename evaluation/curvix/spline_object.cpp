#include "evaluation/curvix/spline_object.hpp"

#include <algorithm>
#include <cmath>

namespace curvix {

bool SetScales(graphScaleRec& graph, double sx, double sy) {
  if (!(sx > 0.0 && sy > 0.0)) return false;
  graph.scaleX = sx;
  graph.scaleY = sy;
  return true;
}

bool SetPixels(graphScaleRec& graph, std::int32_t px, std::int32_t py) {
  if (px < 1 || py < 1) return false;
  graph.pixX = px;
  graph.pixY = py;
  return SetScales(graph, px, py);
}

splParObj::splParObj(std::int32_t capacity) : splClipObj(capacity) { SetPixels(graph, 1000, 1000); }

bool splParObj::Recalc() {
  if (!CalcView()) return false;
  SetPixels(graph, 1000, 1000);
  SetExtent(currentWindow, 0.0, 0.0, 1.0, 1.0);
  SetExtent(currentWindow, -1.0, -1.0, 2.0, 2.0);
  SelectInterval(0);
  SelectInterval(lastKnot / 2);
  return true;
}

void splParObj::SelectInterval(std::int32_t i) {
  if (SetActInterval(i)) {
    currentInterval = i;
    currentT = knotT[i];
    currentDeriv = EvalAllAt(0.0);
  } else {
    currentInterval = -1;
  }
}

bool splParObj::SetGraph(const GraphAxis& x, const GraphAxis& y) {
  // Everything is checked before anything changes: the scales must come out
  // finite and positive from the window that the graph will have.
  if (x.pix < 1 || y.pix < 1) return false;
  const double nx1 = NormX(x.minWld), nx2 = NormX(x.maxWld);
  const double ny1 = NormY(y.minWld), ny2 = NormY(y.maxWld);
  clipWindowObj probe;
  if (!SetExtent(probe, nx1, ny1, nx2, ny2)) return false;
  const rangeObj& wx = isCalculated ? probe.rangeX : currentWindow.rangeX;
  const rangeObj& wy = isCalculated ? probe.rangeY : currentWindow.rangeY;
  const double sx = std::fabs(x.pix / wx.span);
  const double sy = std::fabs(y.pix / wy.span);
  if (!std::isfinite(sx) || !std::isfinite(sy) || !(sx > 0.0) || !(sy > 0.0)) return false;

  SetPixels(graph, x.pix, y.pix);
  SetViewWindow(x.minWld, y.minWld, x.maxWld, y.maxWld);
  return SetScales(graph, std::fabs(x.pix / currentWindow.rangeX.span),
                   std::fabs(y.pix / currentWindow.rangeY.span));
}

double splParObj::PixelDistance(double x1, double y1, double x2, double y2) const {
  return Hypot((x2 - x1) * graph.scaleX, (y2 - y1) * graph.scaleY);
}

bool splParObj::ChordProjection(double px, double py, std::int32_t i, int& type,
                                double& value) const {
  const double q0x = xParams.a[i], q0y = yParams.a[i];
  const double q1x = xParams.a[i + 1], q1y = yParams.a[i + 1];
  const double vx = (px - q0x) * graph.scaleX, vy = (py - q0y) * graph.scaleY;
  const double cx = (q1x - q0x) * graph.scaleX, cy = (q1y - q0y) * graph.scaleY;
  const double L = Hypot(cx, cy);
  if (L == 0.0) return false;
  const double ux = cx / L, uy = cy / L;
  const double along = ux * vx + uy * vy;
  const double across = -uy * vx + ux * vy;
  if (along <= 0.0) {
    type = -1;
    value = PixelDistance(px, py, q0x, q0y);
  } else if (along >= L) {
    type = 1;
    value = PixelDistance(px, py, q1x, q1y);
  } else {
    type = 0;
    value = across;
  }
  return true;
}

std::int32_t splParObj::IntervalWalk(double px, double py, int direction,
                                     std::int32_t start) const {
  std::int32_t i = std::clamp(start, 0, knotCount - 1);
  // Without a direction the walk would stand still: the start interval is
  // where the pointer lies across the curve.
  if (direction == 0) return i < lastKnot ? i : lastKnot - 1;
  std::int32_t rememberedIndex = i;
  int rememberedType = 0;
  while (i >= 0 && i < lastKnot) {
    int type = 0;
    double value = 0.0;
    if (ChordProjection(px, py, i, type, value)) {
      if (type == 0 || (i != rememberedIndex && type != rememberedType)) return i;
      rememberedIndex = i;
      rememberedType = type;
    }
    i += direction;
  }
  if (i < 0) return 0;
  if (i < lastKnot) return i;
  return lastKnot - 1;
}

bool splParObj::MarchParameter(double px, double py, double& u) const {
  struct Sample {
    double u, dist;
  };
  auto sample = [&](double at) {
    return Sample{at, PixelDistance(px, py, CubicValue(xCubic, 0, at), CubicValue(yCubic, 0, at))};
  };
  const double step = 0.02 * h;
  // 50 steps cross the interval; the cap only guards against a step too
  // small to move.
  constexpr int kMaxSteps = 200;
  Sample A = sample(0.0);
  Sample B = sample(h);
  Sample best;
  bool ok = false;
  if (A.dist < B.dist) {
    int n = 0;
    do {
      best = A;
      A = sample(A.u + step);
    } while (A.dist <= best.dist && A.u <= h && ++n < kMaxSteps);
    ok = A.u < h && n < kMaxSteps;
  } else {
    int n = 0;
    do {
      best = B;
      B = sample(B.u - step);
    } while (B.dist <= best.dist && B.u > 0.0 && ++n < kMaxSteps);
    ok = B.u > 0.0 && n < kMaxSteps;
  }
  u = best.u;
  return ok && std::isfinite(u);
}

CurvePoint splParObj::NearestInInterval(std::int32_t i, double px, double py) const {
  CurvePoint best;
  if (!IsInterval(i)) return best;
  const cubicRec cx = GetCubic(i, xParams.a, xParams.b, xParams.c, xParams.d);
  const cubicRec cy = GetCubic(i, yParams.a, yParams.b, yParams.c, yParams.d);
  const double length = knotT[i + 1] - knotT[i];
  // The pixel offsets from the pointer as cubics in u; half the derivative
  // of the squared distance is X X' + Y Y', of degree 5.
  const double X[4] = {(cx.a - px) * graph.scaleX, cx.b * graph.scaleX, cx.c * graph.scaleX,
                       cx.d * graph.scaleX};
  const double Y[4] = {(cy.a - py) * graph.scaleY, cy.b * graph.scaleY, cy.c * graph.scaleY,
                       cy.d * graph.scaleY};
  double slope[kMaxPolyDegree + 1] = {};
  for (int a = 0; a < 4; ++a) {
    for (int b = 1; b < 4; ++b) slope[a + b - 1] += b * (X[a] * X[b] + Y[a] * Y[b]);
  }
  double candidates[kMaxPolyDegree + 2];
  int n = 0;
  candidates[n++] = 0.0;
  n += PolyRootsIn(slope, kMaxPolyDegree, 0.0, length, candidates + n);
  candidates[n++] = length;
  for (int j = 0; j < n; ++j) {
    const double u = candidates[j];
    const double dist = PixelDistance(px, py, CubicValue(cx, 0, u), CubicValue(cy, 0, u));
    if (dist < best.dist) best = {i, u, dist};
  }
  return best;
}

double splParObj::IntervalLowerBound(std::int32_t i, double px, double py) const {
  if (!IsInterval(i)) return MaxDouble;
  const cubicRec cx = GetCubic(i, xParams.a, xParams.b, xParams.c, xParams.d);
  const cubicRec cy = GetCubic(i, yParams.a, yParams.b, yParams.c, yParams.d);
  // Around the middle of the interval a cubic moves by at most
  // |p'| r + |p''| r^2 / 2 + |d| r^3 within the half length r.
  const double r = (knotT[i + 1] - knotT[i]) / 2.0;
  auto reach = [r](const cubicRec& c) {
    return std::fabs(CubicValue(c, 1, r)) * r + std::fabs(CubicValue(c, 2, r)) * r * r / 2.0 +
           std::fabs(c.d) * r * r * r;
  };
  const double middle = PixelDistance(px, py, CubicValue(cx, 0, r), CubicValue(cy, 0, r));
  return middle - Hypot(reach(cx) * graph.scaleX, reach(cy) * graph.scaleY);
}

bool splParObj::NearestPoint(double x, double y, double& t, DerivRec& deriv) {
  t = -1.0;
  if (!isCalculated) return false;
  const double px = NormX(x), py = NormY(y);
  if (!std::isfinite(px) || !std::isfinite(py)) return false;
  const DerivRec& c = currentDeriv;
  const int direction = SignOf(c.x1 * graph.scaleX * ((px - c.x0) * graph.scaleX) +
                               c.y1 * graph.scaleY * ((py - c.f0) * graph.scaleY));
  const std::int32_t k = IntervalWalk(px, py, direction, currentInterval);
  CurvePoint best;
  double u = 0.0;
  if (SetActInterval(k) && MarchParameter(px, py, u)) {
    best = {k, u, PixelDistance(px, py, CubicValue(xCubic, 0, u), CubicValue(yCubic, 0, u))};
  }
  // The walk ends at the first chord whose band holds the pointer, however
  // far across it lies: the rest of the curve is searched, the walk's
  // interval first.  An interval is searched only where it could lie nearer
  // than the guess by more than the tie margin, and not where it lies
  // farther than the nearest knot (the intervals at that knot hold a point
  // at least as near).
  double nearestKnot = MaxDouble;
  for (std::int32_t i = 0; i < knotCount; ++i) {
    nearestKnot = std::min(nearestKnot, PixelDistance(px, py, xParams.a[i], yParams.a[i]));
  }
  auto consider = [&](std::int32_t i) {
    const double bound = IntervalLowerBound(i, px, py);
    if (!(bound < best.dist - kNearestTiePixels && bound <= nearestKnot)) return;
    const CurvePoint found = NearestInInterval(i, px, py);
    if (found.dist < best.dist - kNearestTiePixels) best = found;
  };
  consider(k);
  for (std::int32_t i = 0; i < lastKnot; ++i) {
    if (i != k) consider(i);
  }
  // A point that cannot be placed is a failure, not the start of the curve.
  if (best.interval < 0 || !SetActInterval(best.interval)) return false;
  double at = tL + best.u;
  Clamp(knotT.range.min, knotT.range.max, at);
  if (!SetActInterval(knotT.Locate(at))) {
    deriv.x0 = NoValue;
    deriv.f0 = NoValue;
    return false;
  }
  t = at;
  u = at - tL;
  currentDeriv = EvalAllAt(u);
  currentInterval = actInterval;
  currentT = at;
  deriv = EvalAllReal(u);
  return true;
}

}  // namespace curvix
