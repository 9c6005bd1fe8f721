// View window and visible runs, graph scaling and nearest point, tangents,
// and the handle table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <set>
#include <vector>

#include "evaluation/curvix/spline_table.hpp"
#include "evaluation/curvix/tangents.hpp"
#include "evaluation/curvix/tests/test_curves.hpp"
#include "evaluation/curvix/tests/time_limit.hpp"

namespace curvix {
namespace {

using curvix::testing::AddNoisySine;
using curvix::testing::kInterpolate;
using curvix::testing::kSineX;
using curvix::testing::kSineY;
using curvix::testing::WithinSeconds;

std::vector<double> Runs(const fltMin1ArrObj& a) {
  return std::vector<double>(a.Base(), a.Base() + a.Count());
}

TEST(ViewWindow, CurveWhollyInsideIsOneRun) {
  splParObj s(10);
  for (int i = 0; i < 10; ++i) s.AddPt(i, std::sin(i * 0.5));
  ASSERT_TRUE(s.Recalc());
  ASSERT_TRUE(s.SetViewWindow(-1, -2, 10, 2));
  const visibleRuns& r = s.currentWindow.runs;
  ASSERT_EQ(r.entryT.Count(), 1);
  ASSERT_EQ(r.exitT.Count(), 1);
  EXPECT_EQ(r.entryInterval[0], 0);
  EXPECT_EQ(r.entryT[0], 0.0);
  EXPECT_EQ(r.exitInterval[0], s.lastKnot - 1);
  EXPECT_DOUBLE_EQ(r.exitT[0], s.knotT[s.lastKnot]);
}

TEST(ViewWindow, LeavingAndReenteringWithinARunAddsAnExitOnly) {
  splParObj s(5);
  const double pts[][2] = {{0, 0}, {1, 0}, {2, 1}, {3, 0}, {4, 0}};
  for (const auto& p : pts) s.AddPt(p[0], p[1]);
  s.SetSmoothParams({0, 1, 0.0}, {0, 1, 0.0});
  ASSERT_TRUE(s.Recalc());
  ASSERT_TRUE(s.SetViewWindow(-1, -0.5, 5, 0.5));
  const visibleRuns& r = s.currentWindow.runs;
  ASSERT_EQ(r.entryT.Count(), 1);
  ASSERT_EQ(r.exitT.Count(), 2);
  EXPECT_EQ(r.exitInterval[0], 1);
  // the exit lies where the rising piece reaches y = 0.5
  const double t1 = s.knotT[1], t2 = s.knotT[2];
  EXPECT_NEAR(r.exitT[0], t1 + (t2 - t1) / 2, 1e-12);
  EXPECT_EQ(r.exitInterval[1], 3);
  EXPECT_DOUBLE_EQ(r.exitT[1], s.knotT[4]);
  // a window the curve never enters leaves the runs empty and succeeds
  ASSERT_TRUE(s.SetViewWindow(10, 10, 12, 12));
  EXPECT_EQ(s.currentWindow.runs.entryT.Count(), 0);
  EXPECT_EQ(s.currentWindow.runs.exitT.Count(), 0);
}

TEST(ViewWindow, BadWindowsChangeNothing) {
  splParObj s(4);
  EXPECT_FALSE(s.SetViewWindow(0, 0, 1, 1));  // not calculated
  for (int i = 0; i < 4; ++i) s.AddPt(i, i * i);
  ASSERT_TRUE(s.Recalc());
  ASSERT_TRUE(s.SetViewWindow(-1, -1, 4, 10));
  const auto entries = Runs(s.currentWindow.runs.entryT);
  const rangeObj before = s.currentWindow.rangeX;
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto& w : std::vector<std::vector<double>>{
           {1, 0, 1, 5}, {0, 2, 3, 2}, {0, 0, inf, 1}, {std::nan(""), 0, 1, 1}}) {
    EXPECT_FALSE(s.SetViewWindow(w[0], w[1], w[2], w[3]));
    EXPECT_EQ(s.currentWindow.rangeX.min, before.min);
    EXPECT_EQ(s.currentWindow.rangeX.max, before.max);
    EXPECT_EQ(Runs(s.currentWindow.runs.entryT), entries);
  }
}

TEST(ViewWindow, EdgesMoveClearOfTheKnots) {
  fltMin1ArrObj values(4);
  for (double v : {1.0, 0.5, 0.0, 0.5 + 1e-8}) values.InsertAt(values.Count(), v);
  rangeObj r;
  r.Start(0.5);
  r.Include(1.0);
  const double span = r.span;
  KeepEdgesClear(values, r, 1e-8);
  EXPECT_LT(r.min, 0.5);
  EXPECT_GT(r.max, 1.0);
  EXPECT_EQ(r.span, span);
  for (int i = 0; i < values.Count(); ++i) {
    EXPECT_GE(std::fabs(r.min - values[i]), 2e-8 - 1e-16);
    EXPECT_GE(std::fabs(r.max - values[i]), 2e-8 - 1e-16);
  }
  EXPECT_NEAR(r.min, 0.5 - 2e-8, 1.5e-8);
  // edges of +-MaxDouble lie on the guards and cannot move: they stay
  WithinSeconds(5, [] {
    const std::vector<double> sorted = {-MaxDouble, 0.3, MaxDouble};
    EXPECT_EQ(FindClearValue(sorted, +1, 1e-8, MaxDouble), MaxDouble);
    EXPECT_EQ(FindClearValue(sorted, -1, 1e-8, -MaxDouble), -MaxDouble);
    EXPECT_EQ(FindClearValue(sorted, +1, 1e-8, 0.7), 0.7);
  });
  double data[] = {3, 1, 2, 1, 0};
  double scratch[5];
  MergeSortDoubles(data, scratch, 0, 4);
  EXPECT_EQ(std::vector<double>(data, data + 5), (std::vector<double>{0, 1, 1, 2, 3}));
  bool exact = false;
  EXPECT_EQ(LocateSorted(data, 0, 4, 1.0, exact), 2);
  EXPECT_TRUE(exact);
  EXPECT_EQ(LocateSorted(data, 0, 4, -1.0, exact), -1);
  EXPECT_FALSE(exact);
}

// A unit-circle arc in a graph with equal pixels per unit on both axes.
class CircleArc : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 41; ++i) {
      const double th = 0.2 + (std::numbers::pi - 0.4) * i / 40;
      s.AddPt(std::cos(th), std::sin(th));
    }
    s.SetSmoothParams(kInterpolate, kInterpolate);
    ASSERT_TRUE(s.Recalc());
  }
  splParObj s{41};
};

TEST_F(CircleArc, NearestPointLiesOnTheRadiusThroughThePointer) {
  ASSERT_TRUE(s.SetGraph({-1.2, 1.2, 600}, {-0.2, 1.2, 350}));
  for (double phi : {1.5, 0.5, 2.6, 1.0, 2.2}) {
    for (double r : {1.4, 1.1, 0.6}) {
      double t = 0;
      DerivRec d;
      ASSERT_TRUE(s.NearestPoint(r * std::cos(phi), r * std::sin(phi), t, d)) << phi << " " << r;
      // the point lies on the arc at the foot of the radius (the tolerance
      // of one knot spacing, 0.07, is far wider than a pixel)
      const double tolerance = 0.08;
      EXPECT_NEAR(d.x0, std::cos(phi), tolerance) << phi << " " << r;
      EXPECT_NEAR(d.f0, std::sin(phi), tolerance) << phi << " " << r;
      EXPECT_NEAR(std::hypot(d.x0, d.f0), 1.0, 1e-4);
      EXPECT_NEAR(d.f1, -1 / std::tan(std::atan2(d.f0, d.x0)), 2e-2);
      EXPECT_EQ(s.currentT, t);
    }
  }
}

TEST_F(CircleArc, PointerOnTheCurrentPositionEndsTheSearch) {
  const double x = s.RealX(s.currentDeriv.x0);
  const double y = s.RealY(s.currentDeriv.f0);
  const double t0 = s.currentT;
  WithinSeconds(5, [&] {
    double t = 0;
    DerivRec d;
    EXPECT_TRUE(s.NearestPoint(x, y, t, d));
    EXPECT_NEAR(t, t0, 1e-9);
    EXPECT_NEAR(d.x0, x, 1e-12);
    EXPECT_NEAR(d.f0, y, 1e-12);
  });
}

TEST_F(CircleArc, GraphThatCannotBeScaledChangesNothing) {
  ASSERT_TRUE(s.SetGraph({-1.2, 1.2, 600}, {-0.2, 1.2, 350}));
  const graphScaleRec g = s.graph;
  const rangeObj wx = s.currentWindow.rangeX;
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<GraphAxis, GraphAxis>> bad = {
      {{0.5, 0.5, 600}, {-0.2, 1.2, 350}}, {{-1, 1, 600}, {2, 2, 350}},
      {{-1, inf, 600}, {0, 1, 350}},       {{-1, 1, 600}, {std::nan(""), 1, 350}},
      {{-1, 1, 0}, {0, 1, 350}},           {{-1, 1, 600}, {0, 1, -3}},
  };
  for (const auto& [x, y] : bad) {
    EXPECT_FALSE(s.SetGraph(x, y));
    EXPECT_EQ(s.graph.pixX, g.pixX);
    EXPECT_EQ(s.graph.scaleX, g.scaleX);
    EXPECT_EQ(s.graph.scaleY, g.scaleY);
    EXPECT_EQ(s.currentWindow.rangeX.min, wx.min);
  }
  // a window given in either corner order works
  EXPECT_TRUE(s.SetGraph({1.2, -1.2, 600}, {1.2, -0.2, 350}));
  EXPECT_EQ(s.graph.scaleX, g.scaleX);
}

TEST(NearestPoint, NeedsACalculatedCurve) {
  splParObj s(3);
  s.AddPt(0, 0);
  double t = 5;
  DerivRec d;
  d.x0 = 7;
  EXPECT_FALSE(s.NearestPoint(0, 0, t, d));
  EXPECT_EQ(t, -1.0);
  EXPECT_EQ(d.x0, 7.0);
}

TEST(NearestPoint, RecalcStartsInTheMiddleKnot) {
  splParObj s(9);
  for (int i = 0; i < 9; ++i) s.AddPt(i, i % 2);
  ASSERT_TRUE(s.Recalc());
  EXPECT_EQ(s.currentInterval, 4);
  EXPECT_EQ(s.currentT, s.knotT[4]);
  EXPECT_EQ(s.graph.pixX, 1000);
  EXPECT_EQ(s.graph.scaleY, 1000.0);
  EXPECT_EQ(s.currentWindow.rangeX.min, -1.0);
  EXPECT_EQ(s.currentWindow.rangeY.max, 2.0);
}

// y = x^3 - 3x: the tangent at x0 is parallel to the one at -x0, and the
// line midway between them (through the origin) meets the curve at 0.
class CubicCurve : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i <= 50; ++i) {
      const double x = (i - 25) / 10.0;
      s.AddPt(x, x * x * x - 3 * x);
    }
    s.SetSmoothParams(kInterpolate, kInterpolate);
    ASSERT_TRUE(s.Recalc());
    ASSERT_TRUE(s.SetGraph({-3, 3, 800}, {-20, 20, 600}));
  }
  // The tangent at t, the parallel one at -x0 and the middle one at 0.
  void ExpectTangents(double t) {
    double x0 = 0, y0 = 0;
    ASSERT_TRUE(s.EvalAt(t, x0, y0));
    tangentRec lft, mid, rgt;
    ASSERT_TRUE(FindParallelTangents(s, t, 0, lft, mid, rgt));
    const double m = 3 * x0 * x0 - 3;
    EXPECT_EQ(lft.pGlo, t);
    EXPECT_EQ(lft.xWld, x0);
    EXPECT_EQ(lft.yWld, y0);
    EXPECT_NEAR(lft.coef1, m, 1e-2 * std::fabs(m));
    EXPECT_NEAR(lft.coef0, lft.yWld - lft.coef1 * lft.xWld, 1e-12);
    EXPECT_NEAR(lft.d2x, 6 * x0, 0.03 * std::fabs(6 * x0));
    EXPECT_EQ(lft.iDum, -1);
    EXPECT_NEAR(rgt.xWld, -x0, 1e-3);
    EXPECT_NE(rgt.pGlo, lft.pGlo);
    EXPECT_EQ(rgt.coef1, lft.coef1);
    EXPECT_NEAR(rgt.pGlo, s.knotT[s.lastKnot] - lft.pGlo, 1e-3);
    EXPECT_NEAR(mid.xWld, 0.0, 1e-3);
    EXPECT_NEAR(mid.yWld, 0.0, 1e-3);
    EXPECT_NEAR(mid.coef1, -3.0, 1e-2);
    EXPECT_TRUE(Between(lft.pGlo, rgt.pGlo, mid.pGlo));
  }
  splParObj s{51};
};

TEST_F(CubicCurve, ParallelAndMiddleTangents) {
  ExpectTangents(0.77 * s.knotT[s.lastKnot]);
  ExpectTangents(s.knotT[10] + 0.3 * (s.knotT[11] - s.knotT[10]));
}

TEST_F(CubicCurve, TangentPointExactlyOnAKnot) {
  ExpectTangents(s.knotT[40]);  // x = 1.5
  ExpectTangents(s.knotT[8]);   // x = -1.7
}

TEST_F(CubicCurve, TangentsThatCannotBeBuilt) {
  tangentRec lft, mid, rgt;
  lft.coef0 = mid.coef0 = rgt.coef0 = 9;
  // outside the visible range: all three records zero
  EXPECT_FALSE(FindParallelTangents(s, -1.0, 0, lft, mid, rgt));
  EXPECT_EQ(lft.coef0, 0.0);
  EXPECT_EQ(rgt.coef0, 0.0);
  // a slope that does not come back within the window: lft only
  ASSERT_TRUE(s.SetGraph({-1.6, 3, 800}, {-20, 20, 600}));
  EXPECT_FALSE(FindParallelTangents(s, s.knotT[45], 0, lft, mid, rgt));
  EXPECT_NEAR(lft.xWld, 2.0, 1e-9);
  EXPECT_EQ(rgt.pGlo, 0.0);
  EXPECT_EQ(mid.pGlo, 0.0);
}

TEST(Tangents, StraightPiecesInterpolateTheKnotSlopes) {
  splParObj s(7);
  for (int i = 0; i <= 6; ++i) {
    const double x = i - 3.0;
    s.AddPt(x, x * x * x - 3 * x);
  }
  s.SetSmoothParams({0, 1, 0.0}, {0, 1, 0.0});
  ASSERT_TRUE(s.Recalc());
  ASSERT_TRUE(s.SetGraph({-3.5, 3.5, 700}, {-20, 20, 400}));
  // polygon slopes 16, 4, -2, -2, 4, 16; each knot carries the slope of the
  // piece that starts there.  Slope 16 comes back where the interpolated knot
  // slope of the piece from x = 1 to 2 reaches 16: at x = 2.
  tangentRec lft, mid, rgt;
  const double t = 0.5 * s.knotT[1];
  ASSERT_TRUE(FindParallelTangents(s, t, 0, lft, mid, rgt));
  EXPECT_EQ(lft.coef1, 16.0);
  EXPECT_NEAR(lft.coef0, 30.0, 1e-12);
  EXPECT_EQ(rgt.indx, 4);
  EXPECT_NEAR(rgt.xWld, 2.0, 1e-12);
  EXPECT_EQ(rgt.coef1, 16.0);
  EXPECT_NEAR(rgt.coef0, -30.0, 1e-12);
  // the midway line y = 16 x meets the polygon at the origin
  EXPECT_NEAR(mid.xWld, 0.0, 1e-12);
  EXPECT_NEAR(mid.yWld, 0.0, 1e-12);
  EXPECT_NEAR(mid.coef1, -2.0, 1e-12);
}

bool IsZero(const tangentRec& r) {
  return r.indx == 0 && r.iDum == 0 && r.pGlo == 0.0 && r.xWld == 0.0 && r.yWld == 0.0 &&
         r.coef0 == 0.0 && r.coef1 == 0.0 && r.d2x == 0.0;
}

// dy/dx of the curve at t by central differences of its points.
double SlopeByDifferences(splParObj& s, double t) {
  const double dt = 1e-7;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  EXPECT_TRUE(s.EvalAt(t - dt, x0, y0));
  EXPECT_TRUE(s.EvalAt(t + dt, x1, y1));
  return (y1 - y0) / (x1 - x0);
}

// x and y of the curve at t, by its points on either side.
struct Step {
  double dx = 0, dy = 0;
};
Step StepAt(splParObj& s, double t) {
  const double dt = 1e-7;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  EXPECT_TRUE(s.EvalAt(t - dt, x0, y0));
  EXPECT_TRUE(s.EvalAt(t + dt, x1, y1));
  return {x1 - x0, y1 - y0};
}

// A point of slope m (a change of sign of dy/dx - m where dx/dt keeps its
// sign, found on 400 samples of each interval by differences of the curve's
// points) in an interval other than the tangent's own whose knot slopes
// bracket m: its t, or -1 when there is none.
double PointOfSlopeInABracketingInterval(splParObj& s, const tangentRec& lft, double m) {
  const bool onKnot = lft.pGlo == s.knotT[lft.indx];
  for (std::int32_t k = 0; k < s.lastKnot; ++k) {
    if (k == lft.indx || (onKnot && k == lft.indx - 1)) continue;
    const double s0 = s.slopeList[k], s1 = s.slopeList[k + 1];
    if (s0 == NoValue || s1 == NoValue || (s0 - m) * (s1 - m) > 0) continue;
    const double t0 = s.knotT[k], h = s.knotT[k + 1] - t0;
    constexpr int kSamples = 400;
    Step before = StepAt(s, t0 + h * 0.5 / kSamples);
    for (int j = 1; j < kSamples; ++j) {
      const double t = t0 + h * (j + 0.5) / kSamples;
      const Step now = StepAt(s, t);
      const bool sameWay = (before.dx > 0) == (now.dx > 0) && before.dx != 0 && now.dx != 0;
      if (sameWay && (before.dy / before.dx > m) != (now.dy / now.dx > m)) return t;
      before = now;
    }
  }
  return -1;
}

// On noisy data the smoothed x(t) runs back here and there: dy/dx has a pole
// where dx/dt vanishes, and the knot slopes on either side of a pole can
// bracket the slope asked for although the curve never takes it there.  The
// slopes are checked by differences of the curve's points; a construction
// that fails is checked against a search of every bracketing interval.
TEST(Tangents, ParallelTangentHasTheSlopeAskedForOnNoisyData) {
  int failed = 0;
  for (const std::uint32_t seed : {1u, 2u}) {
    splParObj s(200);
    AddNoisySine(s, 200, 0.05, seed);
    ASSERT_TRUE(s.Recalc());
    ASSERT_TRUE(s.SetGraph(kSineX, kSineY));
    for (int k = 0; k < 40; ++k) {
      const double t = s.knotT[s.lastKnot] * (k + 0.5) / 40;
      tangentRec lft, mid, rgt;
      const bool built = FindParallelTangents(s, t, 0, lft, mid, rgt);
      ASSERT_EQ(lft.pGlo, t) << "seed " << seed << ", t " << t;
      const double m = SlopeByDifferences(s, t);
      const double tolerance = 1e-5 * std::max(std::fabs(m), 1.0);
      EXPECT_NEAR(lft.coef1, m, tolerance) << "seed " << seed << ", t " << t;
      if (IsZero(rgt)) {
        // the slope does not come back: lft only
        ++failed;
        EXPECT_FALSE(built) << "seed " << seed << ", t " << t;
        EXPECT_TRUE(IsZero(mid)) << "seed " << seed << ", t " << t;
        EXPECT_EQ(PointOfSlopeInABracketingInterval(s, lft, lft.coef1), -1.0)
            << "seed " << seed << ", t " << t << ": the slope comes back there";
        continue;
      }
      EXPECT_NE(rgt.pGlo, lft.pGlo);
      double x = 0, y = 0;
      ASSERT_TRUE(s.EvalAt(rgt.pGlo, x, y));
      EXPECT_NEAR(rgt.xWld, x, 1e-12);
      EXPECT_NEAR(rgt.yWld, y, 1e-12);
      EXPECT_NEAR(SlopeByDifferences(s, rgt.pGlo), m, tolerance)
          << "seed " << seed << ", t " << t << ": the parallel tangent at t " << rgt.pGlo;
      // its line is the curve's tangent there
      EXPECT_NEAR(rgt.coef1, SlopeByDifferences(s, rgt.pGlo), tolerance);
      EXPECT_NEAR(rgt.coef0 + rgt.coef1 * rgt.xWld, rgt.yWld, 1e-9);
    }
  }
  // both kinds of result occur on these curves
  EXPECT_GT(failed, 0);
  EXPECT_LT(failed, 80);
}

TEST(Handles, PositiveIdsThatAreNotReusedWhileAlive) {
  SplineTable table;
  EXPECT_EQ(table.Add(nullptr), 0);
  std::set<int> ids;
  for (int i = 0; i < 5; ++i) {
    const int id = table.Add(MakeSpline(4));
    EXPECT_GT(id, 0);
    EXPECT_TRUE(ids.insert(id).second);
  }
  const int first = *ids.begin();
  const std::shared_ptr<splParObj> held = table.Find(first);
  ASSERT_TRUE(held);
  EXPECT_TRUE(table.Remove(first));
  EXPECT_FALSE(table.Remove(first));
  EXPECT_EQ(table.Find(first), nullptr);
  EXPECT_TRUE(held->AddPt(1, 2));  // a call in progress keeps its object
  const int next = table.Add(MakeSpline(4));
  EXPECT_EQ(ids.count(next), 0u);
  EXPECT_EQ(table.Size(), 5u);
  EXPECT_EQ(MakeSpline(0), nullptr);
  EXPECT_EQ(MakeSpline(kCapacityLimit), nullptr);
  EXPECT_NE(MakeSpline(kCapacityLimit - 1), nullptr);
}

}  // namespace
}  // namespace curvix
