/*
 * Tests the peak-stage functions one at a time on small hand-built curves and peaks. The functions
 * covered are extreme positions, correcting a peak's maximum above its base line, segment and peak
 * areas, the derivative span, the output values, the acceptance checks against substance windows,
 * and turning positions into potentials. The helpers Line and PeakOn build a two-point base line
 * and a Result on it, which the tests pass in as PeakLists of one or more peaks. Curves and lists
 * count from 1, as the expectations on positions and on out[1] show.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "ostrilo/core/tolerant.hpp"
#include "ostrilo/methods/output_records.hpp"
#include "ostrilo/peaks/peak_checks.hpp"
#include "ostrilo/peaks/peak_maximum.hpp"
#include "ostrilo/peaks/peak_values.hpp"
#include "ostrilo/tests/synthetic_peaks.hpp"

namespace ostrilo {
namespace {

using testing::Synthetic;
using testing::Window;

// Base line through two points, with its start and end taken from their x values.
BaseLine Line(double x1, double y1, double x2, double y2) {
  BaseLine b;
  b.startX = x1;
  b.endX = x2;
  b.points = {{x1, y1}, {x2, y2}};
  return b;
}

// A peak named Cd on the given base line; the coarse position is maxX truncated toward zero, and
// the base-line type defaults to 1.
Result PeakOn(const BaseLine& line, double maxX, double maxY, int type = 1) {
  Result p;
  p.substanceName = L"Cd";
  p.baseLine = line;
  p.baseLineType = type;
  p.maxPeakX = maxX;
  p.maxPeakY = maxY;
  p.peakXCoarse = static_cast<int>(maxX);
  return p;
}

TEST(ExtremePositions, FirstOfEqualValuesAndZeroForNone) {
  // Ties go to the first position: 3 sits at positions 2 and 4, and 2 is returned. An empty or
  // absent curve gives 0 from both functions.
  EXPECT_EQ(MaxPosition(Curve{1, 3, 2, 3}), 2);
  EXPECT_EQ(MinPosition(Curve{4, 1, 2, 1}), 2);
  EXPECT_EQ(MaxPosition(Curve{}), 0);
  EXPECT_EQ(MinPosition(Curve::Absent()), 0);
}

// The running extreme from the first value, replaced only by a tolerantly
// greater (smaller) value, one value after the other.
int RunningExtreme(const std::vector<double>& v, bool larger) {
  // An empty vector gives 0, matching MaxPosition and MinPosition on no values.
  if (v.empty()) return 0;
  size_t best = 0;
  // Each value is compared with the current best rather than with its predecessor, so small steps
  // accumulate until one value is tolerantly beyond the best.
  for (size_t k = 1; k < v.size(); ++k)
    if (larger ? Greater(v[k], v[best]) : Smaller(v[k], v[best])) best = k;
  // One-based, to match the positions the curve functions return.
  return static_cast<int>(best) + 1;
}

// Runs that climb (fall) by steps inside the tolerance, so that the running
// extreme stays behind the plain one, or just beyond it, so that every value
// replaces it; noise, plateaus, a NaN; every length up to several blocks.
TEST(ExtremePositions, AgreeWithTheRunningTolerantExtreme) {
  // Fixed seed, so every run draws the same curves.
  std::mt19937 gen(20261215);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Three step sizes near the rounding scale of doubles around 1 and one clearly larger step;
  // shapes 0 to 3 climb and shapes 4 to 7 fall.
  const double steps[] = {3e-16, 9e-16, 2e-15, 1e-3};  // relative to 1
  for (int length = 0; length <= 41; ++length) {
    for (int shape = 0; shape < 8; ++shape) {
      std::vector<double> v(static_cast<size_t>(length));
      double x = 1.0;
      for (int i = 0; i < length; ++i) {
        const double step = steps[shape % 4] * (shape < 4 ? 1.0 : -1.0);
        // Every eleventh value takes the wobble instead of a step, breaking the runs with noise.
        switch (i % 11 == 10 ? 4 : shape % 4) {
          case 4:
            x += (unit(gen) - 0.5) * 1e-15;  // a wobble of the tolerance's size
            break;
          default:
            // Each step lies between half and one and a half times the chosen size.
            x += step * (0.5 + unit(gen));
        }
        v[static_cast<size_t>(i)] = x;
      }
      // A NaN inside long curves of shape 3.
      if (length > 20 && shape == 3) v[13] = std::nan("");
      // A plateau of sixteen equal values, positions 9 to 24 of the vector, in long curves of
      // shape 7.
      if (length > 30 && shape == 7) std::fill(v.begin() + 9, v.begin() + 25, v[9]);
      SCOPED_TRACE(::testing::Message() << "length " << length << " shape " << shape);
      const Curve c(v);
      EXPECT_EQ(MaxPosition(c), RunningExtreme(v, true));
      EXPECT_EQ(MinPosition(c), RunningExtreme(v, false));
      // The pointer-and-length overload must agree with the Curve overload.
      EXPECT_EQ(MaxPosition(v.data(), length), RunningExtreme(v, true));
      EXPECT_EQ(MinPosition(v.data(), length), RunningExtreme(v, false));
    }
  }
}

TEST(CorrectPeakMax, TopAboveASteepBaseLiesAtTheTrueCentre) {
  // On a steep linear background the curve's own top is far from the
  // centre; above the base line it is at the centre.
  for (double slope : {0.0, 0.05, -0.08}) {
    Synthetic s{2.0, slope, {{60.37, 12, 1.0}}};
    Curve y = s.Values(140);
    // The base line passes through the linear background at x = 20 and x = 100, so only the peak
    // stands above it.
    Result p = PeakOn(Line(20, 2.0 + slope * 20, 100, 2.0 + slope * 100), 0, 0);
    MessageList m;
    DebugList lines;
    PeakList out = PeakList::Absent();
    // The input maximum (0, 0) is replaced: the result lands within 0.02 of the centre 60.37, with
    // its y on the curve.
    CorrectPeakMax(4, y, PeakList{p}, 262144, out, m, lines);
    ASSERT_EQ(out.Count(), 1);
    EXPECT_NEAR(out[1].maxPeakX, 60.37, 0.02) << slope;
    EXPECT_NEAR(out[1].maxPeakY, s.Value(out[1].maxPeakX), 1e-3);
    EXPECT_EQ(lines.Lines()[0], L"CorrectPeakMax In: ");
  }
}

TEST(CorrectPeakMax, KeepsTheMaximumWhereItCannotBeImproved) {
  Curve rising;
  // Strictly rising values 1 to 40, so inside each base line the highest point is at the base
  // line's end.
  for (int i = 1; i <= 40; ++i) rising.AppendTo(i);
  Result atEnd = PeakOn(Line(10, 0, 30, 0), 17, 5);  // highest point at the end
  Result special = PeakOn(Line(10, 0, 30, 0), 18, 6, 9);
  Result shorter = PeakOn(Line(12.2, 0, 12.8, 0), 12.5, 7);  // no whole point
  MessageList m;
  DebugList lines;
  PeakList out;
  // With a debug word of 0, no debug lines are written, as the last check shows.
  CorrectPeakMax(4, rising, PeakList{atEnd, special, shorter}, 0, out, m, lines);
  ASSERT_EQ(out.Count(), 3);
  for (int k = 1; k <= 3; ++k) {
    const Result& in = k == 1 ? atEnd : k == 2 ? special : shorter;
    // Exact equality: each peak keeps its input maximum untouched.
    EXPECT_EQ(out[k].maxPeakX, in.maxPeakX);
    EXPECT_EQ(out[k].maxPeakY, in.maxPeakY);
  }
  EXPECT_EQ(lines.Count(), 0);
}

TEST(SegmentArea, CasesOfTheCurveAgainstTheBase) {
  struct Case {
    double ya, yb, ba, bb, expected;
  };
  // The segment has unit width. All of the curve below the base gives 0. A crossing from -1 to 1
  // over a zero base leaves the triangle 0.5·0.5·1 = 0.25. 2 to 4 over 1 has a mean height of 2. 3
  // to 1 over 0 to 2 crosses at 0.75, leaving 0.5·0.75·3 = 1.125.
  for (Case c : {Case{0, 0, 0, 0, 0}, Case{-1, -2, 0, 0, 0}, Case{-1, 1, 0, 0, 0.25},
                 Case{1, -1, 0, 0, 0.25}, Case{2, 4, 1, 1, 2}, Case{3, 1, 0, 2, 1.125}}) {
    EXPECT_NEAR(SegmentArea(c.ya, c.yb, c.ba, c.bb), c.expected, 1e-15)
        << c.ya << " " << c.yb << " " << c.ba << " " << c.bb;
    // Scaling every value by 3 scales the area by 3.
    EXPECT_NEAR(SegmentArea(3 * c.ya, 3 * c.yb, 3 * c.ba, 3 * c.bb), 3 * c.expected, 1e-14);
  }
}

TEST(PeakArea, RectanglesWithWholeAndPartialSegments) {
  Curve y(std::vector<double>(11, 2.0));
  // On a flat curve of 2: 1 to 11 gives 10·2 = 20. 1.5 to 10.5 gives 9·2 = 18, counting the half
  // segments. 4.25 to 4.75 gives 0.5·2 = 1. A base at 3, above the curve, gives 0.
  EXPECT_NEAR(PeakArea(PeakOn(Line(1, 0, 11, 0), 5, 2), y), 20, 1e-12);
  EXPECT_NEAR(PeakArea(PeakOn(Line(1.5, 0, 10.5, 0), 5, 2), y), 18, 1e-12);
  EXPECT_NEAR(PeakArea(PeakOn(Line(4.25, 0, 4.75, 0), 4.5, 2), y), 1, 1e-12);
  EXPECT_EQ(PeakArea(PeakOn(Line(1, 3, 11, 3), 5, 2), y), 0);
}

TEST(PeakArea, GaussianAboveALinearBaseMatchesTheAnalyticArea) {
  // Between the two ends, the area above the chord through the curve at
  // the ends, integrated analytically.
  double c = 80.4, sig = 10, h = 1.5;
  Synthetic s{0.7, 0.03, {{c, sig, h}}};
  Curve y = s.Values(160);
  double xs = 41.3, xe = 121.6;
  Result p = PeakOn(Line(xs, s.Value(xs), xe, s.Value(xe)), c, s.Value(c));
  auto cdf = [&](double x) { return std::erf((x - c) / (sig * std::sqrt(2.0))); };
  // Integral of h·exp(-(x-c)²/(2·sig²)) from xs to xe, written with the error function.
  double gaussArea = h * sig * std::sqrt(M_PI / 2) * (cdf(xe) - cdf(xs));
  // Area of the chord above the background 0.7 + 0.03x: a trapezoid with the chord's heights above
  // the background at both ends.
  double trapezoid = 0.5 * (xe - xs) * (s.Value(xs) + s.Value(xe) - 2 * 0.7 - 0.03 * (xs + xe));
  // Accepted within half a percent of the analytic area.
  EXPECT_NEAR(PeakArea(p, y), gaussArea - trapezoid, 0.005 * (gaussArea - trapezoid));
}

TEST(DerivSpan, SpanOfValuesAndEmptyRange) {
  Curve d{0, 1, -2, 5, 3, -4, 0};
  // Largest minus smallest value at whole positions in the range. Positions 2 to 5 hold 1, -2, 5,
  // 3, giving 7. The whole curve gives 5 - (-4) = 9. A range without a whole position gives 0.
  EXPECT_EQ(DerivSpan(d, 1.5, 5.2), 7);
  EXPECT_EQ(DerivSpan(d, 0, 7), 9);
  EXPECT_EQ(DerivSpan(d, 3.2, 3.8), 0);
}

TEST(GetOutValues, HeightAtTheCorrectedMaximumAreaAndSpan) {
  Curve y(std::vector<double>(11, 2.0));
  y[6] = 4;
  Curve d{0, 1, -2, 5, 3, -4, 0, 0, 0, 0, 0};
  Result p = PeakOn(Line(1, 0, 11, 1), 6, 4);
  p.peakXCoarse = 2;  // not the point the height is taken at
  PeakList out;
  GetOutValues(y, d, PeakList{p}, out);
  ASSERT_EQ(out.Count(), 1);
  // The base from (1, 0) to (11, 1) is 0.5 at x = 6, so the height at the maximum is 4 - 0.5 =
  // 3.5.
  EXPECT_NEAR(out[1].peakHeight, 3.5, 1e-12);
  // The curve area is 10·2 plus 1 from each of the two segments touching the bump at 6, so 22; the
  // base's trapezoid (0 + 1)/2·10 = 5 is subtracted.
  EXPECT_NEAR(out[1].peakArea, 22 - 5, 1e-12);
  // Span of d over 1 to 11: 5 - (-4) = 9.
  EXPECT_EQ(out[1].diffFirstDeriv, 9);
  Result flat = PeakOn(Line(3.2, 0, 3.8, 0), 3.5, 2);
  // The second call replaces the contents of out, so out[1] is the flat peak, whose base line has
  // no whole position.
  GetOutValues(y, d, PeakList{flat}, out);
  EXPECT_EQ(out[1].diffFirstDeriv, 0);
}

TEST(CheckPeaks, LimitsAreInclusiveAndRejectionsReported) {
  SubstanceList windows{Window(L"Cd", 50, 5, 20, 40, 1.0)};
  struct Case {
    double start, end, height, maxX;
    bool accepted;
  };
  // Each limit is met exactly in an accepted case and just missed in a rejected one: widths 20 and
  // 40 pass, 19.9 and 40.1 fail; height 1.0 passes, 0.99 fails; maximum 55 passes, 44.9 and 55.1
  // fail.
  for (Case c :
       {Case{30, 50, 1.0, 55, true}, Case{30, 70, 2, 50, true}, Case{30, 49.9, 2, 50, false},
        Case{30, 70.1, 2, 50, false}, Case{30, 60, 0.99, 50, false}, Case{30, 60, 2, 44.9, false},
        Case{30, 60, 2, 55.1, false}}) {
    Result p = PeakOn(Line(c.start, 0, c.end, 0), c.maxX, 0);
    p.peakHeight = c.height;
    // Shows up as the second message parameter, 51.
    p.peakXCoarse = 51;
    PeakList out;
    NameList excluded;
    MessageList m;
    DebugList lines;
    CheckPeaks(out, &excluded, PeakList{p}, windows, 0, m, lines);
    EXPECT_EQ(out.Count(), c.accepted ? 1 : 0) << c.end << " " << c.height << " " << c.maxX;
    if (c.accepted) {
      EXPECT_EQ(m.Count(), 0);
      continue;
    }
    // A rejection gives two messages: the peak rejected, with ten parameters, then no peak for the
    // window.
    ASSERT_EQ(m.Count(), 2);
    const Message& r = m.Entries()[0];
    EXPECT_EQ(r.code, kMsgPeakRejected);
    EXPECT_EQ(r.type, 0);
    ASSERT_EQ(r.parameters.size(), 10u);
    EXPECT_EQ(r.parameters[0], L"Cd");
    EXPECT_EQ(r.parameters[1], L"51");
    EXPECT_EQ(r.parameters[3], DoubleParameter(c.end - c.start));
    EXPECT_EQ(r.parameters[8], DoubleParameter(c.maxX));
    EXPECT_EQ(m.Entries()[1].code, kMsgNoPeakForWindow);
    EXPECT_EQ(excluded.Count(), 0);
  }
}

TEST(CheckPeaks, SplitFeetExcludeTheSubstanceAndFusedIonsAreCompared) {
  Substance cd = Window(L"Cd", 50, 5, 20, 40, 1.0);
  cd.fusedIons = {L"pb"};
  SubstanceList windows{cd, Window(L"Pb", 90, 5, 20, 40, 1.0), Window(L"Zn", 130, 5, 1, 9, 1)};
  Result a = PeakOn(Line(30, 0, 70, 0), 50, 3);
  a.peakHeight = 3;
  Result b = a;
  b.substanceName = L"Pb";
  b.maxPeakX = 90;
  b.baseLine = Line(70, 0, 110, 0);
  b.baseLine.points.push_back({110, 0});  // other point count than Cd's line
  Result rejected = b;
  rejected.substanceName = L"Zn";
  rejected.maxPeakX = 130;
  // The negative front limit mode gets the Zn peak rejected and adds Zn to the exclusion list.
  rejected.limitModeFront = -1;
  PeakList out;
  NameList excluded;
  MessageList m;
  DebugList lines;
  // Cd lists pb in lowercase, yet it is matched to the Pb peak; the base lines differ in point
  // count, so the fused-base message names Cd and Pb.
  CheckPeaks(out, &excluded, PeakList{a, b, rejected}, windows, 524288, m, lines);
  ASSERT_EQ(out.Count(), 2);
  ASSERT_EQ(excluded.Count(), 1);
  EXPECT_EQ(excluded[1], L"Zn");
  ASSERT_EQ(m.Count(), 3);
  EXPECT_EQ(m.Entries()[0].code, kMsgPeakRejected);
  EXPECT_EQ(m.Entries()[1].code, kMsgFusedBaseDiffers);
  EXPECT_EQ(m.Entries()[1].parameters, (std::vector<std::wstring>{L"Cd", L"Pb"}));
  EXPECT_EQ(m.Entries()[2].code, kMsgNoPeakForWindow);
  EXPECT_EQ(m.Entries()[2].parameters[0], L"Zn");
  EXPECT_EQ(lines.Lines()[0], L"CheckPeaks In: ");
  // Without an exclusion list nothing is collected, and nothing breaks.
  CheckPeaks(out, nullptr, PeakList{rejected}, windows, 0, m, lines);
  EXPECT_EQ(out.Count(), 0);
}

TEST(MakeOutputs, PositionsBecomePotentials) {
  // With start -0.5 and step 0.002, position x maps to -0.5 + (x - 1)·0.002: 11, 36 and 61 give
  // -0.48, -0.43 and -0.38. The area 150 becomes 0.3 and the span 0.01 becomes 5, while y values
  // stay as they are.
  Result p = PeakOn(Line(11, 0.5, 61, 0.7), 36, 2);
  p.peakHeight = 1.3;
  p.peakArea = 150;
  p.diffFirstDeriv = 0.01;
  Result none;
  OutputList out = OutputList::Absent();
  MakeOutputs(PeakList{p, none}, out, -0.5, 0.002);
  ASSERT_EQ(out.Count(), 2);
  const Output& o = out[1];
  EXPECT_EQ(o.substanceName, L"Cd");
  EXPECT_NEAR(o.baseStartVoltage, -0.48, 1e-15);
  EXPECT_NEAR(o.peakVoltage, -0.43, 1e-15);
  EXPECT_NEAR(o.baseEndVoltage, -0.38, 1e-15);
  EXPECT_EQ(o.peakY, 2);
  EXPECT_EQ(o.peakHeight, 1.3);
  EXPECT_NEAR(o.peakArea, 0.3, 1e-15);
  EXPECT_NEAR(o.diffFirstDeriv, 5, 1e-12);
  ASSERT_EQ(o.baseLinePoints.size(), 2u);
  EXPECT_NEAR(o.baseLinePoints[1].x, -0.38, 1e-15);
  EXPECT_EQ(o.baseLinePoints[1].y, 0.7);
  // A default Result gives an output with no base-line points.
  EXPECT_TRUE(out[2].baseLinePoints.empty());
  // An empty list still leaves out present, with no entries.
  MakeOutputs(PeakList{}, out, 0, 1);
  EXPECT_TRUE(out.IsPresent());
  EXPECT_EQ(out.Count(), 0);
}

}  // namespace
}  // namespace ostrilo
