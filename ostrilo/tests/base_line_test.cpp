#include "ostrilo/baseline/base_line.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ostrilo/core/base_line_value.hpp"
#include "ostrilo/peaks/quad_fit.hpp"
#include "ostrilo/tests/synthetic_peaks.hpp"

namespace ostrilo {
namespace {

using testing::Synthetic;
using testing::Window;

const int kHw = 4;
const double kStep = 0.002;

// A refined peak as RefineP leaves it.
Result Refined(const std::wstring& name, int px, double xF, double xR) {
  Result p;
  p.substanceName = name;
  p.peakXCoarse = px;
  p.inflexionXFrontFine = xF;
  p.inflexionXRearFine = xR;
  p.inflexionXFrontCoarse = static_cast<int>(xF);
  p.inflexionXRearCoarse = static_cast<int>(xR) + 1;
  return p;
}

double Fitted(const Curve& y, double x) {
  MessageList m;
  double v = 0;
  FitQuadValue(Round(x), y, v, m, x);
  return v;
}

struct BLineRun {
  PeakList out = PeakList::Absent();
  MessageList messages;
  DebugList lines;
};

BLineRun RunBLine(const Curve& y, const PeakList& peaks, const SubstanceList& windows,
                  int debug = 0) {
  BLineRun r;
  Curve d(std::vector<double>(static_cast<size_t>(y.Count()), 0.0));
  BLine(kHw, y, d, peaks, windows, debug, r.out, r.messages, r.lines, kStep);
  return r;
}

TEST(GuessLimitPoints, FeetFromTheFlanksAndTheStep) {
  PeakList peaks{Refined(L"a", 50, 44, 56), Refined(L"b", 100, 96, 108)};
  DebugList lines;
  PeakList g = GuessLimitPoints(kHw, peaks, 200, true, lines, kStep);
  double K = (1.068 - 8.5 * kStep) * 3.9 * 0.8;
  ASSERT_EQ(g.Count(), 2);
  EXPECT_DOUBLE_EQ(g[1].limitXFrontCoarse, 50 - 6 * K);  // equal flanks: A = 0
  EXPECT_DOUBLE_EQ(g[1].limitXRearCoarse, 50 + 6 * K);
  double A = (8.0 / 4.0 - 1) * 0.7;
  EXPECT_DOUBLE_EQ(g[2].limitXFrontCoarse, 100 - (A + 4) * K);
  EXPECT_DOUBLE_EQ(g[2].limitXRearCoarse, 100 + (A + 8) * K);
  EXPECT_EQ(g[2].limitModeFront, 1);
  EXPECT_EQ(g[2].limitModeRear, 1);
  EXPECT_EQ(lines.Lines()[0], FormatDebugLine(L"guessed {jpf,jpr}= %s", {50 - 6 * K, 50 + 6 * K}));
  // Feet near the ends stay inside the usable range.
  PeakList edge = GuessLimitPoints(kHw, PeakList{Refined(L"c", 8, 2, 14)}, 20, false, lines, kStep);
  EXPECT_EQ(edge[1].limitXFrontCoarse, kHw + 0.5);
  EXPECT_EQ(edge[1].limitXRearCoarse, 20 - kHw - 0.5);
}

TEST(ChordValue, LineThroughFittedValuesAndCoincidingEnds) {
  Synthetic s{1, 0.02, {{30, 5, 1}}};
  Curve y = s.Values(60);
  MessageList m;
  double c1 = Fitted(y, 10.3), c2 = Fitted(y, 50.6);
  EXPECT_NEAR(ChordValue(10.3, 50.6, 30, y, m), c1 + (c2 - c1) * (30 - 10.3) / (50.6 - 10.3),
              1e-12);
  EXPECT_EQ(ChordValue(10.3, 10.3, 30, y, m), c1);
}

TEST(BLine, SingleAutomaticPeakGetsTheTangentUnderItsFeet) {
  Synthetic s{1, 0.01, {{60, 6, 2}}};
  Curve y = s.Values(120);
  BLineRun r = RunBLine(y, PeakList{Refined(L"Cd", 60, 54, 66)},
                        SubstanceList{Window(L"Cd", 60, 5, 10, 60, 1)}, 32);
  ASSERT_EQ(r.out.Count(), 1);
  const Result& p = r.out[1];
  EXPECT_EQ(p.baseLineType, 1);
  // The tangent touches the curve at or beyond the guessed feet, on the
  // linear background.
  EXPECT_LE(p.baseLine.startX, p.limitXFrontCoarse);
  EXPECT_GE(p.baseLine.endX, p.limitXRearCoarse);
  ASSERT_EQ(p.baseLine.points.size(), 2u);
  for (const TFunctionPoint& q : p.baseLine.points) EXPECT_NEAR(q.y, 1 + 0.01 * q.x, 2e-3);
  EXPECT_NEAR(p.limitYFrontCoarse, Fitted(y, p.limitXFrontCoarse), 1e-12);
  EXPECT_NEAR(p.maxPeakX, 60, 0.2);
  EXPECT_EQ(r.messages.Count(), 0);
  const auto& l = r.lines.Lines();
  EXPECT_EQ(l.front(), L"BLine In: ");
  EXPECT_NE(std::find(l.begin(), l.end(), L"BLine Out: "), l.end());
  int baselineAt = -1;
  for (size_t k = 0; k < l.size(); ++k)
    if (l[k] == L"Baseline (points): ") baselineAt = static_cast<int>(k);
  ASSERT_GE(baselineAt, 0);
  EXPECT_EQ(l[baselineAt + 1],
            FormatDebugLine(L"Point (x/y) = %s", {p.baseLine.points[0].x, p.baseLine.points[0].y}));
}

Substance Manual(const std::wstring& name, double start, int startSet, double end, int endSet) {
  Substance w = Window(name, 60, 5, 10, 60, 1, 2);
  w.manualStart = start;
  w.startSet = startSet;
  w.manualEnd = end;
  w.endSet = endSet;
  return w;
}

TEST(BLine, ManualChordUsesSetPositionsOrTheAutomaticFeet) {
  Synthetic s{1, 0.01, {{60, 6, 2}}};
  Curve y = s.Values(120);
  PeakList peaks{Refined(L"Cd", 60, 54, 66)};
  PeakList guessed = [&] {
    DebugList l;
    return GuessLimitPoints(kHw, peaks, 120, false, l, kStep);
  }();
  struct Case {
    Substance window;
    double start, end;
  };
  for (const Case& c : {Case{Manual(L"Cd", 30.5, 1, 90.25, 1), 30.5, 90.25},
                        Case{Manual(L"Cd", 30.5, 0, 90.25, 1), guessed[1].limitXFrontCoarse, 90.25},
                        Case{Manual(L"Cd", 30.5, 1, 90.25, 0), 30.5, guessed[1].limitXRearCoarse},
                        // Positions beyond the curve on either side are kept in range.
                        Case{Manual(L"Cd", -40, 1, 500, 1), kHw + 2, 120 - kHw + 1}}) {
    BLineRun r = RunBLine(y, peaks, SubstanceList{c.window});
    ASSERT_EQ(r.out.Count(), 1);
    const BaseLine& b = r.out[1].baseLine;
    EXPECT_EQ(r.out[1].baseLineType, 2);
    EXPECT_EQ(b.startX, c.start);
    EXPECT_EQ(b.endX, c.end);
    EXPECT_NEAR(b.points[0].y, Fitted(y, c.start), 1e-12);
    EXPECT_NEAR(b.points[1].y, Fitted(y, c.end), 1e-12);
  }
}

TEST(BLine, ManualWindowThatDoesNotOpenRemovesThePeak) {
  Synthetic s{1, 0.01, {{60, 6, 2}, {90, 4, 1}}};
  Curve y = s.Values(120);
  PeakList peaks{Refined(L"Cd", 60, 54, 66), Refined(L"Pb", 90, 86, 94)};
  for (const Substance& cd :
       {Manual(L"Cd", 80, 1, 40, 1), Manual(L"Cd", 50, 1, 50, 1), Manual(L"Cd", 500, 1, -3, 1)}) {
    BLineRun r = RunBLine(y, peaks, SubstanceList{cd, Window(L"Pb", 90, 5, 5, 40, 0.5)}, 32);
    ASSERT_EQ(r.out.Count(), 1) << cd.manualStart;
    EXPECT_EQ(r.out[1].substanceName, L"Pb");
    EXPECT_EQ(r.messages.Count(), 0);
    bool eliminated = false;
    for (const std::wstring& l : r.lines.Lines())
      eliminated =
          eliminated || l.rfind(L"BLine, no baseline possible, peak eliminated: {x1,x2}= ", 0) == 0;
    EXPECT_TRUE(eliminated);
  }
}

TEST(BLine, FusedIonsShareOneManualChord) {
  Synthetic s{1, 0.01, {{50, 4, 2}, {66, 4, 1.5}}};
  Curve y = s.Values(120);
  Substance cd = Manual(L"Cd", 30, 1, 0, 0);
  cd.fusedIons = {L"PB"};
  Substance pb = Manual(L"Pb", 0, 0, 85, 1);
  BLineRun r = RunBLine(y, PeakList{Refined(L"Cd", 50, 46, 54), Refined(L"Pb", 66, 62, 70)},
                        SubstanceList{cd, pb});
  ASSERT_EQ(r.out.Count(), 2);
  const Result& a = r.out[1];
  const Result& b = r.out[2];
  EXPECT_EQ(a.baseLine.startX, 30);
  EXPECT_EQ(b.baseLine.endX, 85);
  // The two peaks meet at one split point on the common chord.
  EXPECT_EQ(a.baseLine.endX, b.baseLine.startX);
  EXPECT_EQ(a.limitXRearCoarse, b.limitXFrontCoarse);
  double c30 = Fitted(y, 30), c85 = Fitted(y, 85);
  auto chord = [&](double x) { return c30 + (c85 - c30) * (x - 30) / 55; };
  EXPECT_NEAR(a.baseLine.points.back().y, chord(a.baseLine.endX), 1e-12);
  EXPECT_NEAR(b.baseLine.points.front().y, chord(b.baseLine.startX), 1e-12);
  EXPECT_NEAR(b.maxPeakX, 66, 0.3);
}

TEST(BLine, ConstructionsWithoutLineFallBackOrRemove) {
  Synthetic s{1, 0.01, {{60, 6, 2}}};
  Curve y = s.Values(120);
  PeakList peaks{Refined(L"Cd", 60, 54, 66)};
  // A curved type without a curved line falls back to the automatic line.
  BLineRun curved = RunBLine(y, peaks, SubstanceList{Window(L"Cd", 60, 5, 10, 60, 1, 3)});
  ASSERT_EQ(curved.out.Count(), 1);
  EXPECT_EQ(curved.out[1].baseLineType, 1);
  ASSERT_EQ(curved.messages.Count(), 1);
  EXPECT_EQ(curved.messages.Entries()[0].code, kMsgCurvedBaseFallback);
  EXPECT_EQ(curved.messages.Entries()[0].parameters[0], L"Cd");
  // A front type without a foot before its maximum (a falling straight
  // curve) loses its peak.
  Curve falling;
  for (int i = 1; i <= 120; ++i) falling.AppendTo(10 - 0.05 * i);
  BLineRun front = RunBLine(falling, peaks, SubstanceList{Window(L"Cd", 60, 5, 10, 60, 1, 7)});
  EXPECT_EQ(front.out.Count(), 0);
  ASSERT_EQ(front.messages.Count(), 1);
  EXPECT_EQ(front.messages.Entries()[0].code, kMsgPeakOutsideSpecialBase);
  // An unknown type stops with 20001 and leaves the slot as it was.
  BLineRun unknown = RunBLine(y, peaks, SubstanceList{Window(L"Cd", 60, 5, 10, 60, 1, 15)});
  EXPECT_FALSE(unknown.out.IsPresent());
  ASSERT_EQ(unknown.messages.Count(), 1);
  EXPECT_EQ(unknown.messages.Entries()[0].code, kMsgUnknownBaseLineType);
  EXPECT_EQ(unknown.messages.Entries()[0].parameters[0], L"15");
}

TEST(BLine, OverlappingAutomaticLinesMeetAtTheLowestPoint) {
  // The single-base flag keeps the two peaks on separate bases, which then
  // meet at the split point.
  Synthetic s{1, 0.0, {{50, 5, 2}, {68, 5, 2}}};
  Curve y = s.Values(120);
  Substance cd = Window(L"Cd", 50, 5, 10, 60, 1);
  cd.forceSingleBaseLine = 1;
  BLineRun r = RunBLine(y, PeakList{Refined(L"Cd", 50, 45, 55), Refined(L"Pb", 68, 63, 73)},
                        SubstanceList{cd, Window(L"Pb", 68, 5, 10, 60, 1)}, 32);
  ASSERT_EQ(r.out.Count(), 2);
  const BaseLine& a = r.out[1].baseLine;
  const BaseLine& b = r.out[2].baseLine;
  EXPECT_EQ(a.endX, 59);  // the valley between the two peaks
  EXPECT_EQ(b.startX, 59);
  EXPECT_EQ(a.points.back().x, 59);
  EXPECT_DOUBLE_EQ(a.points.back().y, y[59]);
  EXPECT_DOUBLE_EQ(b.points.front().y, y[59]);
}

// The peaks of a synthetic curve as RefineP leaves them: each maximum at the
// point nearest its centre, the inflexion points one width away.
PeakList RefinedPeaks(const Synthetic& s, const Curve& y, const std::vector<std::wstring>& names) {
  PeakList peaks;
  for (size_t k = 0; k < s.peaks.size(); ++k) {
    const testing::Gaussian& g = s.peaks[k];
    Result p = Refined(names[k], Round(g.centre), g.centre - g.sigma, g.centre + g.sigma);
    p.peakYCoarse = y[p.peakXCoarse];
    peaks.AppendTo(p);
  }
  return peaks;
}

TEST(BLine, SplitPointOnTheOuterEndKeepsTheLevel) {
  // One of two overlapping neighbouring automatic lines lies wholly inside
  // the overlap, and the lowest curve point of the overlap is the outer end
  // of that inner line (the start xa of the first line or the end xe of the
  // second) or lies beyond it. The split point is that outer end: the inner
  // line shrinks to the single point and takes the curve's level there, and
  // its neighbour meets it at that level and keeps its far end.
  struct Case {
    const char* what;
    int n;
    double ustep;
    Synthetic s;
    int count;   // peaks that keep a base line
    int shrunk;  // the line that shrinks to the split point
    int other;   // its neighbour: shrunk + 1 at a start, shrunk - 1 at an end
    double x;    // the split point, to 1e-3
  };
  const Case cases[] = {
      // A shoulder on the rising front flank of a large peak, with a second
      // shoulder between them. The middle peak is fused to both neighbours,
      // its feet meet at its maximum and it is removed, which frees the
      // facing feet of the other two. The shoulder's tangent is pulled in to
      // start at point 25, and the large peak's front foot walks back to the
      // same point, where the curve turns concave. The curve rises from 25
      // over the overlap 25 .. 27: the lowest point is the shared start xa.
      {"lowest at the shared start", 50, kStep,
       Synthetic{1, 0.04, {{25, 2, 0.4}, {31, 4, 1}, {34, 3, 3}}}, 2, 1, 2, 25},
      // Two close narrow peaks and a small one behind them. The second and
      // third are split at the valley 37, and the second's rear foot is then
      // tightened to 36. The first peak's feet do not overlap the second's,
      // so its rear foot walks outwards and stops at the edge of its search
      // window, 36 as well. The curve falls from the second maximum to 36:
      // the lowest point is the shared end xe.
      {"lowest at the shared end", 60, 0.015,
       Synthetic{1, 0, {{30, 1, 4}, {33, 1.5, 4}, {40, 3, 1}}}, 3, 2, 1, 36},
      // Four broad overlapping peaks on a rising background, of which the
      // third is removed. The tangent of the last reaches back to point 9,
      // before the whole line of the second (26 .. 28): the lowest point of
      // the overlap 9 .. 28 is 9, before xa.
      {"lowest before the start", 85, kStep,
       Synthetic{1, 0.025, {{21, 4.5, 0.7}, {28, 4.8, 1.5}, {34, 4.5, 2}, {40, 4.5, 4.5}}}, 3, 2, 3,
       26},
      // Two narrow peaks on a falling background. No tangent is found for
      // the first, whose rear end falls back to the edge of its search
      // window, 52, past the whole line of the second (37 .. 49.53): the
      // lowest point of the overlap 37 .. 52 is 52, beyond xe.
      {"lowest beyond the end", 100, kStep,
       Synthetic{1, -0.004, {{21.3, 1.1, 3.5}, {43.3, 1.25, 5}}}, 2, 2, 1, 49.532},
  };
  const std::wstring splitLine = L"BLine: base changed: {i,{x2,y2},{x3,y3}}->{x,y}: ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Curve y = c.s.Values(c.n);
    Curve d = c.s.Slopes(c.n);
    PeakList peaks = RefinedPeaks(c.s, y, {L"Cd", L"Pb", L"Cu", L"Zn"});
    SubstanceList windows;
    for (const Result& p : peaks.Values())
      windows.AppendTo(Window(p.substanceName, p.peakXCoarse, 5, 1, 60, 0));
    BLineRun r;
    BLine(kHw, y, d, peaks, windows, 32, r.out, r.messages, r.lines, c.ustep);
    ASSERT_EQ(r.out.Count(), c.count);

    const Result& shrunk = r.out[c.shrunk];
    const Result& other = r.out[c.other];
    EXPECT_EQ(shrunk.baseLineType, 1);
    EXPECT_EQ(other.baseLineType, 1);
    const double x = shrunk.baseLine.startX;
    EXPECT_NEAR(x, c.x, 1e-3);
    EXPECT_EQ(shrunk.baseLine.endX, x);
    const int m = static_cast<int>(std::floor(x));
    const double level = y[m] + (x - m) * (y[m + 1] - y[m]);
    ASSERT_EQ(shrunk.baseLine.points.size(), 2u);
    for (const TFunctionPoint& p : shrunk.baseLine.points) {
      EXPECT_EQ(p.x, x);
      EXPECT_DOUBLE_EQ(p.y, level);
    }
    ASSERT_EQ(other.baseLine.points.size(), 2u);
    const bool atStart = c.other > c.shrunk;
    const std::vector<TFunctionPoint>& points = other.baseLine.points;
    const TFunctionPoint& meet = atStart ? points.front() : points.back();
    const TFunctionPoint& farEnd = atStart ? points.back() : points.front();
    EXPECT_EQ(atStart ? other.baseLine.startX : other.baseLine.endX, x);
    EXPECT_EQ(meet.x, x);
    EXPECT_DOUBLE_EQ(meet.y, level);
    // The far end lies beyond the neighbour's maximum and is the one its
    // line had before the split (as listed for its group).
    if (atStart)
      EXPECT_GT(farEnd.x, other.peakXCoarse + 2);
    else
      EXPECT_LT(farEnd.x, other.peakXCoarse - 2);
    const auto& l = r.lines.Lines();
    auto split = std::find_if(l.begin(), l.end(),
                              [&](const std::wstring& t) { return t.rfind(splitLine, 0) == 0; });
    std::wstring listed = FormatDebugLine(L"Point (x/y) = %s", {farEnd.x, farEnd.y});
    EXPECT_NE(std::find(l.begin(), split, listed), split);
    // The split of this pair is the only one, at this point and level.
    std::wstring tail = FormatDebugLine(L"%s", {x, level});
    int splits = 0;
    for (const std::wstring& t : l)
      if (t.rfind(splitLine, 0) == 0) {
        ++splits;
        EXPECT_EQ(t.substr(t.size() - tail.size()), tail);
      }
    EXPECT_EQ(splits, 1);
  }
}

}  // namespace
}  // namespace ostrilo
