#include "ostrilo/peaks/detection.hpp"
#include "ostrilo/peaks/refinement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ostrilo/core/debug_bits.hpp"
#include "ostrilo/tests/synthetic_peaks.hpp"

namespace ostrilo {
namespace {

using testing::Synthetic;
using testing::Window;

const int kHw = 4;

TEST(Detection, FindsTheFlanksOfGaussiansAndNamesThem) {
  Synthetic s{1.0, 0.01, {{60, 6, 2.0}, {140, 8, 1.0}}};
  SubstanceList windows{Window(L"Cd", 60, 10, 10, 60, 1.0), Window(L"Pb", 140, 10, 10, 80, 0.5)};
  DebugList lines;
  PeakList peaks = PeakList::Absent();
  Detection(kHw, s.Slopes(200), windows, 0, lines, peaks);
  ASSERT_EQ(peaks.Count(), 2);
  EXPECT_EQ(peaks[1].substanceName, L"Cd");
  EXPECT_NEAR(peaks[1].inflexionXFrontCoarse, 54, 1);
  EXPECT_NEAR(peaks[1].inflexionXRearCoarse, 66, 1);
  EXPECT_EQ(peaks[2].substanceName, L"Pb");
  EXPECT_NEAR(peaks[2].inflexionXFrontCoarse, 132, 1);
  EXPECT_NEAR(peaks[2].inflexionXRearCoarse, 148, 1);
  EXPECT_EQ(peaks[2].peakXCoarse, 0);
  EXPECT_EQ(peaks[2].baseLineType, 0);
  EXPECT_EQ(lines.Count(), 0);
}

TEST(Detection, WindowLimitsDecideRecognition) {
  Synthetic s{0.0, 0.0, {{60, 6, 2.0}}};
  struct Case {
    Substance window;
    bool recognised;
  };
  // Estimated: centre 60, width 6 * 2 * 2.8 = 33.6, height about 2.
  for (const Case& c : {Case{Window(L"a", 60, 1, 10, 60, 1.0), true},
                        Case{Window(L"a", 70, 5, 10, 60, 1.0), false},     // position
                        Case{Window(L"a", 60, 5, 80, 100, 1.0), false},    // too narrow
                        Case{Window(L"a", 60, 5, 5, 10, 1.0), false},      // too wide
                        Case{Window(L"a", 60, 5, 10, 60, 4.0), false}}) {  // too low
    DebugList lines;
    PeakList peaks;
    Detection(kHw, s.Slopes(120), SubstanceList{c.window}, 0, lines, peaks);
    EXPECT_EQ(peaks.Count(), c.recognised ? 1 : 0) << c.window.Umid << " " << c.window.WMin;
  }
}

TEST(Recognition, NearestWindowWinsAndEarlierOnATie) {
  Curve d(std::vector<double>(30, 0.0));
  d[10] = 1.0;
  d[16] = -1.0;  // centre 13, ithr = 2 * 0.41 * 6
  DebugList lines;
  PeakList c;
  SubstanceList two{Window(L"far", 15, 5, 1, 100, 0), Window(L"near", 14, 5, 1, 100, 0)};
  Recognition(two, d, 10, 16, 8, lines, c);
  ASSERT_EQ(c.Count(), 1);
  EXPECT_EQ(c[1].substanceName, L"near");
  ASSERT_EQ(lines.Count(), 1);
  EXPECT_EQ(lines.Lines()[0].rfind(L"Recognition: {umid,uwidth,ithr,jdf,jdr}=", 0), 0u);
  SubstanceList tie{Window(L"first", 12, 5, 1, 100, 0), Window(L"second", 14, 5, 1, 100, 0)};
  Recognition(tie, d, 10, 16, 0, lines, c);
  EXPECT_EQ(c[1].substanceName, L"first");
  // An interval of two points is never examined, and writes nothing.
  Recognition(two, d, 10, 12, 8, lines, c);
  EXPECT_EQ(c.Count(), 0);
  EXPECT_EQ(lines.Count(), 1);
}

TEST(Detection, SecondIntervalReplacesOnlyWhenStrictlyNearer) {
  // Two equal Gaussians; the window lies nearer to the second one.
  Synthetic s{0.0, 0.0, {{40, 4, 1.0}, {90, 4, 1.0}}};
  for (double umid : {70.0, 60.0}) {
    DebugList lines;
    PeakList peaks;
    Detection(kHw, s.Slopes(130), SubstanceList{Window(L"x", umid, 40, 5, 50, 0.1)}, 4, lines,
              peaks);
    ASSERT_EQ(peaks.Count(), 1);
    EXPECT_NEAR(peaks[1].inflexionXFrontCoarse, umid > 65 ? 86 : 36, 1) << umid;
    EXPECT_EQ(lines.Lines()[0],
              L"Detection: thresh 1.peak: {umin,umax,widthmin,widthmax,heightmin} = " +
                  FormatDebugLine(L"%s", {umid - 40, 40 + umid, 5, 50, 0.1}));
  }
}

TEST(Detection, EdgesOfTheScan) {
  DebugList lines;
  PeakList peaks;
  // Falling from the start: the first interval runs from HWFIL + 1 to the
  // first derivative minimum.
  Curve falling{0, 0, 0, 5, 4, 3, 2, 1, 0, -1, -2, -1, 0, 0, 0, 0, 0, 0, 0, 0};
  Detection(kHw, falling, SubstanceList{Window(L"x", 8, 5, 1, 100, 0)}, 4, lines, peaks);
  ASSERT_EQ(peaks.Count(), 1);
  EXPECT_EQ(peaks[1].inflexionXFrontCoarse, kHw + 1);
  EXPECT_EQ(peaks[1].inflexionXRearCoarse, 11);
  // Too short for a scan: empty, no interval.
  lines = DebugList();
  Detection(kHw, Curve{1, 2, 3, 4, 5, 6, 7, 8, 9}, SubstanceList{}, 4, lines, peaks);
  EXPECT_EQ(peaks.Count(), 0);
  ASSERT_EQ(lines.Count(), 1);
  EXPECT_EQ(lines.Lines()[0], L"Detection: thresh 1.peak: empty substance list.");
  // An empty window list recognises nothing but still reports the interval.
  lines = DebugList();
  Detection(kHw, falling, SubstanceList{}, 4, lines, peaks);
  EXPECT_EQ(peaks.Count(), 0);
  ASSERT_EQ(lines.Count(), 2);
  EXPECT_EQ(lines.Lines()[1],
            FormatDebugLine(L"Detection: peak interval, recognized=%s No", {double(kHw + 1), 11}));
}

// The intervals of long curves (many words of points) against a plain
// point-by-point scan of the rule: the rise at each point is the tolerant
// SmallerOrEqual of the point and its right neighbour, the first point
// scanned (HWFIL + 2) compares with the rise at HWFIL, and an interval runs
// from the end of a rise to the end of the next fall.  The curves hold noise,
// plateaus of equal values, neighbours equal only within the tolerance, and
// values that are not finite; every interval is reported (no window).
TEST(Detection, IntervalsOfLongCurvesFollowThePlainRule) {
  auto expected = [](const Curve& d, int hw) {
    std::vector<std::wstring> lines;
    int n = d.Count();
    bool prev = IsSmallerOrEqual(d[hw], d[hw + 1], 15) != 0;
    int jdf = hw + 1, jdr = hw + 1;
    for (int i = hw + 2; i <= n - hw; ++i) {
      bool cur = IsSmallerOrEqual(d[i], d[i + 1], 15) != 0;
      if (prev && !cur) jdf = i;
      if (!prev && cur) jdr = i;
      if (jdf < jdr) {
        lines.push_back(FormatDebugLine(L"Detection: peak interval, recognized=%s No",
                                        {double(jdf), double(jdr)}));
        jdf = jdr = 0;
      }
      prev = cur;
    }
    return lines;
  };
  unsigned state = 2024;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 8) % 1000);
  };
  const struct {
    int n, hw;
  } shapes[] = {{200, 1}, {333, 4}, {64 * 5 + 7, 12}, {1000, 3}, {260, 62}};
  for (const auto& shape : shapes) {
    Curve d;
    for (int i = 1; i <= shape.n; ++i) {
      int r = next();
      double v = std::sin(i * 0.05) + (r - 500) * 1e-3;
      if (r < 150 && i > 1)
        v = d[i - 1];  // a plateau
      else if (r < 250 && i > 1)
        v = d[i - 1] * (1 + 1e-16);  // equal within the tolerance
      else if (r == 997)
        v = std::nan("");
      else if (r == 998)
        v = INFINITY;
      d.AppendTo(v);
    }
    DebugList lines;
    PeakList peaks;
    Detection(shape.hw, d, SubstanceList{}, kDetectionBit, lines, peaks);
    std::vector<std::wstring> found;
    for (const std::wstring& line : lines.Lines())
      if (line.rfind(L"Detection: peak interval", 0) == 0) found.push_back(line);
    std::vector<std::wstring> want = expected(d, shape.hw);
    ASSERT_GT(want.size(), 2u) << shape.n;
    EXPECT_EQ(found, want) << shape.n << " " << shape.hw;
  }
}

TEST(RefineP, GaussianOnFlatAndSlopingBase) {
  for (double slope : {0.0, 0.02}) {
    Synthetic s{1.0, slope, {{60.3, 6, 2.0}}};
    Curve y = s.Values(120), d = s.Slopes(120);
    DebugList lines;
    MessageList m;
    PeakList detected;
    Detection(kHw, d, SubstanceList{Window(L"Cd", 60, 10, 10, 60, 1.0)}, 0, lines, detected);
    PeakList refined;
    RefineP(kHw, y, d, detected, 16, refined, m, lines);
    ASSERT_EQ(refined.Count(), 1);
    const Result& p = refined[1];
    // Inflexion points of a Gaussian lie one sigma from its centre.
    EXPECT_NEAR(p.inflexionXFrontFine, 54.3, 0.1);
    EXPECT_NEAR(p.inflexionXRearFine, 66.3, 0.1);
    EXPECT_NEAR(p.inflexionYFrontFine, s.Slope(54.3), 0.01);
    EXPECT_NEAR(p.peakXCoarse, 60, slope == 0 ? 0 : 1);
    EXPECT_EQ(p.peakYCoarse, y[p.peakXCoarse]);
    EXPECT_EQ(lines.Lines().front(), L"RefineP in=");
    EXPECT_EQ(m.Count(), 0);
  }
}

TEST(RefineP, PeakWithoutMaximumIsDropped) {
  // A valley between its "inflexion points" 20 and 26 (a flat derivative
  // there puts them exactly on 20 and 26) has no maximum between them; a
  // Gaussian at 45 on the flat part that follows has one.
  Synthetic s{0, 0, {{45, 3, 1}}};
  Curve yy, dd;
  for (int i = 1; i <= 60; ++i) {
    int v = i < 33 ? i : 33;
    yy.AppendTo(0.1 * (v - 23) * (v - 23) + (i < 33 ? 0.0 : s.Value(i)));
    dd.AppendTo(i < 33 ? 0.0 : s.Slope(i));
  }
  Result straight;
  straight.substanceName = L"valley";
  straight.inflexionXFrontCoarse = 20;
  straight.inflexionXRearCoarse = 26;
  Result peak;
  peak.substanceName = L"peak";
  peak.inflexionXFrontCoarse = 42;
  peak.inflexionXRearCoarse = 48;
  DebugList lines;
  MessageList m;
  PeakList out;
  RefineP(kHw, yy, dd, PeakList{straight, peak}, 16, out, m, lines);
  ASSERT_EQ(out.Count(), 1);
  EXPECT_EQ(out[1].substanceName, L"peak");
  bool rejectedLine = false;
  for (const std::wstring& l : lines.Lines())
    rejectedLine = rejectedLine || l.rfind(L"RefineP: Peak rejected infl,peak,infr= ", 0) == 0;
  EXPECT_TRUE(rejectedLine);
  PeakList none;
  RefineP(kHw, yy, dd, PeakList{}, 0, none, m, lines);
  EXPECT_EQ(none.Count(), 0);
}

}  // namespace
}  // namespace ostrilo
