#include "ostrilo/baseline/special_bases.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrilo/peaks/quad_fit.hpp"
#include "ostrilo/tests/sampled_curve.hpp"
#include "ostrilo/tests/synthetic_peaks.hpp"

namespace ostrilo {
namespace {

using testing::Sampled;

using testing::Window;

double Peak(double x, double centre, double sigma, double height) {
  double u = (x - centre) / sigma;
  return height * std::exp(-0.5 * u * u);
}

// A peak at 60 on a falling flank with a minimum before it, and a rising
// flank after it.
double Ridden(double x) { return 0.002 * (x - 50) * (x - 50) + Peak(x, 60, 4, 1.0); }

struct Fixture {
  Curve y = Sampled(120, Ridden);
  Curve d = Sampled(120, [](double x) { return (Ridden(x + 1e-4) - Ridden(x - 1e-4)) / 2e-4; });
  SubstanceList windows{Window(L"Cd", 60, 10, 1, 30, 0)};
  int hw = 4;
  MessageList messages;
  DebugList lines;
  Curve base;
  double xmax = 0, ymax = 0;

  void Spec(int type, double x1, double x2, int debug = 0) {
    windows[1].baseLineType = type;
    GetSpecBase(type, base, hw, y, d, windows, L"Cd", debug, messages, lines, x1, x2, xmax, ymax);
  }
  // The fitted top around the highest point between 50 and 70.
  double TopX() {
    int top = 50;
    for (int j = 50; j <= 70; ++j)
      if (y[j] > y[top]) top = j;
    double x = 0, v = 0;
    FitQuadTop(top, y, x, v, messages);
    return x;
  }
  double Fitted(double x) {
    double v = 0;
    FitQuadValue(Round(x), y, v, messages, x);
    return v;
  }
};

int LowestBetween(const Curve& y, int a, int b) {
  int best = a;
  for (int j = a; j <= b; ++j)
    if (y[j] < y[best]) best = j;
  return best;
}

TEST(GetSpecBase, HorizontalAndLinearAutoLinesFromAFootToTheMaximum) {
  Fixture f;
  double top = f.TopX();
  // Front: from the minimum of the falling flank before the peak.
  f.Spec(7, 20, 90);
  ASSERT_EQ(f.base.Count(), 4);
  int front = LowestBetween(f.y, 20, 55);
  EXPECT_EQ(f.base[1], front);
  EXPECT_EQ(f.base[2], f.Fitted(front));
  EXPECT_DOUBLE_EQ(f.base[3], top);
  EXPECT_EQ(f.base[4], f.base[2]);
  EXPECT_DOUBLE_EQ(f.xmax, top);
  // Rear: from the foot after the peak, which the walk finds.
  f.Spec(8, 20, 90);
  ASSERT_EQ(f.base.Count(), 4);
  int rear = LowestBetween(f.y, 60, 90);
  EXPECT_EQ(f.base[3], rear);
  EXPECT_DOUBLE_EQ(f.base[1], top);
  EXPECT_EQ(f.base[2], f.base[4]);
  // Linear front with the substance's slope: the line rises by that slope.
  f.windows[1].manualSlope1 = 0.01;
  f.windows[1].slope1Set = 1;
  f.Spec(11, 20, 90);
  ASSERT_EQ(f.base.Count(), 4);
  EXPECT_NEAR(f.base[4] - f.base[2], 0.01 * (f.base[3] - f.base[1]), 1e-12);
  EXPECT_EQ(f.messages.Count(), 0);
}

TEST(GetSpecBase, ManualFrontEndsAtTheAutomaticEndAndRearStartsAtTheAutomaticStart) {
  Fixture f;
  f.windows[1].manualStart = 45;
  f.windows[1].manualEnd = 110;  // not used by the front type
  f.windows[1].startSet = f.windows[1].endSet = 1;
  f.Spec(9, 20, 80, kFroReaBit);
  ASSERT_EQ(f.base.Count(), 4);
  EXPECT_EQ(f.base[1], 45);
  EXPECT_DOUBLE_EQ(f.base[3], f.TopX());
  EXPECT_TRUE(std::find(f.lines.Lines().begin(), f.lines.Lines().end(),
                        FormatDebugLine(L"Point right/left= %s", {45, 80})) !=
              f.lines.Lines().end());
  f.windows[1].manualEnd = 70;
  f.Spec(10, 30, 100);
  ASSERT_EQ(f.base.Count(), 4);
  EXPECT_EQ(f.base[3], 70);
  EXPECT_DOUBLE_EQ(f.base[1], f.TopX());
}

TEST(GetSpecBase, ShoulderWithoutMaximumTakesThePointOfLeastSlope) {
  // A falling curve with a shoulder (least slope) at 60.
  auto g = [](double x) { return -0.05 * x + 0.05 * 8 * std::atan((x - 60) / 8.0) + 10; };
  Fixture f;
  f.y = Sampled(120, g);
  f.d = Sampled(120, [&](double x) { return (g(x + 1e-4) - g(x - 1e-4)) / 2e-4; });
  f.windows[1].manualStart = 50;
  f.windows[1].manualEnd = 50;
  f.windows[1].startSet = f.windows[1].endSet = 1;
  // Manual points that leave no room: the least slope from the front point.
  f.Spec(13, 50, 50);
  ASSERT_EQ(f.base.Count(), 4);
  EXPECT_EQ(f.xmax, 60);
  EXPECT_EQ(f.ymax, f.y[60]);
}

TEST(GetSpecBase, NoPointsGiveMessage10000ForAutomaticAndManualTypes) {
  // |slope| grows to the right everywhere: no foot, no maximum, no shoulder.
  for (int type : {7, 9, 10, 13, 14}) {
    Fixture f;
    f.y = Sampled(120, [](double x) { return x * x / 100; });
    f.d = Sampled(120, [](double x) { return x / 50; });
    f.windows[1].manualStart = 80;
    f.windows[1].manualEnd = 20;
    f.windows[1].startSet = f.windows[1].endSet = 1;
    f.Spec(type, 80, 20);
    EXPECT_EQ(f.base.Count(), 0) << type;
    EXPECT_EQ(f.xmax, 0);
    EXPECT_EQ(f.ymax, 0);
    ASSERT_EQ(f.messages.Count(), 1) << type;
    EXPECT_EQ(f.messages.Entries()[0].code, kMsgPeakOutsideSpecialBase);
    EXPECT_EQ(f.messages.Entries()[0].type, 0);
  }
}

TEST(GetSpecBase, TypeOutsideTheSpecialTypesAndManualPositionsBeyondTheCurve) {
  Fixture f;
  f.base = Curve{1, 2, 3, 4};
  f.xmax = 5;
  f.Spec(15, 20, 90);
  EXPECT_EQ(f.base.Count(), 4);
  EXPECT_EQ(f.xmax, 5);
  ASSERT_EQ(f.messages.Count(), 1);
  EXPECT_EQ(f.messages.Entries()[0].code, kMsgSpecialBaseType);
  EXPECT_EQ(f.messages.Entries()[0].parameters, std::vector<std::wstring>{L"15"});
  // Manual positions past either end of the curve are kept on it.
  Fixture g;
  g.windows[1].manualStart = 500;
  g.windows[1].manualEnd = -500;
  g.windows[1].startSet = g.windows[1].endSet = 1;
  g.Spec(14, 40, 90);
  EXPECT_EQ(g.base.Count(), 0);
  EXPECT_EQ(g.messages.Count(), 1);
}

TEST(FindFroReaPoints, WindowReachingPastTheCurveIsSearchedOnTheCurve) {
  // A large peak at 40 and the substance's smaller one at 95, near the end.
  auto g = [](double x) { return Peak(x, 40, 4, 2.0) + Peak(x, 95, 2, 0.5); };
  Curve y = Sampled(100, g);
  Curve d = Sampled(100, [&](double x) { return (g(x + 1e-4) - g(x - 1e-4)) / 2e-4; });
  MessageList messages;
  DebugList lines;
  double xr1 = 20, xr2 = 96, P = 0, Q = 0;
  FindFroReaPoints(4, y, d, 9, false, xr1, xr2, P, Q, messages, lines, 20, 96, 97, 10);
  EXPECT_NEAR(P, 95, 0.5);
  EXPECT_NEAR(Q, 0.5, 0.05);
  // Without a window of its own the highest point wins.
  FindFroReaPoints(4, y, d, 9, false, xr1, xr2, P, Q, messages, lines, 20, 96, 0,
                   std::numeric_limits<double>::infinity());
  EXPECT_NEAR(P, 40, 0.5);
}

TEST(GetCurvedBaseMan, ManualSlopesAreUsedWithoutTheDerivative) {
  Fixture f;
  f.windows[1].manualSlope1 = -0.05;
  f.windows[1].manualSlope2 = 0.08;
  f.windows[1].slope1Set = f.windows[1].slope2Set = 1;
  // An absent derivative throws when it is read.
  GetCurvedBaseMan(6, f.base, f.hw, f.y, Curve::Absent(), f.windows, L"Cd", 0, f.messages, f.lines,
                   40, 80, f.xmax, f.ymax);
  ASSERT_EQ(f.base.Count(), 2 * 26);
  EXPECT_EQ(f.base[1], 40);
  EXPECT_EQ(f.base[-2], 80);
  EXPECT_NEAR((f.base[4] - f.base[2]) / (f.base[3] - f.base[1]), -0.05, 1e-12);
  EXPECT_EQ(f.xmax, 60);
  EXPECT_EQ(f.ymax, f.y[60]);
  // Without a window: the slopes of the derivative, exponential model.
  Fixture g;
  GetCurvedBaseMan(4, g.base, g.hw, g.y, g.d, g.windows, L"Zn", kGetCurvedBaseManBit, g.messages,
                   g.lines, 40, 80, g.xmax, g.ymax);
  ASSERT_EQ(g.base.Count(), 2 * 56);
  EXPECT_EQ(g.lines.Lines()[1], L"Error in GetSubsProp. Name='Zn'");
  EXPECT_EQ(g.messages.Count(), 0);
}

}  // namespace
}  // namespace ostrilo
