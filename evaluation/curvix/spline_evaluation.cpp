/*
 * Turns the active interval's normalised cubics into host-unit values and derivatives. It also
 * finds the offset at which the interval reaches a given x or y, and draws tangent segments.
 * CalcAll runs Calc, then CalcRanges walks the intervals to collect coordinate ranges, knot slopes
 * and the second-derivative range, and interval 0 is made active again. Derivatives by t scale by
 * the span alone, because the map to host units is affine.
 */
#include "evaluation/curvix/spline_evaluation.hpp"

#include <cmath>

namespace curvix {

double splEvalObj::Slope(double u) const {
  const double dx = EvalDX(u);
  if (dx == 0.0) return NoValue;
  return EvalDY(u) / dx;
}

double splEvalObj::SecondDeriv(double u) const {
  const double p = EvalDX(u);
  const double p3 = p * p * p;
  // The cube can underflow to zero, as it does for dx/dt = 1e-110, and this also gives NoValue.
  if (p3 == 0.0) return NoValue;
  return (p * EvalDDY(u) - EvalDY(u) * EvalDDX(u)) / p3;
}

void splEvalObj::FillSlopes(DerivRec& D) {
  if (D.x1 != 0.0) {
    D.f1 = D.y1 / D.x1;
    const double x3 = D.x1 * D.x1 * D.x1;
    D.f2 = x3 != 0.0 ? (D.x1 * D.y2 - D.y1 * D.x2) / x3 : NoValue;
  } else {
    D.f1 = NoValue;
    D.f2 = NoValue;
  }
}

DerivRec splEvalObj::EvalAllAt(const cubicRec& x, const cubicRec& y, double u) const {
  DerivRec D;
  EvalCubics(x, y, u, D);
  FillSlopes(D);
  return D;
}

DerivRec splEvalObj::EvalAllReal(const cubicRec& x, const cubicRec& y, double u) const {
  DerivRec D;
  EvalCubics(x, y, u, D);
  D.x0 = RealX(D.x0);
  D.f0 = RealY(D.f0);
  D.x1 *= SpanX();
  D.x2 *= SpanX();
  D.y1 *= SpanY();
  D.y2 *= SpanY();
  FillSlopes(D);
  return D;
}

bool splEvalObj::EvalAt(double t, double& x, double& y) {
  if (!FindInterval(t)) {
    x = y = NoValue;
    return false;
  }
  // FindInterval has made the interval that holds t active, so u is the offset into it.
  const double u = t - tL;
  if (!evalXFn) evalXFn = &splEvalObj::EvalX;
  if (!evalYFn) evalYFn = &splEvalObj::EvalY;
  x = (this->*evalXFn)(u);
  y = (this->*evalYFn)(u);
  return true;
}

namespace {

bool SolveInInterval(const cubicRec& cubic, double left, double right, double h, double target,
                     double& u) {
  // The target must lie between the interval's end values. The start value is always included, the
  // end value only when the start lies below it.
  if (!Between(left, right, target)) {
    u = 0.0;
    return false;
  }
  const double r = SolveCubic(cubic, target, h);
  if (r < 0.0) {
    u = 0.0;
    return false;
  }
  if (r <= h) {
    u = r;
    return true;
  }
  // A root beyond the interval's length is clamped to h and still counts as a failure.
  u = h;
  return false;
}

}  // namespace

bool splEvalObj::SolveXInInterval(double x, double& u) const {
  return SolveInInterval(xCubic, axL, axR, h, x, u);
}

bool splEvalObj::SolveYInInterval(double y, double& u) const {
  return SolveInInterval(yCubic, ayL, ayR, h, y, u);
}

xyObj ClipToUnit(const lineRec& line, double x) {
  xyObj P{x, line.m * x + line.q};
  if (line.m == 0.0) return P;
  // With m = 2 and q = -0.5 at x = 0, y is -0.5, so the point moves to (0.25, 0).
  if (P.y < -0.001) {
    P = {(0.0 - line.q) / line.m, 0.0};
  } else if (P.y > 1.001) {
    P = {(1.0 - line.q) / line.m, 1.0};
  }
  return P;
}

bool splEvalObj::TangentSegment(double t, xyObj& P1, xyObj& P2) const {
  // Reads only the active interval; the caller must make the interval that holds t active first.
  if (!(tL <= t && t < tR)) return false;
  const DerivRec D = EvalAllAt(t - tL);
  xyObj A, B;
  // The unit square covers the points' range. A flatter tangent is written as y = m x + q over x
  // 0..1 and clipped; a steeper one as x = m y + q over y 0..1.
  if (std::fabs(D.y1) < std::fabs(D.x1)) {
    lineRec line{D.y1 / D.x1, 0.0};
    line.q = D.f0 - line.m * D.x0;
    A = ClipToUnit(line, 0.0);
    B = ClipToUnit(line, 1.0);
  } else if (D.y1 != 0.0) {
    const double m = D.x1 / D.y1;
    const double q = D.x0 - m * D.f0;
    A = {q, 0.0};
    B = {m + q, 1.0};
  } else {
    return false;
  }
  P1 = {RealX(A.x), RealY(A.y)};
  P2 = {RealX(B.x), RealY(B.y)};
  return true;
}

bool splEvalObj::CalcAll() {
  // The count rises before Calc, so even a failed calculation marks data derived earlier as out of
  // date.
  ++calculationCount;
  if (!Calc()) return false;
  CalcRanges();
  if (SetActInterval(0)) {
    SetEvaluators(&splEvalObj::EvalX, &splEvalObj::EvalY);
    return true;
  }
  SetEvaluators(nullptr, nullptr);
  return false;
}

bool splEvalObj::Extrema(smoothParams& p, const cubicRec& cubic, double span, double min) {
  p.range.Include(cubic.a * span + min);
  double r1 = 0.0, r2 = 0.0;
  if (!CubicStationary(cubic, r1, r2)) return false;
  bool found = false;
  for (const double r : {r1, r2}) {
    // Only stationary points strictly inside the active interval count. End values come from the
    // next interval's start or from the closing Include in CalcRanges.
    if (0.0 < r && r < h) {
      p.range.Include(CubicValue(cubic, 0, r) * span + min);
      found = true;
    }
  }
  return found;
}

void splEvalObj::CalcRanges() {
  for (smoothParams* p : {&xParams, &yParams}) {
    p->lastExtremum = -1;
    p->extremumIntervals.SetCount(0);
  }
  SetEvaluators(&splEvalObj::EvalX, &splEvalObj::EvalY);
  knotT.range.Start(0.0);
  knotT.range.Include(knotT[lastKnot]);
  xParams.range.Start(RealX(xParams.a[0]));
  yParams.range.Start(RealY(yParams.a[0]));
  if (!SetActInterval(0)) {
    slopeList.PutAt(0, 0.0);
    secondDerivRange.Start(0.0);
    return;
  }
  secondDerivRange.Start(SecondDeriv(0.0));
  std::int32_t i = 0;
  // The loop stops at the first interval that cannot be made active. Afterwards h is the length of
  // the last interval visited, and its end value and end slope close the ranges.
  for (; i < lastKnot && SetActInterval(i); ++i) {
    if (Extrema(xParams, xCubic, SpanX(), MinX())) {
      xParams.extremumIntervals.InsertAt(xParams.extremumIntervals.Count(), i);
      xParams.lastExtremum = i;
    }
    if (Extrema(yParams, yCubic, SpanY(), MinY())) {
      yParams.extremumIntervals.InsertAt(yParams.extremumIntervals.Count(), i);
      yParams.lastExtremum = i;
    }
    slopeList.PutAt(i, Slope(0.0));
    secondDerivRange.Include(SecondDeriv(0.0));
  }
  xParams.range.Include(EvalX(h));
  yParams.range.Include(EvalY(h));
  slopeList.PutAt(i, Slope(h));
}

}  // namespace curvix
