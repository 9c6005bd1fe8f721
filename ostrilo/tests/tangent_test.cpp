#include "ostrilo/baseline/tangent.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ostrilo/tests/synthetic_peaks.hpp"
#include "ostrilo/tests/sampled_curve.hpp"

namespace ostrilo {
namespace {

using testing::Sampled;

using testing::Gaussian;
using testing::Synthetic;

int Count(const DebugList& lines, const std::wstring& prefix) {
  return static_cast<int>(std::count_if(lines.Lines().begin(), lines.Lines().end(),
                                        [&](const std::wstring& l) { return l.rfind(prefix, 0) == 0; }));
}

int CountCode(const MessageList& messages, int code) {
  return static_cast<int>(std::count_if(messages.Entries().begin(), messages.Entries().end(),
                                        [&](const Message& m) { return m.code == code; }));
}

// The automatic tangent under a Gaussian on a linear background lies on the
// true background to 0.1 % of the peak height, over the whole line, for
// peaks of sigma >= 8 points and at most 40 mV (the search reaches 50 mV
// beyond the guessed feet).
TEST(FindTan, TangentUnderAGaussianFollowsTheLinearBackground) {
  const int n = 600, hw = 4;
  struct Case {
    double sigma, slope, ustep;
  };
  for (Case c : {Case{8, -0.002, 0.002}, Case{8, 0.003, 0.005}, Case{12, 0.0, 0.003},
                 Case{20, -0.001, 0.002}, Case{30, 0.002, 0.001}}) {
    Synthetic s{0.5, c.slope, {Gaussian{300, c.sigma, 1.0}}};
    Curve y = s.Values(n);
    // The feet where the base-line step guesses them for this step (the
    // inflexion points of a Gaussian lie one sigma from its top).
    double K = (1.068 - 8.5 * c.ustep) * 3.9 * 0.8;
    double xf = 300 - K * c.sigma, xr = 300 + K * c.sigma;
    MessageList messages;
    DebugList lines;
    double xs = 0, ys = 0, xe = 0, ye = 0;
    ASSERT_TRUE(FindTan(y, hw, 1, 1, 300, 0, xs, ys, xe, ye, messages, lines, xf, xr, c.ustep,
                        s.Value(xf), s.Value(xr)))
        << c.sigma;
    EXPECT_LT(xs, 300 - 2 * c.sigma);
    EXPECT_GT(xe, 300 + 2 * c.sigma);
    for (double x : {xs, 300.0, xe}) {
      double base = ys + (x - xs) * (ye - ys) / (xe - xs);
      double background = 0.5 + c.slope * x;
      EXPECT_NEAR(base, background, 1e-3) << "sigma " << c.sigma << " at " << x;
    }
    EXPECT_EQ(messages.Count(), 0);
    EXPECT_EQ(lines.Count(), 0);  // no debug bit, no line
  }
}

TEST(FindTan, ZeroModeReportsEveryFitAndFallsBackToTheGuess) {
  Synthetic s{0.0, 0.0, {Gaussian{100, 8, 1.0}}};
  Curve y = s.Values(200);
  MessageList messages;
  DebugList lines;
  double xs = 0, ys = 0, xe = 0, ye = 0;
  ASSERT_TRUE(FindTan(y, 4, 0, 0, 100, kFindTanBit, xs, ys, xe, ye, messages, lines, 74, 126,
                      0.005, s.Value(74), s.Value(126)));
  // One FitTan before the iteration and one in each of its 20 passes.
  EXPECT_EQ(CountCode(messages, kMsgFitTanMode), 21);
  EXPECT_TRUE(messages.HasAborted());
  // The front point: the search window's outer end 74 - 0.05 / 0.005; the
  // rear: the guess.
  EXPECT_EQ(Count(lines, FormatDebugLine(L"after FitTan. {{i1,cur1},{i2,cur2}}=%s",
                                         {64, y[64], 126, s.Value(126)})),
            1);
  EXPECT_GE(xs, 64);
  EXPECT_LE(xe, 126);
}

TEST(FindTan, LineThatCutsTheCurveIsRejected) {
  // Two peaks on a flat background and one point at the middle below it.
  Synthetic s{0.0, 0.0, {Gaussian{35, 5, 1.0}, Gaussian{65, 5, 1.0}}};
  Curve y = s.Values(100);
  y[50] = -0.5;
  MessageList messages;
  DebugList lines;
  double xs = 1, ys = 1, xe = 1, ye = 1;
  EXPECT_FALSE(FindTan(y, 4, -2, -2, 35, kFindTanBit | kCheckTanBit, xs, ys, xe, ye, messages,
                       lines, 20, 80, 0.005, y[20], y[80]));
  EXPECT_EQ((std::vector<double>{xs, ys, xe, ye}), (std::vector<double>{0, 0, 0, 0}));
  EXPECT_EQ(Count(lines, L"CheckTan: base line cut, peak eliminated."), 1);
  EXPECT_EQ(Count(lines, FormatDebugLine(L"FindTan: base line cut, peak eliminated. {x1,x2}=%s", {20, 80})), 1);
}

// Two parabolas 0.01 (x - 20)^2 and 0.01 (x - 80)^2 that meet in a cusp at
// 50: their common tangent is y = 0, touching at 20 and 80.
Curve TwoParabolas() {
  return Sampled(100, [](double x) {
    return std::min(0.01 * (x - 20) * (x - 20), 0.01 * (x - 80) * (x - 80));
  });
}

TEST(FitTan, EndPointsByTheModes) {
  Curve y = TwoParabolas();
  // The tangent from the rear point (83, y[83]) to the front parabola
  // touches at 83 - sqrt(63^2 - 0.09 / 0.01).
  double touch = 83 - std::sqrt(63.0 * 63.0 - 9.0);
  struct Case {
    int ia, ie, moda, mode;
    double x1, y1, x2, y2;
  };
  for (Case c : {Case{18, 83, 1, 1, 20, 0, 80, 0},
                 Case{18, 83, 1, -1, touch, 0.01 * (touch - 20) * (touch - 20), 83, y[83]},
                 Case{17, 80, -1, 1, 17, y[17], 100 - touch, 0.01 * (20 - touch) * (20 - touch)},
                 Case{18, 83, -1, -1, 18, y[18], 83, y[83]}}) {
    MessageList messages;
    DebugList lines;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    FitTan(y, 4, c.ia, c.ie, c.moda, c.mode, 0, x1, y1, x2, y2, messages, lines);
    EXPECT_NEAR(x1, c.x1, 1e-9) << c.moda << "," << c.mode;
    EXPECT_NEAR(y1, c.y1, 1e-9) << c.moda << "," << c.mode;
    EXPECT_NEAR(x2, c.x2, 1e-9) << c.moda << "," << c.mode;
    EXPECT_NEAR(y2, c.y2, 1e-9) << c.moda << "," << c.mode;
    EXPECT_EQ(messages.Count(), 0);
  }
}

TEST(FitTan, ConcaveFrontMakesTheFrontModeNegative) {
  // A hump at the front foot: the line passes through the foot itself.
  Curve y = Sampled(100, [](double x) { return x < 40 ? -0.01 * (x - 20) * (x - 20) : 0.01 * (x - 80) * (x - 80) - 4; });
  MessageList messages;
  DebugList lines;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  FitTan(y, 4, 20, 85, -1, 1, kFitTanBit, x1, y1, x2, y2, messages, lines);
  double a = x1, b = x2;
  MessageList m2;
  DebugList l2;
  FitTan(y, 4, 20, 85, 1, 1, kFitTanBit, x1, y1, x2, y2, m2, l2);
  EXPECT_EQ(x1, a);
  EXPECT_EQ(x2, b);
  EXPECT_EQ(x1, 20);
  EXPECT_EQ(Count(l2, FormatDebugLine(L"mod1 changed to: %s", {-1})), 1);
}

TEST(FitTan, DegenerateFeetAndValuesGiveTheChord) {
  Curve y = TwoParabolas();
  Curve huge = TwoParabolas();
  for (int j = 15; j <= 25; ++j) huge[j] = j % 2 ? 1e308 : -1e308;
  struct Case {
    const Curve* curve;
    int ia, ie;
  };
  for (Case c : {Case{&y, 30, 30}, Case{&y, 40, 30}, Case{&huge, 20, 80}}) {
    MessageList messages;
    DebugList lines;
    double x1 = -1, y1 = -1, x2 = -1, y2 = -1;
    FitTan(*c.curve, 4, c.ia, c.ie, 1, 1, 0, x1, y1, x2, y2, messages, lines);
    EXPECT_EQ(x1, c.ia);
    EXPECT_EQ(x2, c.ie);
    EXPECT_EQ(y1, (*c.curve)[c.ia]);
    EXPECT_EQ(y2, (*c.curve)[c.ie]);
    EXPECT_EQ(messages.Count(), 0);
  }
}

TEST(FitTan, ZeroModeAndTheClampsAndItsDebugLines) {
  Curve y = TwoParabolas();
  MessageList messages;
  DebugList lines;
  double x1 = -1, y1 = -1, x2 = -1, y2 = -1;
  FitTan(y, 4, 18, 83, 0, 1, kFitTanBit, x1, y1, x2, y2, messages, lines);
  ASSERT_EQ(messages.Count(), 1);
  EXPECT_EQ(messages.Entries()[0].code, kMsgFitTanMode);
  EXPECT_EQ(messages.Entries()[0].type, 1);
  // The zero points, the front one raised to HWFIL.
  EXPECT_EQ(x1, 4);
  EXPECT_EQ(y1, y[4]);
  EXPECT_EQ(x2, 0);
  EXPECT_EQ(y2, 0);
  EXPECT_EQ(lines.Lines().front(), FormatDebugLine(L"FitTan In:{ia,ie,moda,mode}=%s", {18, 83, 0, 1}));
  EXPECT_EQ(Count(lines, L"FitTan: changed {ia,ie}="), 5);
  EXPECT_EQ(Count(lines, L"FitTan OUT: "), 1);
  // Both modes negative on feet near the ends: the rear end is lowered.
  MessageList m2;
  DebugList l2;
  FitTan(y, 4, 10, 99, -1, -1, 0, x1, y1, x2, y2, m2, l2);
  EXPECT_EQ(x2, 97);
  EXPECT_EQ(y2, y[97]);
  EXPECT_EQ(l2.Count(), 0);
}

TEST(CheckTan, PullsInOnTheLineAndRejectsACut) {
  // Flat zero except a bump between 31 and 69.
  Curve y = Sampled(100, [](double x) {
    return x > 30 && x < 70 ? std::exp(-0.5 * (x - 50) * (x - 50) / 25) + 1e-3 : 0.0;
  });
  DebugList lines;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  // Points exactly on the line move the ends in; the bump stays above it.
  ASSERT_TRUE(CheckTan(y, 25, 75, 0, 0, 0, x1, y1, x2, y2, lines));
  EXPECT_EQ((std::vector<double>{x1, y1, x2, y2}), (std::vector<double>{30, 0, 70, 0}));
  // A point below the line at the middle, beyond both pull-ins, cuts it.
  y[50] = -1;
  ASSERT_FALSE(CheckTan(y, 25, 75, 0, 0, kCheckTanBit, x1, y1, x2, y2, lines));
  EXPECT_EQ((std::vector<double>{x1, y1, x2, y2}), (std::vector<double>{0, 0, 0, 0}));
  EXPECT_EQ(Count(lines, L"CheckTan: base line cut, peak eliminated. {x1,x2}="), 1);
}

}  // namespace
}  // namespace ostrilo
