#include "ostrilo/peaks/limit_check_bell.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ostrilo/peaks/bell_shape.hpp"
#include "ostrilo/tests/limit_check_fixtures.hpp"
#include "ostrilo/tests/synthetic_peaks.hpp"

namespace ostrilo {
namespace {

using testing::ExpectSameFeet;
using testing::LimitPeak;
using testing::Synthetic;

struct Bell {
  bool result;
  int xpeak;
  double thr;
  std::vector<double> w;
};

Bell TestBell(const std::vector<double>& y, int peak, int x1, int x2) {
  Bell b{};
  Curve w = Curve::Absent();
  DebugList lines;
  PeakList peaks{LimitPeak(L"P", peak, x1, x2)};
  b.result = CheckBellShape(false, Curve(y), peaks, 1, x1, x2, b.thr, b.xpeak, w, lines);
  b.w.assign(w.Values().begin(), w.Values().end());
  return b;
}

TEST(CheckBellShape, SevenPointTriangleOnASlopingBase) {
  // Points 5 .. 11 rise and fall by equal steps above the line 1 + x / 2.
  std::vector<double> y;
  const double tri[] = {0, 1, 2, 3, 2, 1, 0};
  for (int x = 1; x <= 15; ++x) y.push_back(1 + 0.5 * x + (x >= 5 && x <= 11 ? tri[x - 5] : 0));
  Bell b = TestBell(y, 8, 5, 11);
  EXPECT_TRUE(b.result);
  EXPECT_EQ(b.xpeak, 4);
  EXPECT_DOUBLE_EQ(b.thr, 0.03);
  EXPECT_EQ(b.w, std::vector<double>(std::begin(tri), std::end(tri)));
}

TEST(CheckBellShape, ShapesOfTheWindow) {
  // Windows on a zero base (both ends 0, so the window is the curve).
  struct Case {
    const char* name;
    std::vector<double> y;
    int peak;  // curve position; the feet are 1 and the count
    bool bell;
    int xpeak;
    double thr;
  } cases[] = {
      {"rises to its end", {0, -3, -5, -6, -5, -3, 0}, 4, false, 7, 0.06},
      {"dip of half the height", {0, -2, 1, 4, 1, 0, 0}, 4, false, 4, 0.04},
      {"dip just under half", {0, -1.9, 1, 4, 1, 0, 0}, 4, true, 4, 0.04},
      {"flat top, left point", {0, 1, 3, 3, 1, 0}, 3, true, 3, 0.03},
      {"flat top, right point", {0, 1, 3, 3, 1, 0}, 4, true, 4, 0.03},
      // The threshold comes from the flank value before the centring.
      {"starts on a flank", {0, 1, 2, 3, 2, 1, 0}, 2, true, 4, 0.01},
      {"maximum next to the front end", {0, 4, 3, 2, 1, 0}, 2, true, 2, 0.04},
      {"maximum next to the rear end", {0, 1, 2, 3, 4, 0}, 5, false, 5, 0.04},
      {"two points", {0, 0}, 1, false, 1, 0},
      {"three points", {0, 5, 0}, 2, false, 2, 0.05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bell b = TestBell(c.y, c.peak, 1, static_cast<int>(c.y.size()));
    EXPECT_EQ(b.result, c.bell);
    EXPECT_EQ(b.xpeak, c.xpeak);
    EXPECT_NEAR(b.thr, c.thr, 1e-15);
  }
}

TEST(CheckBellShape, FeetNotOrderedGiveNoWindowAndNoBell) {
  std::vector<double> y(20, 1.0);
  for (auto [x1, x2] : {std::pair{8, 8}, std::pair{12, 6}, std::pair{-5, -9}}) {
    SCOPED_TRACE(x1);
    Bell b = TestBell(y, 10, x1, x2);
    EXPECT_FALSE(b.result);
    EXPECT_TRUE(b.w.empty());
    EXPECT_EQ(b.thr, 0);
    EXPECT_EQ(x1 + b.xpeak - 1, 10);  // still the curve position of the maximum
  }
}

TEST(CheckBellShape, WindowPositionsInTheDebugLines) {
  std::vector<double> y{0, 0, 1, 2, 3, 2, 1, 0, 0};
  Curve w;
  double thr;
  int xpeak;
  DebugList lines;
  PeakList peaks{LimitPeak(L"P", 4, 2, 8)};  // maximum recorded one point left of the top
  CheckBellShape(true, Curve(y), peaks, 1, 2, 8, thr, xpeak, w, lines);
  std::vector<std::wstring> expected{
      FormatDebugLine(L"peak {start,peak,end} before change window/orig = %s", {1, 3, 7, 2, 4, 8}),
      FormatDebugLine(L"peak {start,peak,end} after change window/orig = %s", {1, 4, 7, 2, 5, 8}),
  };
  EXPECT_EQ(lines.Lines(), expected);
}

TEST(NotBellShapedParameters, WindowValuesOrNA) {
  Curve w{0.0, 1.5, 0.0};
  using V = std::vector<std::wstring>;
  EXPECT_EQ(NotBellShapedParameters(10, 12, 2, w),
            (V{L"10", L"11", L"12", L"0.0", DoubleParameter(1.5), L"0.0"}));
  EXPECT_EQ(NotBellShapedParameters(10, 12, 1, w),
            (V{L"10", L"10", L"12", L"NA", L"0.0", DoubleParameter(1.5)}));
  EXPECT_EQ(NotBellShapedParameters(10, 12, 3, w),
            (V{L"10", L"12", L"12", DoubleParameter(1.5), L"0.0", L"NA"}));
  EXPECT_EQ(NotBellShapedParameters(36, 24, -5, Curve()),
            (V{L"36", L"30", L"24", L"NA", L"NA", L"NA"}));
}

constexpr int kHwfil = 3;

PeakList RunPass(const Curve& y, const Curve& d, const PeakList& in, MessageList& messages,
                 DebugList& lines, bool debug = true) {
  PeakList copy(in);
  PeakList out = PeakList::Absent();
  CheckLimitPoints3(y, d, kHwfil, in, debug, out, messages, lines);
  ExpectSameFeet(in, copy);  // the input list stays as it was
  return out;
}

bool HasLine(const DebugList& lines, const std::wstring& line) {
  return std::find(lines.Lines().begin(), lines.Lines().end(), line) != lines.Lines().end();
}

TEST(CheckLimitPoints3, BellFeetTightenWhereTheCurveRisesAgain) {
  // A Gaussian of height 100 at 30; outside 15 .. 45 the curve rises by 1
  // per point.
  Synthetic g;
  g.peaks = {{30, 3, 100}};
  std::vector<double> y;
  for (int x = 1; x <= 60; ++x) y.push_back(g.Value(x) + std::max(0, 15 - x) + std::max(0, x - 45));
  MessageList messages;
  DebugList lines;
  PeakList out =
      RunPass(Curve(y), g.Slopes(60), PeakList{LimitPeak(L"P", 30, 10, 50)}, messages, lines);
  ExpectSameFeet(out, PeakList{LimitPeak(L"P", 30, 15, 45)});
  EXPECT_EQ(messages.Count(), 0);
  EXPECT_TRUE(HasLine(lines, FormatDebugLine(L"CheckLimitPoints: Left limit changed to. %s", {6})));
  EXPECT_TRUE(
      HasLine(lines, FormatDebugLine(L"CheckLimitPoints: Right limit changed to. %s", {36})));
  // Feet already on the rise keep their place.
  out = RunPass(Curve(y), g.Slopes(60), PeakList{LimitPeak(L"P", 30, 15.2, 44.6)}, messages, lines);
  ExpectSameFeet(out, PeakList{LimitPeak(L"P", 30, 15.2, 44.6)});
}

TEST(CheckLimitPoints3, RearFootOnANeighbourMovesIntoTheValley) {
  // A small peak at 30 whose rear foot lies high on the flank of a large
  // one at 55: the chord dips too deep; the foot moves to the valley.
  Synthetic s;
  s.peaks = {{30, 3, 10}, {55, 3, 100}};
  Curve y = s.Values(80);
  int valley = 31;
  for (int x = 32; x < 52; ++x)
    if (y[x] < y[valley]) valley = x;
  MessageList messages;
  DebugList lines;
  PeakList out = RunPass(y, s.Slopes(80), PeakList{LimitPeak(L"P", 30, 15, 52)}, messages, lines);
  ExpectSameFeet(out, PeakList{LimitPeak(L"P", 30, 15, valley)});
  EXPECT_EQ(messages.Count(), 0);
}

// A straight curve has no bell anywhere: the middle peak is removed with
// message 10004 after every search; its neighbours are fused on their far
// sides, so they are not tested, and their facing modes are negated.
TEST(CheckLimitPoints3, PeakWithoutBellIsRemovedAndItsNeighboursFreed) {
  std::vector<double> y, d(60, 2.0);
  for (int x = 1; x <= 60; ++x) y.push_back(2.0 * x);
  Result middle = LimitPeak(L"P2", 30, 15, 45, -1, -1);
  middle.inflexionXFrontFine = 25;
  middle.inflexionXRearFine = 35;
  PeakList in{LimitPeak(L"P1", 10, 5, 15, -2, -1), middle, LimitPeak(L"P3", 50, 45, 55, -2, -2)};
  MessageList messages;
  DebugList lines;
  PeakList out = RunPass(Curve(y), Curve(d), in, messages, lines);
  ExpectSameFeet(out,
                 PeakList{LimitPeak(L"P1", 10, 5, 15, -2, 1), LimitPeak(L"P3", 50, 45, 55, 2, -2)});
  ASSERT_EQ(messages.Count(), 1);
  EXPECT_EQ(messages.Entries()[0].code, kMsgNotBellShaped);
  EXPECT_EQ(messages.Entries()[0].type, 0);
  EXPECT_EQ(messages.Entries()[0].parameters,
            (std::vector<std::wstring>{L"25", L"30", L"35", L"0.0", L"0.0", L"0.0"}));
  EXPECT_TRUE(HasLine(lines, L"no min found try max. 2. deriv."));
  EXPECT_TRUE(HasLine(lines, FormatDebugLine(L"feet changed to: %s, check peak again", {25, 35})));
  // The message does not depend on the debug bit; the lines do.
  MessageList quietMessages;
  DebugList quiet;
  RunPass(Curve(y), Curve(d), in, quietMessages, quiet, false);
  EXPECT_EQ(quietMessages.Count(), 1);
  EXPECT_EQ(quiet.Count(), 0);
}

TEST(CheckLimitPoints3, FeetCrossedByTheDerivativeSearchGiveNAInsteadOfAFault) {
  // Swapped fine inflexion points put x1 right of x2: no window can be cut.
  std::vector<double> y, d(60, 2.0);
  for (int x = 1; x <= 60; ++x) y.push_back(2.0 * x);
  Result p = LimitPeak(L"P", 30, 15, 45);
  p.inflexionXFrontFine = 36;
  p.inflexionXRearFine = 24;
  MessageList messages;
  DebugList lines;
  PeakList out = RunPass(Curve(y), Curve(d), PeakList{p}, messages, lines);
  EXPECT_EQ(out.Count(), 0);
  ASSERT_EQ(messages.Count(), 1);
  EXPECT_EQ(messages.Entries()[0].parameters,
            (std::vector<std::wstring>{L"36", L"30", L"24", L"NA", L"NA", L"NA"}));
  // Feet handed in crossed: the line of the first failed test has no
  // window extremes to show.
  messages = MessageList();
  lines = DebugList();
  out = RunPass(Curve(y), Curve(d), PeakList{LimitPeak(L"P", 30, 40, 20)}, messages, lines);
  EXPECT_EQ(out.Count(), 0);
  EXPECT_EQ(messages.Count(), 1);
  ASSERT_GE(lines.Count(), 3);
  EXPECT_EQ(lines.Lines()[2],
            L"Not bell shaped Min[dat],Max[dat],xpeak = NA, NA, " + FormatNumber(-9));
}

TEST(CheckLimitPoints3, FusedPeaksAreNotTestedAndSeparateNeighboursAreJoined) {
  // Both peaks are fused on their far sides; the straight curve would fail
  // every test.  The gap between the separate feet 20 and 24 is closed.
  std::vector<double> y, d(60, 2.0);
  for (int x = 1; x <= 60; ++x) y.push_back(2.0 * x);
  PeakList in{LimitPeak(L"P1", 15, 8, 20, -2, -1), LimitPeak(L"P2", 30, 24, 40, -1, -2)};
  MessageList messages;
  DebugList lines;
  PeakList out = RunPass(Curve(y), Curve(d), in, messages, lines);
  ExpectSameFeet(
      out, PeakList{LimitPeak(L"P1", 15, 8, 20, -2, -1), LimitPeak(L"P2", 30, 20, 40, -1, -2)});
  EXPECT_EQ(messages.Count(), 0);
  EXPECT_EQ(lines.Count(), 0);
}

}  // namespace
}  // namespace ostrilo
