#include "ostrilo/baseline/tangent.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "ostrilo/core/int_conversion.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo/tests/sampled_curve.hpp"
#include "ostrilo/tests/synthetic_peaks.hpp"
#include "ostrilo/tests/thrown_text.hpp"

namespace ostrilo {
namespace {

using testing::Sampled;

using testing::Gaussian;
using testing::Synthetic;

int Count(const DebugList& lines, const std::wstring& prefix) {
  return static_cast<int>(
      std::count_if(lines.Lines().begin(), lines.Lines().end(),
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
  ASSERT_TRUE(FindTan(y, 4, 0, 0, 100, kFindTanBit, xs, ys, xe, ye, messages, lines, 74, 126, 0.005,
                      s.Value(74), s.Value(126)));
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
  EXPECT_EQ(Count(lines, FormatDebugLine(L"FindTan: base line cut, peak eliminated. {x1,x2}=%s",
                                         {20, 80})),
            1);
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
  Curve y = Sampled(100, [](double x) {
    return x < 40 ? -0.01 * (x - 20) * (x - 20) : 0.01 * (x - 80) * (x - 80) - 4;
  });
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
  EXPECT_EQ(lines.Lines().front(),
            FormatDebugLine(L"FitTan In:{ia,ie,moda,mode}=%s", {18, 83, 0, 1}));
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

// CheckTan as a plain walk over the points one by one: the front end
// moves to the first point on or below the line (up to 20 times), then the
// rear end, then every point strictly between the ends is tested for lying
// below the final line.
struct PlainTan {
  bool kept = false;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

PlainTan PlainCheckTan(const Curve& y, double x1, double x2, double y1, double y2) {
  auto at = [&](int j) {
    if (j < 1 || j > y.Count()) throw array_text::kNotOneBased;
    return y[j];
  };
  auto line = [&](int j) { return (j - x1) * (y2 - y1) / (x2 - x1) + y1; };
  const int m = RoundToInt((x1 + x2) / 2);
  for (int scan = 0; scan < 20; ++scan) {
    int found = 0;
    for (int j = CeilToInt(x1) + 1; j < m && found == 0; ++j)
      if (SmallerOrEqual(at(j), line(j))) found = j;
    if (found == 0) break;
    x1 = found;
    y1 = at(found);
  }
  for (int scan = 0; scan < 20; ++scan) {
    int found = 0;
    for (int j = FloorToInt(x2) - 1; j > m && found == 0; --j)
      if (SmallerOrEqual(at(j), line(j))) found = j;
    if (found == 0) break;
    x2 = found;
    y2 = at(found);
  }
  for (int j = CeilToInt(x1) + 1; j <= FloorToInt(x2) - 2; ++j)
    if (Smaller(at(j), line(j))) return PlainTan{};
  return PlainTan{true, x1, y1, x2, y2};
}

// Random curves and lines, many of whose points lie on the line, within the
// tolerance of it or just beyond, and lines whose ends reach off the curve
// (the walk then fails where it leaves the curve): CheckTan answers as the
// plain walk does, to the bit, and throws the same text.
TEST(CheckTan, AgreesWithThePlainWalkOverThePoints) {
  std::mt19937 gen(4711);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int kept = 0, cut = 0, thrown = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const int n = 20 + static_cast<int>(unit(gen) * 100);
    const double x1 = std::floor(unit(gen) * n * 0.5) - (trial % 17 == 0 ? 4 : 0);
    const double x2 = x1 + 4 + std::floor(unit(gen) * (n - x1)) + (trial % 19 == 0 ? 6 : 0);
    const double y1 = unit(gen) - 0.5, y2 = unit(gen) - 0.5;
    const int kind = trial % 4;
    Curve y = Sampled(n, [&](double j) {
      const double on = (j - x1) * (y2 - y1) / (x2 - x1) + y1;
      const double r = unit(gen);
      switch (kind) {
        case 0:  // on the line, a hair above or below it, or well above
          return r < 0.3 ? on : r < 0.5 ? on * (1 + 4e-16) : r < 0.7 ? on * (1 - 4e-16) : on + r;
        case 1:  // a bump above the line with a few points just below
          return on + std::exp(-0.02 * (j - 0.5 * (x1 + x2)) * (j - 0.5 * (x1 + x2))) -
                 (r < 0.05 ? 1e-3 : 0.0);
        case 2:  // a noisy valley
          return on + 0.01 * (r - 0.5) + 1e-4 * (j - x1) * (j - x2);
        default:  // just beyond the tolerance on either side
          return on + (r < 0.5 ? 1 : -1) * 3e-15 * std::fabs(on) * (r < 0.1 ? -1 : 1);
      }
    });
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    PlainTan expected;
    const std::string expectedText =
        ostrilo::testing::ThrownText([&] { expected = PlainCheckTan(y, x1, x2, y1, y2); });
    DebugList lines;
    double o1 = -7, p1 = -7, o2 = -7, p2 = -7;
    bool answer = false;
    const std::string text = ostrilo::testing::ThrownText(
        [&] { answer = CheckTan(y, x1, x2, y1, y2, 0, o1, p1, o2, p2, lines); });
    ASSERT_EQ(text, expectedText);
    if (!text.empty()) {
      ++thrown;
      continue;
    }
    ASSERT_EQ(answer, expected.kept);
    (answer ? kept : cut)++;
    EXPECT_EQ((std::vector<double>{o1, p1, o2, p2}),
              (std::vector<double>{expected.x1, expected.y1, expected.x2, expected.y2}));
  }
  // Every outcome occurs.
  EXPECT_GT(kept, 0);
  EXPECT_GT(cut, 0);
  EXPECT_GT(thrown, 0);
}

}  // namespace
}  // namespace ostrilo
