/*
 * Fits the knot coordinates x(t) and y(t) separately into cubic coefficients a..d per interval and
 * caches one active interval for evaluation. Calc builds the knots and sizes the arrays only when
 * the knots are not valid, and treats two points as a straight line. Otherwise it fits each
 * coordinate by its degree, fills the last knot's row and activates interval 0.
 */
#include "evaluation/curvix/spline_calculation.hpp"

namespace curvix {

splSmtCalcObj::splSmtCalcObj(std::int32_t capacity) : xyListObj(capacity) {
  xParams.smtFct = 0.002;
  yParams.smtFct = 1.0;
}

// Only stores the settings; nothing is recalculated until the next Calc.
bool splSmtCalcObj::SetSmoothParams(const SmoothSetting& x, const SmoothSetting& y) {
  xParams.forceMonoton = x.forceMonoton;
  xParams.degree = x.degree;
  xParams.smtFct = x.smtFct;
  yParams.forceMonoton = y.forceMonoton;
  yParams.degree = y.degree;
  yParams.smtFct = y.smtFct;
  return true;
}

bool splSmtCalcObj::SmoothCoordinate(smoothParams& p, const fltMin1RngArrObj& values) {
  if (p.degree == 1) {
    LinearSegments(0, knotCount - 1, knotT, values, p.a, p.b, p.c, p.d);
    p.hasCoefficients = true;
  } else if (p.degree == 3) {
    int passes = 0;
    // The smoothing bound grows with the knot count: 50 knots at smtFct 0.002 give 0.1.
    p.hasCoefficients =
        SmoothSpline(0, knotCount - 1, knotT, values, p.weights, knotCount * p.smtFct, p.a, p.b,
                     p.c, p.d, passes, &p.smoothing);
  }
  // Any other degree keeps the coordinate's previous coefficients; without
  // any there is no curve to keep.
  return p.hasCoefficients;
}

bool splSmtCalcObj::Calc() {
  isCalculated = false;
  // Valid knots are reused, so a repeated Calc refits the coefficients without choosing knots
  // again.
  if (!knotsValid) {
    if (!BuildKnots()) return false;
    for (smoothParams* p : {&xParams, &yParams}) {
      for (fltMin1ArrObj* arr : {&p->a, &p->b, &p->c, &p->d}) {
        arr->GetMemory(knotCount);
        arr->SetCount(knotCount);
      }
      p->weights.GetMemory(knotCount);
      p->hasCoefficients = false;
    }
    slopeList.GetMemory(knotCount);
    if (pointCount == 2) {
      // Two points: the straight line through both, whatever the parameters.
      const double t1 = knotT[1];
      xParams.a[0] = knotX[0];
      xParams.b[0] = (knotX[1] - knotX[0]) / t1;
      xParams.c[0] = xParams.d[0] = 0.0;
      yParams.a[0] = knotY[0];
      yParams.b[0] = (knotY[1] - knotY[0]) / t1;
      yParams.c[0] = yParams.d[0] = 0.0;
      xParams.hasCoefficients = yParams.hasCoefficients = true;
      isCalculated = true;
      // Setting -1 defeats SetActInterval's early return, so the cache is reloaded from the new
      // coefficients.
      actInterval = -1;
      CloseLastKnot();
      return true;
    }
  }
  xParams.weights.SetCount(knotCount);
  xParams.weights.Fill(kWeightX);
  yParams.weights.SetCount(knotCount);
  yParams.weights.Fill(kWeightY);
  if (!SmoothCoordinate(xParams, knotX)) return false;
  if (!SmoothCoordinate(yParams, knotY)) return false;
  isCalculated = true;
  actInterval = -1;
  // CloseLastKnot leaves the last interval active; interval 0 is made active afterwards for
  // callers.
  const bool ok = CloseLastKnot() && SetActInterval(0);
  if (!ok) isCalculated = false;
  return ok;
}

bool splSmtCalcObj::SetActInterval(std::int32_t i) {
  if (!isCalculated || !IsInterval(i)) return false;
  if (i == actInterval) return true;
  IntervalCubics c;
  CubicsOf(i, c);
  MakeActive(c);
  return true;
}

void splSmtCalcObj::MakeActive(const IntervalCubics& c) {
  const std::int32_t i = c.interval;
  if (i == actInterval) return;
  tL = c.tL;
  tR = knotT[i + 1];
  axL = xParams.a[i];
  axR = xParams.a[i + 1];
  ayL = yParams.a[i];
  ayR = yParams.a[i + 1];
  h = c.h;
  xCubic = c.x;
  yCubic = c.y;
  // actDegree is the highest power with a non-zero coefficient in either cubic: x with c = 0.3 and
  // d = 0 plus a linear y gives 2.
  if (xCubic.d != 0.0 || yCubic.d != 0.0) {
    actDegree = 3;
  } else if (xCubic.c != 0.0 || yCubic.c != 0.0) {
    actDegree = 2;
  } else if (xCubic.b != 0.0 || yCubic.b != 0.0) {
    actDegree = 1;
  } else {
    actDegree = 0;
  }
  actInterval = i;
}

bool splSmtCalcObj::FindInterval(double t) {
  if (!isCalculated || !InTRange(t)) return false;
  // Intervals are half-open [tL, tR), so a t equal to a knot's t belongs to the interval that
  // starts there.
  if (actInterval >= 0 && tL <= t && t < tR) return true;
  return SetActInterval(knotT.Locate(t));
}

bool splSmtCalcObj::CubicsOf(std::int32_t i, IntervalCubics& c) const {
  if (!isCalculated || !IsInterval(i)) return false;
  c.interval = i;
  c.tL = knotT[i];
  c.h = knotT[i + 1] - c.tL;
  c.x = GetCubic(i, xParams.a, xParams.b, xParams.c, xParams.d);
  c.y = GetCubic(i, yParams.a, yParams.b, yParams.c, yParams.d);
  return true;
}

void EvalCubics(const cubicRec& x, const cubicRec& y, double u, DerivRec& D) {
  D.x0 = CubicValue(x, 0, u);
  D.f0 = CubicValue(y, 0, u);
  D.x1 = CubicValue(x, 1, u);
  D.y1 = CubicValue(y, 1, u);
  D.x2 = CubicValue(x, 2, u);
  D.y2 = CubicValue(y, 2, u);
}

bool splSmtCalcObj::CloseLastKnot() {
  // Fails when the curve is not calculated or has fewer than two knots; the last knot's row is
  // then zeroed wherever it fits the arrays.
  if (!SetActInterval(knotCount - 2)) {
    if (lastKnot >= 0 && lastKnot < knotX.Capacity()) {
      for (smoothParams* p : {&xParams, &yParams}) {
        for (fltMin1ArrObj* arr : {&p->a, &p->b, &p->c, &p->d}) {
          if (lastKnot < arr->Capacity()) (*arr)[lastKnot] = 0.0;
        }
      }
    }
    return false;
  }
  DerivRec D;
  // Evaluating at u = h writes the curve's end values into a[lastKnot], which the last interval
  // reads as axR and ayR.
  EvalInterval(h, D);
  xParams.a[lastKnot] = D.x0;
  xParams.b[lastKnot] = D.x1;
  xParams.c[lastKnot] = D.x2;
  xParams.d[lastKnot] = 0.0;
  yParams.a[lastKnot] = D.f0;
  yParams.b[lastKnot] = D.y1;
  yParams.c[lastKnot] = D.y2;
  yParams.d[lastKnot] = 0.0;
  return true;
}

}  // namespace curvix
