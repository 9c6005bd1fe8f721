#include "evaluation/curvix/tangents.hpp"

#include <algorithm>
#include <cmath>

namespace curvix {

namespace {

bool Finite(const tangentRec& r) {
  return std::isfinite(r.pGlo) && std::isfinite(r.xWld) && std::isfinite(r.yWld) &&
         std::isfinite(r.coef0) && std::isfinite(r.coef1) && std::isfinite(r.d2x);
}

// Root of F in [u0, u1] by bisection to tolerance e, from the values (or
// only the signs) f0 and f1 of F at the ends.  An exact root at an end is
// that end; ends of one sign (or a NaN) have no root to offer.
template <class F>
bool BisectFrom(const F& f, double u0, double u1, double f0, double f1, double e, double& u) {
  if (std::isnan(f0) || std::isnan(f1)) return false;
  if (f0 == 0.0) {
    u = u0;
    return true;
  }
  if (f1 == 0.0) {
    u = u1;
    return true;
  }
  if (SignOf(f0) == SignOf(f1)) return false;
  double r, d;
  if (f0 >= 0.0) {
    r = u1;
    d = u0 - u1;
  } else {
    r = u0;
    d = u1 - u0;
  }
  for (int round = 0; round < 53; ++round) {
    d /= 2.0;
    const double m = r + d;
    const double fm = f(m);
    if (std::isnan(fm)) return false;
    if (fm <= 0.0) r = m;
    if (std::fabs(d) < e || fm == 0.0) break;
  }
  u = r;
  return std::isfinite(u);
}

template <class F>
bool Bisect(const F& f, double u0, double u1, double e, double& u) {
  const double f1 = f(u1);
  const double f0 = f(u0);
  return BisectFrom(f, u0, u1, f0, f1, e, u);
}

bool KnotSlopeDefined(const splParObj& obj, std::int32_t k) {
  return k >= 0 && k < obj.slopeList.Count() && obj.slopeList[k] != NoValue;
}

// The parameter u in [u0, u1] of the active interval where the slope of a
// smooth piece (not straight) equals m, taken only where the slope equals m
// to kParallelSlopeTolerance.  Where dx/dt vanishes inside, the slope has a
// pole: slope - m changes its sign there without a root, and the bisection
// over the whole range may end on the pole.  Then the range is split at the
// poles and each part is searched on its own, from the side where the
// search comes from (the top when downwards).
bool SlopeRootInInterval(const splParObj& obj, double m, double u0, double u1, bool fromTop,
                         double& u) {
  auto F = [&](double v) { return obj.Slope(v) - m; };
  const double tolerance =
      kParallelSlopeTolerance * std::max(std::fabs(m), obj.SpanY() / obj.SpanX());
  auto hasSlopeM = [&](double at) {
    const double slope = obj.Slope(at);
    return slope != NoValue && std::fabs(slope - m) <= tolerance;
  };
  double root = 0.0;
  if (Bisect(F, u0, u1, EpsDouble, root) && hasSlopeM(root)) {
    u = root;
    return true;
  }
  double ends[4] = {u0, 0.0, 0.0, u1};
  int count = 1;
  double r1 = 0.0, r2 = 0.0;
  const bool stationary = CubicStationary(obj.xCubic, r1, r2);
  if (stationary) {
    if (r1 > r2) std::swap(r1, r2);
    for (const double r : {r1, r2}) {
      if (r > ends[count - 1] && r < u1) ends[count++] = r;
    }
  }
  ends[count++] = u1;
  auto isPole = [&](int end) {
    const double at = ends[end];
    return (end > 0 && end < count - 1) || obj.EvalDX(at) == 0.0 ||
           (stationary && (at == r1 || at == r2));
  };
  // The value (or only the sign) of slope - m at an end of the part lo ..
  // hi; at a pole the limit from inside the part.
  auto endValue = [&](int end, double lo, double hi) {
    const double at = ends[end];
    if (!isPole(end)) return F(at);
    const int inside = SignOf(obj.EvalDX(lo + (hi - lo) / 2.0));
    const double dy = obj.EvalDY(at);
    if (dy != 0.0) return static_cast<double>(SignOf(dy) * inside);
    // a cusp: the slope tends to the ratio of the second derivatives
    const double ddx = obj.EvalDDX(at);
    return ddx != 0.0 ? obj.EvalDDY(at) / ddx - m : NoValue;
  };
  for (int j = 0; j < count - 1; ++j) {
    const int part = fromTop ? count - 2 - j : j;
    const double lo = ends[part], hi = ends[part + 1];
    if (lo > hi) continue;
    if (BisectFrom(F, lo, hi, endValue(part, lo, hi), endValue(part + 1, lo, hi), EpsDouble,
                   root) &&
        hasSlopeM(root)) {
      u = root;
      return true;
    }
  }
  return false;
}

// The tangent of slope m in the interval found: the local range is cut to
// the visible range where it begins or ends there.
bool ParallelInInterval(splParObj& obj, const VisibleRange& range, std::int32_t found, double m,
                        bool fromTop, tangentRec& rgt) {
  if (!obj.SetActInterval(found)) return false;
  const fltMin1RngArrObj& slopes = obj.slopeList;
  double u0 = 0.0, u1 = obj.h;
  if (range.entryInterval == found) u0 = range.entryT - obj.tL;
  if (range.exitInterval == found) u1 = range.exitT - obj.tL;
  double u = 0.0;
  if (obj.actDegree == 1) {
    // straight pieces: the slope runs linearly between the knot slopes
    if (!KnotSlopeDefined(obj, found) || !KnotSlopeDefined(obj, found + 1)) return false;
    const double s0 = slopes[found], s1 = slopes[found + 1], h = obj.h;
    if (!Bisect([&](double v) { return s0 + v * (s1 - s0) / h - m; }, u0, u1, EpsDouble, u)) {
      return false;
    }
  } else if (!SlopeRootInInterval(obj, m, u0, u1, fromTop, u)) {
    return false;
  }
  tangentRec tangent;
  if (!MakeTangent(obj, tangent, u)) return false;
  SetTangentSlope(tangent, m);
  if (!Finite(tangent)) return false;
  rgt = tangent;
  return true;
}

bool ParallelTangent(splParObj& obj, const VisibleRange& range, const tangentRec& lft,
                     tangentRec& rgt) {
  if (!obj.SetActInterval(lft.indx)) return false;
  const fltMin1RngArrObj& slopes = obj.slopeList;
  int s = 0;
  if (lft.d2x != 0.0) {
    s = SignOf(lft.coef1) * SignOf(lft.d2x);
  } else {
    const std::int32_t lo = lft.indx - 1 < 0 ? lft.indx : lft.indx - 1;
    const std::int32_t hi = lft.indx + 1 >= slopes.Count() ? lft.indx : lft.indx + 1;
    if (!KnotSlopeDefined(obj, lo) || !KnotSlopeDefined(obj, hi)) return false;
    s = SignOf(lft.coef1) * SignOf(slopes[hi] - slopes[lo]);
  }
  if (s == 0) return false;

  const std::int32_t lo = std::min(range.entryInterval, range.exitInterval);
  const std::int32_t hi = std::max(range.entryInterval, range.exitInterval);
  const double m = lft.coef1;
  // A tangent point exactly on a knot (u = 0) is also the end of the interval
  // before it: a root there would be the first tangent again.
  const bool onKnot = lft.pGlo == obj.knotT[lft.indx];
  auto excluded = [&](std::int32_t interval) {
    return interval == lft.indx || (onKnot && interval == lft.indx - 1);
  };
  // Every interval whose knot slopes bracket m is a candidate, in the order
  // of the search; one without a point of slope m (a pole between the knot
  // slopes) passes the search on to the next.
  if (s > 0) {  // downwards
    std::int32_t k = hi < obj.lastKnot ? hi + 1 : hi;
    while (k >= lo && !KnotSlopeDefined(obj, k)) --k;
    if (k < lo) return false;
    double prev = slopes[k];
    for (--k; k >= lo; --k) {
      if (!KnotSlopeDefined(obj, k)) continue;
      if (Between(slopes[k], prev, m) && !excluded(k) &&
          ParallelInInterval(obj, range, k, m, true, rgt)) {
        return true;
      }
      prev = slopes[k];
    }
  } else {  // upwards
    std::int32_t k = lo;
    while (k <= hi && !KnotSlopeDefined(obj, k)) ++k;
    if (k > hi) return false;
    double prev = slopes[k];
    for (++k; k <= hi; ++k) {
      if (!KnotSlopeDefined(obj, k)) continue;
      if (Between(prev, slopes[k], m) && !excluded(k - 1) &&
          ParallelInInterval(obj, range, k - 1, m, false, rgt)) {
        return true;
      }
      prev = slopes[k];
    }
  }
  return false;
}

bool MiddleTangent(splParObj& obj, const tangentRec& lft, const tangentRec& rgt, tangentRec& mid) {
  const double q = (lft.coef0 + rgt.coef0) / 2.0;
  const double m = lft.coef1;
  if (!std::isfinite(q) || !std::isfinite(m)) return false;
  const tangentRec& A = lft.pGlo <= rgt.pGlo ? lft : rgt;
  const tangentRec& B = lft.pGlo <= rgt.pGlo ? rgt : lft;
  auto L = [&](double x) { return q + m * x; };
  auto crosses = [&](double x0, double y0, double x1, double y1) {
    // The comparison of the two value ranges misses a crossing where they
    // only overlap (a crossing on a knot, or near one end of the stretch):
    // a change of sign of y - L, or y = L at the stretch's end, is one too.
    const double g0 = y0 - L(x0), g1 = y1 - L(x1);
    if (g1 == 0.0 || (g0 != 0.0 && SignOf(g0) != SignOf(g1))) return true;
    if (Between(y0, y1, L(x1))) return Between(y0, y1, L(x0));
    return Between(L(x0), L(x1), y1) && Between(L(x0), L(x1), y0);
  };
  double x0 = A.xWld, y0 = A.yWld;
  std::int32_t found = -1;
  for (std::int32_t k = A.indx + 1; k <= B.indx; ++k) {
    const double x1 = obj.RealX(obj.xParams.a[k]);
    const double y1 = obj.RealY(obj.yParams.a[k]);
    if (crosses(x0, y0, x1, y1)) {
      found = k - 1;
      break;
    }
    x0 = x1;
    y0 = y1;
  }
  if (found < 0) {
    if (!crosses(x0, y0, B.xWld, B.yWld)) return false;
    found = B.indx;
  }
  if (!obj.SetActInterval(found)) return false;
  double u0 = 0.0, u1 = obj.h;
  if (A.indx == found) u0 = A.pGlo - obj.tL;
  if (B.indx == found) u1 = B.pGlo - obj.tL;
  double u = 0.0;
  if (!Bisect([&](double v) { return obj.EvalY(v) - (q + m * obj.EvalX(v)); }, u0, u1, EpsDouble,
              u))
    return false;
  if (!MakeTangent(obj, mid, u) || !Finite(mid)) return false;
  return Between(lft.pGlo, rgt.pGlo, mid.pGlo);
}

}  // namespace

bool SetTangentSlope(tangentRec& tangent, double m) {
  tangent.coef1 = m;
  if (m != NoValue) {
    tangent.coef0 = tangent.yWld - m * tangent.xWld;
    return true;
  }
  tangent.coef0 = m;
  return false;
}

bool MakeTangent(splParObj& obj, tangentRec& tangent, double u) {
  const DerivRec d = obj.EvalAllReal(u);
  tangent.indx = obj.actInterval;
  tangent.iDum = -1;
  tangent.pGlo = u + obj.tL;
  tangent.xWld = d.x0;
  tangent.yWld = d.f0;
  const bool ok = SetTangentSlope(tangent, d.f1);
  if (ok) tangent.d2x = d.f2;
  return ok && Finite(tangent);
}

bool TangentAt(splParObj& obj, const VisibleRange& range, tangentRec& tangent, double t) {
  if (!(range.entryT <= t && t <= range.exitT)) return false;
  if (!obj.FindInterval(t)) return false;
  return MakeTangent(obj, tangent, t - obj.tL);
}

bool FindParallelTangents(splParObj& obj, double t, std::int32_t /*n*/, tangentRec& lft,
                          tangentRec& mid, tangentRec& rgt) {
  lft = mid = rgt = tangentRec{};
  const visibleRuns& runs = obj.currentWindow.runs;
  if (!obj.isCalculated || runs.entryT.Count() < 1 || runs.exitT.Count() < 1) return false;
  const VisibleRange range{runs.entryInterval[0], runs.entryT[0],
                           runs.exitInterval[runs.exitInterval.Count() - 1],
                           runs.exitT[runs.exitT.Count() - 1]};
  try {
    if (!TangentAt(obj, range, lft, t)) return false;
    if (!ParallelTangent(obj, range, lft, rgt)) return false;
    return MiddleTangent(obj, lft, rgt, mid);
  } catch (const ContainerFault&) {
    return false;
  }
}

}  // namespace curvix
