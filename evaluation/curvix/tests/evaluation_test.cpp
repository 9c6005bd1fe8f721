// The calculation object and the evaluation in the host's units.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include "evaluation/curvix/spline_evaluation.hpp"
#include "evaluation/curvix/tests/test_curves.hpp"

namespace curvix {
namespace {

using curvix::testing::kInterpolate;
using curvix::testing::kPolygon;

// A calculated spline through y = f(x) at the given x.
void Fill(splEvalObj& s, const std::vector<double>& xs, const std::function<double(double)>& f) {
  for (double x : xs) ASSERT_TRUE(s.AddPt(x, f(x)));
}

std::vector<double> Steps(double from, double to, int n) {
  std::vector<double> v;
  // The n values run evenly from `from` to `to`, both included, so n must be at least 2. For
  // example, Steps(0, 3, 7) gives 0, 0.5, …, 3.
  for (int i = 0; i < n; ++i) v.push_back(from + (to - from) * i / (n - 1));
  return v;
}

TEST(Calc, TwoPointsGiveTheStraightLine) {
  splEvalObj s(2);
  s.AddPt(0, 0);
  s.AddPt(2, 4);
  ASSERT_TRUE(s.Calc());
  EXPECT_TRUE(s.isCalculated);
  ASSERT_EQ(s.knotCount, 2);
  // The parameter is chord length in normalised units, where x and y each map onto [0, 1]. The
  // chord from (0, 0) to (1, 1) is sqrt(2) long, so both coordinate pieces are straight with slope
  // 1/sqrt(2) and no c or d terms.
  EXPECT_DOUBLE_EQ(s.knotT[1], std::sqrt(2.0));
  for (const smoothParams* p : {&s.xParams, &s.yParams}) {
    EXPECT_EQ(p->a[0], 0.0);
    EXPECT_DOUBLE_EQ(p->b[0], 1 / std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(p->a[1], 1.0);
    EXPECT_DOUBLE_EQ(p->b[1], 1 / std::sqrt(2.0));
    EXPECT_EQ(p->c[1], 0.0);
    EXPECT_EQ(p->d[1], 0.0);
  }
  double x = 0, y = 0;
  // A quarter of the chord is 0.25 in normalised units, which maps back to x = 0.5 of 2 and y = 1
  // of 4.
  ASSERT_TRUE(s.EvalAt(std::sqrt(2.0) / 4, x, y));
  EXPECT_DOUBLE_EQ(x, 0.5);
  EXPECT_DOUBLE_EQ(y, 1.0);
}

TEST(Calc, IntervalsAndTheirBounds) {
  splEvalObj s(8);
  EXPECT_FALSE(s.SetActInterval(0));  // nothing calculated yet
  Fill(s, Steps(0, 3, 7), [](double x) { return std::sin(x); });
  s.SetSmoothParams(kPolygon, kPolygon);
  ASSERT_TRUE(s.Calc());
  EXPECT_EQ(s.actInterval, 0);
  // Intervals run from 0 to lastKnot - 1. FindInterval excludes the last knot's t and anything
  // below 0.
  EXPECT_FALSE(s.SetActInterval(s.knotCount - 1));
  EXPECT_FALSE(s.SetActInterval(-1));
  EXPECT_FALSE(s.FindInterval(s.knotT[s.lastKnot]));
  EXPECT_FALSE(s.FindInterval(-1e-9));
  ASSERT_TRUE(s.FindInterval(s.knotT[3] + 1e-9));
  EXPECT_EQ(s.actInterval, 3);
  ASSERT_TRUE(s.FindInterval(0.0));
  EXPECT_EQ(s.actInterval, 0);
  for (int i = 0; i < s.lastKnot; ++i) {  // the polygon through the knots
    ASSERT_TRUE(s.SetActInterval(i));
    EXPECT_EQ(s.actDegree, 1) << i;
    DerivRec D;
    // EvalInterval takes the offset within the active interval, whose length is h. At h/2 the
    // polygon gives the average of the two knots.
    s.EvalInterval(s.h / 2, D);
    EXPECT_NEAR(D.x0, (s.knotX[i] + s.knotX[i + 1]) / 2, 1e-15);
    EXPECT_NEAR(D.f0, (s.knotY[i] + s.knotY[i + 1]) / 2, 1e-15);
  }
}

TEST(Calc, SmoothingFactorZeroPassesThroughTheKnots) {
  splEvalObj s(10);
  Fill(s, Steps(0, 1, 10), [](double x) { return std::cos(3 * x) + 0.1 * std::sin(40 * x); });
  s.SetSmoothParams({0, 3, 0.002}, kInterpolate);
  ASSERT_TRUE(s.Calc());
  // With a smoothing factor of 0, the curve passes exactly through every knot but the last.
  for (int i = 0; i < s.lastKnot; ++i) EXPECT_EQ(s.yParams.a[i], s.knotY[i]) << i;
  // the last knot's value is the end of the last cubic piece
  EXPECT_NEAR(s.yParams.a[s.lastKnot], s.knotY[s.lastKnot], 1e-14);
  // the default factor for y smooths: the knot values move
  s.SetSmoothParams({0, 3, 0.002}, {0, 3, 1.0});
  ASSERT_TRUE(s.Calc());
  double moved = 0;
  for (int i = 0; i < s.knotCount; ++i)
    moved = std::max(moved, std::fabs(s.yParams.a[i] - s.knotY[i]));
  EXPECT_GT(moved, 1e-3);
  // calculating again with the same parameters gives the same coefficients
  const std::vector<double> before(s.yParams.c.Base(), s.yParams.c.Base() + s.knotCount);
  ASSERT_TRUE(s.Calc());
  for (int i = 0; i < s.knotCount; ++i) EXPECT_EQ(s.yParams.c[i], before[i]) << i;
}

TEST(Calc, UnknownDegreeKeepsCoefficientsButNeedsSome) {
  splEvalObj s(6);
  Fill(s, Steps(0, 1, 6), [](double x) { return x * x; });
  s.SetSmoothParams({0, 2, 0.0}, kInterpolate);
  // Degree 2 with no earlier x curve cannot be calculated, and the object stays uncalculated.
  EXPECT_FALSE(s.Calc());  // no x curve to keep
  EXPECT_FALSE(s.isCalculated);
  EXPECT_FALSE(s.SetActInterval(0));
  s.SetSmoothParams(kInterpolate, kInterpolate);
  ASSERT_TRUE(s.Calc());
  const double c1 = s.yParams.c[1];
  // Degrees 7 and 0 keep the coefficients already calculated, so c[1] does not change.
  s.SetSmoothParams({0, 7, 0.0}, {0, 0, 0.0});
  ASSERT_TRUE(s.Calc());
  EXPECT_EQ(s.yParams.c[1], c1);
}

TEST(Calc, FailedCalculationLeavesNothingCalculated) {
  splEvalObj s(6);
  Fill(s, Steps(0, 1, 6), [](double x) { return x * x; });
  ASSERT_TRUE(s.CalcAll());
  s.SetSmoothParams(kInterpolate, {0, 3, std::nan("")});
  // A NaN factor fails and clears isCalculated. EvalAt then returns false and writes NoValue.
  EXPECT_FALSE(s.CalcAll());
  EXPECT_FALSE(s.isCalculated);
  double x = 0, y = 0;
  EXPECT_FALSE(s.EvalAt(0.1, x, y));
  EXPECT_EQ(x, NoValue);
  // a later good calculation recovers, and a factor of infinity fails too
  s.SetSmoothParams(kInterpolate, kInterpolate);
  EXPECT_TRUE(s.CalcAll());
  s.SetSmoothParams({0, 3, std::numeric_limits<double>::infinity()}, kInterpolate);
  EXPECT_FALSE(s.CalcAll());
}

// The mapping between the host's units and the normalised ones is fixed with
// the knots: points added later change neither the knots nor the results.
TEST(Calc, PointsAddedAfterTheFirstCalculationDoNotMoveTheCurve) {
  splEvalObj s(8);
  Fill(s, Steps(1, 2, 8), [](double x) { return 3 * x * x; });
  ASSERT_TRUE(s.CalcAll());
  const int knots = s.knotCount;
  const rangeObj xRange = s.xParams.range;
  double x1 = 0, y1 = 0;
  ASSERT_TRUE(s.EvalAt(0.37, x1, y1));
  s.AddPt(100, -50);
  s.AddPt(-7, 1e4);
  // pointCount counts every added point, but the knots stay as they were at the first calculation.
  EXPECT_EQ(s.pointCount, 10);
  ASSERT_TRUE(s.CalcAll());
  EXPECT_EQ(s.knotCount, knots);
  double x2 = 0, y2 = 0;
  ASSERT_TRUE(s.EvalAt(0.37, x2, y2));
  EXPECT_EQ(x1, x2);
  EXPECT_EQ(y1, y2);
  EXPECT_EQ(s.xParams.range.min, xRange.min);
  EXPECT_EQ(s.xParams.range.max, xRange.max);
}

TEST(Eval, StraightLineHasConstantSlopeAndItsRanges) {
  for (double fct : {0.0, 1.0, 100.0}) {
    SCOPED_TRACE(fct);
    splEvalObj s(5);
    Fill(s, Steps(0, 4, 5), [](double x) { return 2 * x; });
    // For factors of 0, 1 and 100, a straight line stays straight. The slope is 2 at the interval
    // start, at 0.3h and at the end.
    s.SetSmoothParams({0, 3, fct}, {0, 3, fct});
    ASSERT_TRUE(s.CalcAll());
    for (int i = 0; i < s.lastKnot; ++i) {
      ASSERT_TRUE(s.SetActInterval(i));
      for (double f : {0.0, 0.3, 1.0}) {
        EXPECT_NEAR(s.Slope(f * s.h), 2.0, 1e-12);
        EXPECT_NEAR(s.SecondDeriv(f * s.h), 0.0, 1e-9);
      }
    }
    for (int i = 0; i < s.knotCount; ++i) EXPECT_NEAR(s.slopeList[i], 2.0, 1e-12);
    EXPECT_NEAR(s.xParams.range.min, 0.0, 1e-12);
    EXPECT_NEAR(s.xParams.range.max, 4.0, 1e-12);
    EXPECT_NEAR(s.yParams.range.min, 0.0, 1e-12);
    EXPECT_NEAR(s.yParams.range.max, 8.0, 1e-12);
    // A lastExtremum of -1 means neither coordinate has an interior extremum.
    EXPECT_EQ(s.xParams.lastExtremum, -1);
    EXPECT_EQ(s.yParams.extremumIntervals.Count(), 0);
    EXPECT_EQ(s.knotT.range.min, 0.0);
    EXPECT_EQ(s.knotT.range.max, s.knotT[s.lastKnot]);
  }
}

TEST(Eval, ParabolaSecondDerivativeAndNaturalEnds) {
  splEvalObj s(41);
  Fill(s, Steps(-1, 1, 41), [](double x) { return x * x; });
  s.SetSmoothParams(kInterpolate, kInterpolate);
  ASSERT_TRUE(s.CalcAll());
  ASSERT_TRUE(s.SetActInterval(0));
  // The ends are natural: the second derivative at the start of interval 0 is 0, not the
  // parabola's 2. That 0 is also secondDerivRange.min.
  EXPECT_NEAR(s.SecondDeriv(0.0), 0.0, 1e-9);
  for (int i = 15; i <= 25; ++i) {
    ASSERT_TRUE(s.SetActInterval(i));
    EXPECT_NEAR(s.SecondDeriv(0.0), 2.0, 0.05) << i;
  }
  EXPECT_GT(s.secondDerivRange.max, 1.9);
  EXPECT_NEAR(s.secondDerivRange.min, 0.0, 1e-9);
}

TEST(Eval, InteriorMaximumIsFoundAndRaisesTheRange) {
  splEvalObj s(10);
  Fill(s, Steps(0, 1, 10), [](double x) { return std::sin(std::numbers::pi * x); });
  s.SetSmoothParams(kInterpolate, kInterpolate);
  ASSERT_TRUE(s.CalcAll());
  ASSERT_EQ(s.yParams.extremumIntervals.Count(), 1);
  // The knots lie at x = i/9, so the peak at x = 0.5 falls between knot 4 (0.444) and knot 5
  // (0.556). This raises range.max above the highest knot value, sin(4π/9) ≈ 0.985.
  EXPECT_EQ(s.yParams.extremumIntervals[0], 4.0);
  EXPECT_EQ(s.yParams.lastExtremum, 4);
  EXPECT_EQ(s.xParams.lastExtremum, -1);
  double highestKnot = -1;
  for (int i = 0; i < s.knotCount; ++i)
    highestKnot = std::max(highestKnot, s.RealY(s.yParams.a[i]));
  EXPECT_GT(s.yParams.range.max, highestKnot);
  EXPECT_NEAR(s.yParams.range.max, 1.0, 0.01);
}

TEST(Eval, CircleArcSlopeIsMinusCotTheta) {
  splEvalObj s(60);
  for (double th : Steps(0.3, std::numbers::pi - 0.3, 60)) s.AddPt(std::cos(th), std::sin(th));
  s.SetSmoothParams(kInterpolate, kInterpolate);
  ASSERT_TRUE(s.CalcAll());
  const double tEnd = s.knotT[s.lastKnot];
  for (double f : {0.1, 0.25, 0.4, 0.5, 0.63, 0.8, 0.9}) {
    double x = 0, y = 0;
    ASSERT_TRUE(s.EvalAt(f * tEnd, x, y));
    EXPECT_NEAR(std::hypot(x, y), 1.0, 1e-5);
    const double th = std::atan2(y, x);
    // Slope takes the offset within the interval that EvalAt made active, so tL is subtracted. On
    // the arc, dy/dx = -cot θ and y'' = -1/sin³θ.
    EXPECT_NEAR(s.Slope(f * tEnd - s.tL), -1 / std::tan(th), 1e-3) << f;
    const DerivRec D = s.EvalAllReal(f * tEnd - s.tL);
    EXPECT_EQ(D.x0, x);
    EXPECT_NEAR(D.f1, -1 / std::tan(th), 1e-3);
    EXPECT_NEAR(D.f2, -1 / std::pow(std::sin(th), 3), 0.05 / std::pow(std::sin(th), 3));
  }
}

TEST(Eval, VerticalCurveHasNoSlope) {
  splEvalObj s(3);
  for (double y : {0.0, 1.0, 2.0}) s.AddPt(1.0, y);
  ASSERT_TRUE(s.CalcAll());
  // With x constant, dx/dt is 0, so there is no slope or second derivative in x.
  EXPECT_EQ(s.Slope(0.1), NoValue);
  EXPECT_EQ(s.SecondDeriv(0.1), NoValue);
  const DerivRec D = s.EvalAllAt(0.1);
  EXPECT_EQ(D.f1, NoValue);
  EXPECT_EQ(D.f2, NoValue);
  xyObj P1, P2;
  // The vertical tangent runs along the y range of the points, from 0 to 2, at x = 1.
  ASSERT_TRUE(s.TangentSegment(0.1, P1, P2));
  EXPECT_DOUBLE_EQ(P1.x, 1.0);
  EXPECT_DOUBLE_EQ(P1.y, 0.0);
  EXPECT_DOUBLE_EQ(P2.x, 1.0);
  EXPECT_DOUBLE_EQ(P2.y, 2.0);
  // tR is the right end of the active interval, which is excluded.
  EXPECT_FALSE(s.TangentSegment(s.tR, P1, P2));  // outside the active interval
}

TEST(Eval, TangentSegmentOfALineRunsAcrossTheUnitSquare) {
  splEvalObj s(5);
  // The points run over x from 0 to 4 and y from 1 to 3, so the line maps onto the unit square's
  // diagonal. The tangent segment from (0, 0) to (1, 1) maps back to (0, 1) and (4, 3).
  Fill(s, Steps(0, 4, 5), [](double x) { return 0.5 * x + 1; });  // normalised: y = x
  ASSERT_TRUE(s.CalcAll());
  xyObj P1, P2;
  ASSERT_TRUE(s.TangentSegment(0.2, P1, P2));
  EXPECT_NEAR(P1.x, 0.0, 1e-12);
  EXPECT_NEAR(P1.y, 1.0, 1e-12);
  EXPECT_NEAR(P2.x, 4.0, 1e-12);
  EXPECT_NEAR(P2.y, 3.0, 1e-12);
}

TEST(Eval, ClipToUnitMovesAlongTheLineAndNeverDividesByZero) {
  struct Case {
    lineRec line;
    double x, ex, ey;
  };
  const Case cases[] = {
      {{1.0, -0.5}, 0.0, 0.5, 0.0},       // below: onto y = 0
      {{2.0, 0.0}, 1.0, 0.5, 1.0},        // above: onto y = 1
      {{1.0, 0.0005}, 1.0, 1.0, 1.0005},  // inside the tolerance band: stays
      {{0.0, 2.0}, 0.3, 0.3, 2.0},        // horizontal outside the band: stays
      {{0.0, -3.0}, 1.0, 1.0, -3.0},
  };
  for (const Case& c : cases) {
    // The line is given as slope then intercept. For {1, -0.5} at x = 0, y = -0.5 lies below 0, so
    // the point moves along the line to y = 0 at x = 0.5. A horizontal line cannot be moved and
    // stays where it is.
    const xyObj P = ClipToUnit(c.line, c.x);
    EXPECT_DOUBLE_EQ(P.x, c.ex);
    EXPECT_DOUBLE_EQ(P.y, c.ey);
  }
}

TEST(Eval, SolveInIntervalFindsTheParameter) {
  splEvalObj s(8);
  Fill(s, Steps(0, 2, 8), [](double x) { return x * x * x; });
  s.SetSmoothParams(kInterpolate, kInterpolate);
  ASSERT_TRUE(s.CalcAll());
  ASSERT_TRUE(s.SetActInterval(3));
  double u = -1;
  // At the interval's left x the parameter offset is 0.
  EXPECT_TRUE(s.SolveXInInterval(s.axL, u));
  EXPECT_EQ(u, 0.0);
  const double mid = (s.axL + s.axR) / 2;
  ASSERT_TRUE(s.SolveXInInterval(mid, u));
  EXPECT_NEAR(CubicValue(s.xCubic, 0, u), mid, 1e-14);
  const double yTarget = s.ayL + 0.3 * (s.ayR - s.ayL);
  ASSERT_TRUE(s.SolveYInInterval(yTarget, u));
  EXPECT_NEAR(CubicValue(s.yCubic, 0, u), yTarget, 1e-14);
  // A target outside the interval fails and resets u to 0.
  EXPECT_FALSE(s.SolveXInInterval(s.axR + 0.1, u));
  EXPECT_EQ(u, 0.0);
}

TEST(Eval, OutsideTheParameterRangeThereIsNoValue) {
  splEvalObj s(4);
  Fill(s, Steps(0, 1, 4), [](double x) { return x; });
  ASSERT_TRUE(s.CalcAll());
  double x = 1, y = 1;
  EXPECT_FALSE(s.EvalAt(s.knotT[s.lastKnot], x, y));
  EXPECT_EQ(x, NoValue);
  EXPECT_EQ(y, NoValue);
  // a caller's evaluators are used; unset ones fall back to x and y
  s.SetEvaluators(&splEvalObj::EvalDX, nullptr);
  ASSERT_TRUE(s.EvalAt(0.5, x, y));
  EXPECT_NEAR(x, 1 / std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(y, 0.5 / std::sqrt(2.0), 1e-12);
}

}  // namespace
}  // namespace curvix
