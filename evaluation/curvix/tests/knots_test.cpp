// Choice of the knots from the host's points.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "evaluation/curvix/points_and_knots.hpp"

namespace curvix {
namespace {

// One example: the host's points in order and the knots expected from them, each as normalised x
// and y and the running length t.
struct KnotCase {
  const char* name;
  std::vector<xyObj> points;
  std::vector<knotRec> knots;
};

TEST(Knots, ExamplesGiveTheExpectedKnotLists) {
  // In the peak case x is scaled by its range of 2, giving knots (0,0), (0.5,1) and (1,0), so each
  // step is sqrt(0.25 + 1) = r long and t ends at 2r.
  const double r = std::sqrt(1.25);
  const std::vector<KnotCase> cases = {
      {"peak", {{0, 0}, {1, 1}, {2, 0}}, {{0, 0, 0}, {0.5, 1, r}, {1, 0, 2 * r}}},
      {"vertical", {{5, 1}, {5, 2}, {5, 3}}, {{0, 0, 0}, {0, 0.5, 0.5}, {0, 1, 1}}},
      {"repeated point", {{0, 0}, {1, 1}, {1, 1}, {2, 0}}, {{0, 0, 0}, {0.5, 1, r}, {1, 0, 2 * r}}},
      {"runs back along its line",
       {{0, 0}, {2, 0}, {1, 0}, {3, 1}},
       {{0, 0, 0}, {2.0 / 3, 0, 2.0 / 3}, {1, 1, 2.0 / 3 + std::sqrt(10.0) / 3}}},
  };
  // In the last case x spans 0..3, so (1,0) normalises to 1/3, a step back along the line from
  // 2/3, and is dropped; the final step to (1,1) adds sqrt(1/9 + 1) = sqrt(10)/3.
  for (const KnotCase& c : cases) {
    SCOPED_TRACE(c.name);
    xyListObj list(4);
    for (const xyObj& p : c.points) ASSERT_TRUE(list.AddPt(p.x, p.y));
    ASSERT_TRUE(list.BuildKnots());
    EXPECT_TRUE(list.knotsValid);
    ASSERT_EQ(list.knotCount, static_cast<int>(c.knots.size()));
    // lastKnot indexes the closing knot, so it stays one below knotCount.
    EXPECT_EQ(list.lastKnot, list.knotCount - 1);
    for (int i = 0; i < list.knotCount; ++i) {
      EXPECT_NEAR(list.Knot(i).x, c.knots[i].x, 1e-15) << i;
      EXPECT_NEAR(list.Knot(i).y, c.knots[i].y, 1e-15) << i;
      EXPECT_NEAR(list.Knot(i).t, c.knots[i].t, 1e-15) << i;
    }
  }
}

// x spans -3..5 and y 10..30, so RealX(0.25) = -3 + 0.25 * 8 = -1.
TEST(Knots, NormalisationRoundTrips) {
  xyListObj list(2);
  list.AddPt(-3, 10);
  list.AddPt(5, 30);
  ASSERT_TRUE(list.BuildKnots());
  EXPECT_EQ(list.NormX(-3), 0.0);
  EXPECT_EQ(list.NormX(5), 1.0);
  EXPECT_EQ(list.NormY(20), 0.5);
  EXPECT_EQ(list.RealX(0.25), -1.0);
  EXPECT_EQ(list.RealY(list.NormY(17.5)), 17.5);
}

// Point sets without two distinct knots make the knot building fail instead
// of leaving a single knot that the spline would read beyond.
TEST(Knots, PointSetsWithoutTwoKnotsFail) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::vector<xyObj>> sets = {
      {},
      {{1, 2}},
      {{3, 3}, {3, 3}},
      // a first step shorter than EpsDouble, then an exact reversal along the
      // same line: every later point on that line is skipped
      {{0.5, 0}, {0.5000000000000001, 0}, {0, 0}, {1, 0}},
  };
  for (const auto& points : sets) {
    xyListObj list(4);
    for (const xyObj& p : points) list.AddPt(p.x, p.y);
    EXPECT_FALSE(list.BuildKnots()) << points.size() << " points";
    EXPECT_FALSE(list.knotsValid);
    EXPECT_EQ(list.knotCount, 0);
  }
  // Non-finite coordinates are refused and not counted, and the list still accepts finite points
  // afterwards.
  xyListObj list(4);
  EXPECT_FALSE(list.AddPt(inf, 0));
  EXPECT_FALSE(list.AddPt(0, std::nan("")));
  EXPECT_EQ(list.pointCount, 0);
  EXPECT_TRUE(list.AddPt(0, 0));
  EXPECT_TRUE(list.AddPt(1, 1));
  EXPECT_TRUE(list.BuildKnots());
}

TEST(Knots, FailedBuildCanBeRetriedWithMorePoints) {
  xyListObj list(2);
  list.AddPt(1, 1);
  EXPECT_FALSE(list.BuildKnots());
  list.AddPt(2, 3);
  ASSERT_TRUE(list.BuildKnots());
  EXPECT_EQ(list.knotCount, 2);
  EXPECT_EQ(list.Knot(0).t, 0.0);
  // (1,1) and (2,3) normalise to (0,0) and (1,1), a step of sqrt(2).
  EXPECT_DOUBLE_EQ(list.Knot(1).t, std::sqrt(2.0));
}

TEST(Knots, ArraysGrowPastTheirCapacity) {
  xyListObj list(1);
  // y cycles 0, 0.5, 1, so no point repeats or reverses, and every one of the 40 becomes a knot
  // with t strictly increasing.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(list.AddPt(i, (i % 3) * 0.5));
  EXPECT_EQ(list.pointCount, 40);
  ASSERT_TRUE(list.BuildKnots());
  EXPECT_EQ(list.knotCount, 40);
  for (int i = 1; i < 40; ++i) EXPECT_GT(list.Knot(i).t - list.Knot(i - 1).t, EpsDouble);
}

}  // namespace
}  // namespace curvix
