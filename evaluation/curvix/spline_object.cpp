#include "evaluation/curvix/spline_object.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <new>
#include <vector>

namespace curvix {

namespace {

// The index decides from bounds what the search decides from single
// intervals, in the same rounded arithmetic.  The two differ by a few units
// of the last place of the numbers involved; a bound decides only where it
// does so by this share of their magnitude, and leaves everything closer to
// the intervals themselves.
constexpr double kIndexRounding = 1e-10;

// How far the cubic moves from its value at m within m - r .. m + r at most:
// |p'(m)| r + |p''(m)| r^2 / 2 + |d| r^3.
double CubicReach(const cubicRec& c, double m, double r) {
  return std::fabs(CubicValue(c, 1, m)) * r + std::fabs(CubicValue(c, 2, m)) * r * r / 2.0 +
         std::fabs(c.d) * r * r * r;
}

// Every number finite, tested without a branch per number.
bool AllFinite(std::initializer_list<double> values) {
  bool finite = true;
  for (double v : values) finite &= std::isfinite(v);
  return finite;
}

// False where the derivative b + 2 c u + 3 d u^2 cannot vanish inside
// 0 .. length: it has one strict sign at both ends and the vertex of the
// parabola lies outside (the derivative is monotone there).  Most intervals
// of a dense curve are so, and are spared the roots.
bool MayTurnInside(const cubicRec& c, double length) {
  const double atStart = c.b, atEnd = CubicValue(c, 1, length);
  if (!(atStart > 0.0 && atEnd > 0.0) && !(atStart < 0.0 && atEnd < 0.0)) return true;
  if (c.d == 0.0) return false;
  const double vertex = -c.c / (3.0 * c.d);
  return !(vertex <= 0.0 || vertex >= length);
}

}  // namespace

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
  OweIndex();
  return true;
}

void splParObj::SelectInterval(std::int32_t i) {
  const std::lock_guard<std::mutex> lock(positionLock_);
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
  const bool ok = SetScales(graph, std::fabs(x.pix / currentWindow.rangeX.span),
                            std::fabs(y.pix / currentWindow.rangeY.span));
  OweIndex();
  return ok;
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

bool splParObj::MarchParameter(const IntervalCubics& c, double px, double py, double& u) const {
  struct Sample {
    double u, dist;
  };
  auto sample = [&](double at) {
    return Sample{at, PixelDistance(px, py, CubicValue(c.x, 0, at), CubicValue(c.y, 0, at))};
  };
  const double h = c.h;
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

void splParObj::IntervalReach(std::int32_t i, const cubicRec& cx, const cubicRec& cy, double& r,
                              double& mx, double& my, double& reachX, double& reachY) const {
  // Around the middle of the interval each cubic moves by at most its reach
  // within the half length r.
  r = (knotT[i + 1] - knotT[i]) / 2.0;
  mx = CubicValue(cx, 0, r);
  my = CubicValue(cy, 0, r);
  reachX = CubicReach(cx, r, r);
  reachY = CubicReach(cy, r, r);
}

double splParObj::IntervalLowerBound(std::int32_t i, double px, double py) const {
  if (!IsInterval(i)) return MaxDouble;
  double r = 0.0, mx = 0.0, my = 0.0, reachX = 0.0, reachY = 0.0;
  IntervalReach(i, GetCubic(i, xParams.a, xParams.b, xParams.c, xParams.d),
                GetCubic(i, yParams.a, yParams.b, yParams.c, yParams.d), r, mx, my, reachX, reachY);
  const double middle = PixelDistance(px, py, mx, my);
  return middle - Hypot(reachX * graph.scaleX, reachY * graph.scaleY);
}

bool splParObj::StaysFartherThan(std::int32_t i, double px, double py, double limit) const {
  if (!IsInterval(i)) return false;
  const cubicRec cx = GetCubic(i, xParams.a, xParams.b, xParams.c, xParams.d);
  const cubicRec cy = GetCubic(i, yParams.a, yParams.b, yParams.c, yParams.d);
  const double sx = graph.scaleX, sy = graph.scaleY;
  const double Px = px * sx, Py = py * sy;
  // The piece around the middle m of u0 .. u1 moves by at most its reach
  // within its half length r; a piece that cannot be shown farther is
  // halved, down to kDepth halvings.
  constexpr int kDepth = 8;
  auto farther = [&](auto& self, double u0, double u1, int depth) -> bool {
    const double r = (u1 - u0) / 2.0, m = u0 + r;
    const double mx = CubicValue(cx, 0, m) * sx, my = CubicValue(cy, 0, m) * sy;
    const double R = Hypot(CubicReach(cx, m, r) * sx, CubicReach(cy, m, r) * sy);
    const double margin =
        kIndexRounding * (std::fabs(mx) + std::fabs(my) + std::fabs(Px) + std::fabs(Py) + R);
    const double below = Hypot(mx - Px, my - Py) - R - margin;
    if (below >= limit) return true;
    if (!(below == below) || depth == kDepth) return false;
    return self(self, u0, m, depth + 1) && self(self, m, u1, depth + 1);
  };
  return farther(farther, 0.0, knotT[i + 1] - knotT[i], 0);
}

PixelBox splParObj::IntervalBox(std::int32_t i) const {
  if (!IsInterval(i)) return PixelBox{};
  return IntervalBox(i, GetCubic(i, xParams.a, xParams.b, xParams.c, xParams.d),
                     GetCubic(i, yParams.a, yParams.b, yParams.c, yParams.d));
}

PixelBox splParObj::IntervalBox(std::int32_t i, const cubicRec& cx, const cubicRec& cy) const {
  PixelBox box;
  const double length = knotT[i + 1] - knotT[i];
  // A coordinate takes its extremes at the ends of the interval or where its
  // derivative b + 2 c u + 3 d u^2 vanishes inside.
  // Both are widened by the rounding of terms as large as the cubic's, where
  // they cancel to a smaller value.
  auto extremes = [length](const cubicRec& c, double scale, double& lo, double& hi) {
    lo = hi = c.a * scale;
    auto take = [&](double u) {
      const double v = CubicValue(c, 0, u) * scale;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    };
    take(length);
    double r1 = 0.0, r2 = 0.0;
    if (MayTurnInside(c, length) && CubicStationary(c, r1, r2)) {
      for (double r : {r1, r2}) {
        if (r > 0.0 && r < length) take(r);
      }
    }
    const double terms = (std::fabs(c.b) * length + std::fabs(c.c) * length * length +
                          std::fabs(c.d) * length * length * length) *
                         scale;
    lo -= kIndexRounding * terms;
    hi += kIndexRounding * terms;
  };
  double xlo = 0.0, xhi = 0.0, ylo = 0.0, yhi = 0.0;
  extremes(cx, graph.scaleX, xlo, xhi);
  extremes(cy, graph.scaleY, ylo, yhi);
  const double qx = xParams.a[i + 1] * graph.scaleX, qy = yParams.a[i + 1] * graph.scaleY;
  // Without finite numbers the box is the whole plane: it rules nothing out.
  if (!AllFinite({xlo, xhi, ylo, yhi, qx, qy, cx.b, cx.c, cx.d, cy.b, cy.c, cy.d})) {
    const double inf = std::numeric_limits<double>::infinity();
    return PixelBox{-inf, -inf, inf, inf};
  }
  box.Include(xlo, ylo);
  box.Include(xhi, yhi);
  box.Include(qx, qy);
  return box;
}

void PixelBox::Include(double x, double y) {
  loX = std::min(loX, x);
  hiX = std::max(hiX, x);
  loY = std::min(loY, y);
  hiY = std::max(hiY, y);
}

void PixelBox::Include(const PixelBox& b) {
  if (b.Empty()) return;
  Include(b.loX, b.loY);
  Include(b.hiX, b.hiY);
}

double PixelBox::Distance(double x, double y) const {
  if (Empty()) return std::numeric_limits<double>::infinity();
  const double dx = x < loX ? loX - x : (x > hiX ? x - hiX : 0.0);
  const double dy = y < loY ? loY - y : (y > hiY ? y - hiY : 0.0);
  return Hypot(dx, dy);
}

double PixelBox::Magnitude() const {
  if (Empty()) return 0.0;
  return std::max({std::fabs(loX), std::fabs(hiX), std::fabs(loY), std::fabs(hiY)});
}

namespace {

double IndexMargin(const CurveIndex::Node& node, double x, double y) {
  return kIndexRounding * (node.reach.Magnitude() + std::fabs(x) + std::fabs(y));
}

// No point in the box lies nearer to (x, y) than this many pixels, less the
// rounding of the box.
double BoxLowerBound(const PixelBox& box, double x, double y) {
  return box.Distance(x, y) - kIndexRounding * (box.Magnitude() + std::fabs(x) + std::fabs(y));
}

// The least and the largest product of a number in [a0, a1] and one in
// [b0, b1].
void ProductRange(double a0, double a1, double b0, double b1, double& lo, double& hi) {
  const double p[4] = {a0 * b0, a0 * b1, a1 * b0, a1 * b1};
  lo = std::min({p[0], p[1], p[2], p[3]});
  hi = std::max({p[0], p[1], p[2], p[3]});
}

// A walk that has seen chords of one type ends at the first chord of another
// type; one that has seen no chord at the first chord of any type.
constexpr int kAnyChord = 2;

// True when no chord of the node can end a walk looking for a chord that is
// not of the type given: the pointer (x, y) lies beyond the end of every
// chord (type 1: (P - Q1) . u >= 0 for every end Q1 and unit vector u),
// before the start of every chord (type -1: (P - Q0) . u <= 0), or the node
// has no chord of non-zero length.
bool NodeHoldsOnlyType(const CurveIndex::Node& node, double x, double y, int type) {
  if (!node.finite) return false;
  if (node.directions.Empty()) return true;
  if (type == kAnyChord) return false;
  const PixelBox& b = node.reach;
  const PixelBox& u = node.directions;
  double xlo = 0.0, xhi = 0.0, ylo = 0.0, yhi = 0.0;
  ProductRange(x - b.hiX, x - b.loX, u.loX, u.hiX, xlo, xhi);
  ProductRange(y - b.hiY, y - b.loY, u.loY, u.hiY, ylo, yhi);
  const double margin = IndexMargin(node, x, y);
  if (type > 0) return xlo + ylo >= margin;
  return xhi + yhi <= -margin;
}

}  // namespace

bool splParObj::BuildIndex(CurveIndex& index) const {
  index.built = false;
  const std::int32_t n = lastKnot;
  if (n < 1) return false;
  const std::int32_t leaves = (n + CurveIndex::kLeafIntervals - 1) / CurveIndex::kLeafIntervals;
  std::int32_t leafBase = 1;
  while (leafBase < leaves) leafBase *= 2;
  try {
    index.nodes.assign(2 * static_cast<std::size_t>(leafBase), CurveIndex::Node{});
  } catch (const std::bad_alloc&) {
    index.nodes.clear();
    return false;
  }
  index.leafBase = leafBase;
  index.intervals = n;
  const double sx = graph.scaleX, sy = graph.scaleY;
  const double* ax = xParams.a.Base();
  const double* ay = yParams.a.Base();
  for (std::int32_t i = 0; i < n; ++i) {
    CurveIndex::Node& leaf = index.nodes[leafBase + i / CurveIndex::kLeafIntervals];
    const cubicRec cubicX = GetCubic(i, xParams.a, xParams.b, xParams.c, xParams.d);
    const cubicRec cubicY = GetCubic(i, yParams.a, yParams.b, yParams.c, yParams.d);
    double r = 0.0, mx = 0.0, my = 0.0, reachX = 0.0, reachY = 0.0;
    IntervalReach(i, cubicX, cubicY, r, mx, my, reachX, reachY);
    // The disc of the lower bound has the radius hypot(rx, ry) <= rx + ry.
    const double cx = mx * sx, cy = my * sy, half = reachX * sx + reachY * sy;
    const double q0x = ax[i] * sx, q0y = ay[i] * sy, q1x = ax[i + 1] * sx, q1y = ay[i + 1] * sy;
    // The chord's direction as the walk computes it.
    const double dx = (ax[i + 1] - ax[i]) * sx, dy = (ay[i + 1] - ay[i]) * sy;
    const double L = Hypot(dx, dy);
    const PixelBox box = IntervalBox(i, cubicX, cubicY);
    if (!AllFinite({cx, cy, half, reachX * sx, reachY * sy, q0x, q0y, q1x, q1y, L, box.loX, box.hiX,
                    box.loY, box.hiY})) {
      leaf.finite = false;
    }
    if (!leaf.finite) continue;
    leaf.reach.Include(cx - half, cy - half);
    leaf.reach.Include(cx + half, cy + half);
    leaf.reach.Include(q0x, q0y);
    leaf.reach.Include(q1x, q1y);
    leaf.extent.Include(box);
    leaf.knots.Include(q0x, q0y);
    leaf.knots.Include(q1x, q1y);
    if (L != 0.0) leaf.directions.Include(dx / L, dy / L);
  }
  for (std::int32_t v = leafBase - 1; v >= 1; --v) {
    CurveIndex::Node& node = index.nodes[v];
    const CurveIndex::Node& a = index.nodes[2 * v];
    const CurveIndex::Node& b = index.nodes[2 * v + 1];
    node.finite = a.finite && b.finite;
    node.reach = a.reach;
    node.reach.Include(b.reach);
    node.extent = a.extent;
    node.extent.Include(b.extent);
    node.knots = a.knots;
    node.knots.Include(b.knots);
    node.directions = a.directions;
    node.directions.Include(b.directions);
  }
  index.calculation = calculationCount;
  index.scaleX = sx;
  index.scaleY = sy;
  index.built = true;
  return true;
}

bool splParObj::IndexIsCurrent() const {
  return isCalculated && index_.built && index_.calculation == calculationCount &&
         index_.scaleX == graph.scaleX && index_.scaleY == graph.scaleY;
}

void splParObj::OweIndex() {
  // Recalc and SetGraph, the only callers, run while no search does.
  if (indexState_.load(std::memory_order_relaxed) != IndexState::kBuilt || !IndexIsCurrent()) {
    indexState_.store(IndexState::kOwed, std::memory_order_relaxed);
  }
}

const CurveIndex* splParObj::CurrentIndex() const {
  IndexState state = indexState_.load(std::memory_order_acquire);
  if (state == IndexState::kOwed && isCalculated) {
    const std::lock_guard<std::mutex> lock(indexLock_);
    state = indexState_.load(std::memory_order_relaxed);
    if (state == IndexState::kOwed) {
      state = BuildIndex(index_) ? IndexState::kBuilt : IndexState::kUnbuilt;
      indexState_.store(state, std::memory_order_release);
    }
  }
  return state == IndexState::kBuilt && IndexIsCurrent() ? &index_ : nullptr;
}

void CurveIndex::LeafIntervals(std::int32_t first, std::int32_t count, std::int32_t& lo,
                               std::int32_t& hi) const {
  lo = first * kLeafIntervals;
  hi = std::min(intervals, (first + count) * kLeafIntervals);
}

std::int32_t splParObj::IndexedWalk(const CurveIndex& index, double px, double py, int direction,
                                    std::int32_t start) const {
  std::int32_t i = std::clamp(start, 0, knotCount - 1);
  if (direction == 0 || i >= lastKnot) return i < lastKnot ? i : lastKnot - 1;
  // The walk's first chord is its start; from there on it ends at the first
  // chord whose type differs from the start's, or at the first chord at all
  // when the start has none.
  int type = 0;
  double value = 0.0;
  int seen = kAnyChord;
  if (ChordProjection(px, py, i, type, value)) {
    if (type == 0) return i;
    seen = type;
  }
  const double x = px * graph.scaleX, y = py * graph.scaleY;
  std::int32_t found = -1;
  // Leaves first .. first + count - 1 in the walk's direction, beyond i.
  auto visit = [&](auto& self, std::int32_t v, std::int32_t first, std::int32_t count) -> bool {
    std::int32_t lo = 0, hi = 0;
    index.LeafIntervals(first, count, lo, hi);
    if (lo >= hi || (direction > 0 ? hi - 1 <= i : lo >= i)) return false;
    if (NodeHoldsOnlyType(index.nodes[v], x, y, seen)) return false;
    if (count == 1) {
      for (std::int32_t j = direction > 0 ? std::max(lo, i + 1) : std::min(hi - 1, i - 1);
           j >= lo && j < hi; j += direction) {
        int t = 0;
        double d = 0.0;
        if (ChordProjection(px, py, j, t, d) && (seen == kAnyChord || t != seen)) {
          found = j;
          return true;
        }
      }
      return false;
    }
    const std::int32_t half = count / 2;
    if (direction > 0) {
      return self(self, 2 * v, first, half) || self(self, 2 * v + 1, first + half, half);
    }
    return self(self, 2 * v + 1, first + half, half) || self(self, 2 * v, first, half);
  };
  if (visit(visit, 1, 0, index.leafBase)) return found;
  return direction < 0 ? 0 : lastKnot - 1;
}

double splParObj::NearestKnotBelow(const CurveIndex& index, double px, double py,
                                   double limit) const {
  double nearest = limit;
  const double x = px * graph.scaleX, y = py * graph.scaleY;
  auto visit = [&](auto& self, std::int32_t v, std::int32_t first, std::int32_t count) -> void {
    const CurveIndex::Node& node = index.nodes[v];
    if (node.finite && node.knots.Distance(x, y) - IndexMargin(node, x, y) >= nearest) return;
    if (count == 1) {
      // the knots at both ends of the leaf's intervals
      std::int32_t lo = 0, hi = 0;
      index.LeafIntervals(first, 1, lo, hi);
      for (std::int32_t i = lo; i <= hi && lo < hi; ++i) {
        nearest = std::min(nearest, PixelDistance(px, py, xParams.a[i], yParams.a[i]));
      }
      return;
    }
    const std::int32_t half = count / 2;
    const double d0 = index.nodes[2 * v].knots.Distance(x, y);
    const double d1 = index.nodes[2 * v + 1].knots.Distance(x, y);
    if (d1 < d0) {
      self(self, 2 * v + 1, first + half, half);
      self(self, 2 * v, first, half);
    } else {
      self(self, 2 * v, first, half);
      self(self, 2 * v + 1, first + half, half);
    }
  };
  visit(visit, 1, 0, index.leafBase);
  return nearest;
}

CurvePoint splParObj::NearestOnCurve(const CurveIndex& index, double px, double py,
                                     CurvePoint best) const {
  const double x = px * graph.scaleX, y = py * graph.scaleY;
  // Runs of intervals, and single intervals (count 0, v the interval), by the
  // least distance that a point of theirs can have.
  struct Run {
    double below;
    std::int32_t v, first, count;
    bool operator>(const Run& r) const { return below > r.below; }
  };
  auto below = [&](std::int32_t v) {
    const CurveIndex::Node& node = index.nodes[v];
    if (!node.finite) return -std::numeric_limits<double>::infinity();
    return node.extent.Distance(x, y) - IndexMargin(node, x, y);
  };
  std::vector<Run> heap;
  heap.reserve(64);
  auto push = [&](const Run& run) {
    if (!(run.below < best.dist - kNearestSlackPixels)) return;
    heap.push_back(run);
    std::push_heap(heap.begin(), heap.end(), std::greater<>{});
  };
  push({below(1), 1, 0, index.leafBase});
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), std::greater<>{});
    const Run run = heap.back();
    heap.pop_back();
    if (!(run.below < best.dist - kNearestSlackPixels)) break;
    if (run.count == 0) {
      if (StaysFartherThan(run.v, px, py, best.dist - kNearestSlackPixels)) continue;
      const CurvePoint found = NearestInInterval(run.v, px, py);
      if (found.dist < best.dist) best = found;
      continue;
    }
    if (run.count == 1) {
      std::int32_t lo = 0, hi = 0;
      index.LeafIntervals(run.first, 1, lo, hi);
      for (std::int32_t i = lo; i < hi; ++i) push({BoxLowerBound(IntervalBox(i), x, y), i, 0, 0});
      continue;
    }
    const std::int32_t half = run.count / 2;
    push({below(2 * run.v), 2 * run.v, run.first, half});
    push({below(2 * run.v + 1), 2 * run.v + 1, run.first + half, half});
  }
  return best;
}

CurvePoint splParObj::WalkPoint(const CurveIndex* index, double px, double py, std::int32_t from,
                                const DerivRec& at, std::int32_t& walked,
                                IntervalCubics& cubics) const {
  const DerivRec& c = at;
  const int direction = SignOf(c.x1 * graph.scaleX * ((px - c.x0) * graph.scaleX) +
                               c.y1 * graph.scaleY * ((py - c.f0) * graph.scaleY));
  walked = index != nullptr ? IndexedWalk(*index, px, py, direction, from)
                            : IntervalWalk(px, py, direction, from);
  CurvePoint point;
  double u = 0.0;
  if (TakeCubics(walked, cubics) && MarchParameter(cubics, px, py, u)) {
    point = {walked, u,
             PixelDistance(px, py, CubicValue(cubics.x, 0, u), CubicValue(cubics.y, 0, u))};
  }
  return point;
}

bool splParObj::NotBeyondNearestKnot(const CurveIndex* index, double px, double py, double bound,
                                     KnotDistance& knot) const {
  if (bound <= knot.atLeast) return true;
  if (bound > knot.atMost || index == nullptr) return false;
  const double below = NearestKnotBelow(*index, px, py, bound);
  if (below < bound) {
    knot.atMost = below;
    return false;
  }
  knot.atLeast = bound;
  return true;
}

bool splParObj::ReplacesPoint(std::int32_t i, double px, double py, const CurveIndex* index,
                              KnotDistance& knot, CurvePoint& best) const {
  const double limit = best.dist - kNearestTiePixels;
  const double bound = IntervalLowerBound(i, px, py);
  if (!(bound < limit && NotBeyondNearestKnot(index, px, py, bound, knot))) return false;
  // Where the index is at hand, an interval shown to lie nowhere nearer than
  // the limit is not solved: its exact point could not replace the guess.
  if (index != nullptr &&
      (BoxLowerBound(IntervalBox(i), px * graph.scaleX, py * graph.scaleY) >= limit ||
       StaysFartherThan(i, px, py, limit))) {
    return false;
  }
  const CurvePoint found = NearestInInterval(i, px, py);
  if (!(found.dist < limit)) return false;
  best = found;
  return true;
}

CurvePoint splParObj::WholeCurveSearch(double px, double py, std::int32_t walked, CurvePoint best,
                                       NearestOutcome& outcome) const {
  double nearestKnot = MaxDouble;
  for (std::int32_t i = 0; i < knotCount; ++i) {
    nearestKnot = std::min(nearestKnot, PixelDistance(px, py, xParams.a[i], yParams.a[i]));
  }
  KnotDistance knot{nearestKnot, nearestKnot};
  bool replaced = ReplacesPoint(walked, px, py, nullptr, knot, best);
  for (std::int32_t i = 0; i < lastKnot; ++i) {
    if (i != walked && ReplacesPoint(i, px, py, nullptr, knot, best)) replaced = true;
  }
  outcome = replaced ? NearestOutcome::kWalkPointReplaced : NearestOutcome::kWalkPointStands;
  return best;
}

CurvePoint splParObj::IndexedSearch(const CurveIndex& index, double px, double py,
                                    std::int32_t walked, CurvePoint best,
                                    NearestOutcome& outcome) const {
  // The nearest knot is looked for only as far as a bound needs it; the
  // knots of the walk's interval bound it from above.
  KnotDistance knot;
  for (std::int32_t i : {walked, walked + 1}) {
    knot.atMost = std::min(knot.atMost, PixelDistance(px, py, xParams.a[i], yParams.a[i]));
  }
  bool replaced = ReplacesPoint(walked, px, py, &index, knot, best);
  const double x = px * graph.scaleX, y = py * graph.scaleY;
  auto visit = [&](auto& self, std::int32_t v, std::int32_t first, std::int32_t count) -> void {
    if (replaced) return;
    const CurveIndex::Node& node = index.nodes[v];
    if (node.finite) {
      const double margin = IndexMargin(node, x, y);
      if (node.reach.Distance(x, y) - margin > knot.atMost) return;
      if (node.extent.Distance(x, y) - margin >= best.dist - kNearestTiePixels) return;
    }
    if (count == 1) {
      std::int32_t lo = 0, hi = 0;
      index.LeafIntervals(first, 1, lo, hi);
      for (std::int32_t i = lo; i < hi && !replaced; ++i) {
        if (i != walked) replaced = ReplacesPoint(i, px, py, &index, knot, best);
      }
      return;
    }
    const std::int32_t half = count / 2;
    self(self, 2 * v, first, half);
    self(self, 2 * v + 1, first + half, half);
  };
  visit(visit, 1, 0, index.leafBase);
  if (replaced) best = NearestOnCurve(index, px, py, best);
  outcome = replaced ? NearestOutcome::kWalkPointReplaced : NearestOutcome::kWalkPointStands;
  return best;
}

bool splParObj::TakeCubics(std::int32_t i, IntervalCubics& c) const {
  if (!isCalculated || !IsInterval(i)) return false;
  return i == c.interval || CubicsOf(i, c);
}

bool splParObj::NearestPoint(double x, double y, double& t, DerivRec& deriv, NearestSearch search) {
  t = -1.0;
  if (!isCalculated) return false;
  const double px = NormX(x), py = NormY(y);
  if (!std::isfinite(px) || !std::isfinite(py)) return false;
  // Without an index built for the current curve and graph the whole curve
  // is searched: nothing here writes the index that other calls read.
  const CurveIndex* index = nullptr;
  if (search == NearestSearch::kIndexed && std::isfinite(px * graph.scaleX) &&
      std::isfinite(py * graph.scaleY)) {
    index = CurrentIndex();
  }
  // The walk ends at the first chord whose band holds the pointer, however
  // far across it lies: the rest of the curve is searched for a point nearer
  // than the walk's by more than the tie margin.
  // The search's own copies of the current position and the active interval.
  std::int32_t from = 0;
  DerivRec fromDeriv;
  IntervalCubics found;
  {
    const std::lock_guard<std::mutex> lock(positionLock_);
    from = currentInterval;
    fromDeriv = currentDeriv;
    if (actInterval >= 0) found = {actInterval, tL, h, xCubic, yCubic};
  }
  std::int32_t walked = 0;
  CurvePoint best = WalkPoint(index, px, py, from, fromDeriv, walked, found);
  NearestOutcome outcome = NearestOutcome::kWalkPointStands;
  best = index != nullptr ? IndexedSearch(*index, px, py, walked, best, outcome)
                          : WholeCurveSearch(px, py, walked, best, outcome);
  // A point that cannot be placed is a failure, not the start of the curve.
  const bool placed = best.interval >= 0 && TakeCubics(best.interval, found);
  double at = found.tL + best.u;
  Clamp(knotT.range.min, knotT.range.max, at);
  const bool located = placed && TakeCubics(knotT.Locate(at), found);
  const double u = at - found.tL;
  DerivRec here;
  if (located) here = EvalAllAt(found.x, found.y, u);
  {
    const std::lock_guard<std::mutex> lock(positionLock_);
    nearestOutcome = outcome;
    if (located) {
      MakeActive(found);
      currentDeriv = here;
      currentInterval = found.interval;
      currentT = at;
    }
  }
  if (!located) {
    if (placed) {
      deriv.x0 = NoValue;
      deriv.f0 = NoValue;
    }
    return false;
  }
  t = at;
  deriv = EvalAllReal(found.x, found.y, u);
  return true;
}

}  // namespace curvix
