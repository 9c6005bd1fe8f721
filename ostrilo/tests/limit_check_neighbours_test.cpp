#include "ostrilo/peaks/limit_check_neighbours.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ostrilo/tests/limit_check_fixtures.hpp"
#include "ostrilo/tests/synthetic_peaks.hpp"

namespace ostrilo {
namespace {

using testing::ExpectSameFeet;
using testing::Gaussian;
using testing::LimitPeak;
using testing::Synthetic;

constexpr int kN = 100;
constexpr int kCentreA = 40;

// Two Gaussians of height 10 at 40 and 40 + separation on a constant
// offset, with their feet `reach` points either side of their centres.
struct Pair {
  int separation = 16;
  double sigma = 4;
  double reach = 12;
  double offset = 0;
  int shiftA = 0;  // A's recorded maximum lies this far right of its centre
  std::vector<Gaussian> extra;

  Synthetic Curve() const {
    Synthetic s;
    s.offset = offset;
    s.peaks = {{double(kCentreA), sigma, 10}, {double(kCentreA + separation), sigma, 10}};
    s.peaks.insert(s.peaks.end(), extra.begin(), extra.end());
    return s;
  }
  PeakList Peaks() const {
    Synthetic s = Curve();
    int a = kCentreA + shiftA, b = kCentreA + separation;
    Result pa = LimitPeak(L"A", a, kCentreA - reach, kCentreA + reach);
    Result pb = LimitPeak(L"B", b, b - reach, b + reach);
    pa.peakYCoarse = s.Value(a);
    pb.peakYCoarse = s.Value(b);
    return PeakList{pa, pb};
  }
};

struct Windows {
  int typeA = 1, typeB = 1;
  int forceA = 0, forceB = 0;
  std::vector<std::wstring> fusedA;

  SubstanceList List() const {
    Substance a = testing::Window(L"A", 40, 5, 0, 100, 0, typeA);
    Substance b = testing::Window(L"b", 56, 5, 0, 100, 0, typeB);  // names ignore case
    a.forceSingleBaseLine = forceA;
    b.forceSingleBaseLine = forceB;
    a.fusedIons = fusedA;
    return SubstanceList{a, b};
  }
};

Pair P(int separation, double sigma = 4, double reach = 12, double offset = 0, int shiftA = 0) {
  Pair p;
  p.separation = separation;
  p.sigma = sigma;
  p.reach = reach;
  p.offset = offset;
  p.shiftA = shiftA;
  return p;
}

// Windows of A and B; with `fused` A's window names "x" and "B" as fused
// ions.
Windows W(int typeA = 1, int typeB = 1, int forceA = 0, int forceB = 0, bool fused = false) {
  Windows w;
  w.typeA = typeA;
  w.typeB = typeB;
  w.forceA = forceA;
  w.forceB = forceB;
  if (fused) w.fusedA = {L"x", L"B"};
  return w;
}

PeakList SplitPair(const Pair& pair, const Windows& windows, DebugList& lines) {
  Synthetic s = pair.Curve();
  PeakList in = pair.Peaks();
  PeakList out = PeakList::Absent();
  CheckLimitPoints2(s.Values(kN), s.Slopes(kN), in, windows.List(), true, out, lines);
  ExpectSameFeet(in, pair.Peaks());  // the input list stays as it was
  return out;
}

TEST(CheckLimitPoints2, TwoGaussiansSplitAndMarkedByTypeSingleBaseAndFusedIons) {
  constexpr bool fused = true;
  struct Case {
    const char* name;
    Pair pair;
    Windows windows;
    const wchar_t* kept;  // names of the peaks that stay
    double split;         // A's rear and B's front foot; NaN: feet unchanged
    int modeRearA, modeFrontB;
  } cases[] = {
      {"apart", P(30), W(), L"AB", NAN, 1, 1},
      // A fused ion is split at the valley and fused whatever the heights.
      {"apart, fused ion", P(30), W(1, 1, 0, 0, fused), L"AB", 55, -2, -2},
      {"apart, fused ion, type 3", P(30), W(3, 3, 0, 0, fused), L"AB", 55, -2, -2},
      {"apart, fused ion, single base B", P(30), W(1, 1, 0, 1, fused), L"AB", 55, -1, -1},
      {"apart, fused ion, single base A", P(30), W(1, 1, 1, 0, fused), L"AB", 55, -1, -1},
      {"apart, fused ion, manual type", P(30), W(2, 2, 0, 0, fused), L"AB", 55, -1, -1},
      {"apart, fused ion, types differ", P(30), W(1, 3, 0, 0, fused), L"AB", 55, -1, -1},
      // Overlapping feet: split at the valley; a shallow valley is fused.
      {"overlap, shallow valley", P(16), W(), L"AB", 48, -2, -2},
      {"overlap, shallow valley, type 5", P(16), W(5, 5), L"AB", 48, -2, -2},
      {"overlap, shallow valley, type 7", P(16), W(7, 7), L"AB", 48, -1, -1},
      {"overlap, shallow valley, single base", P(16), W(1, 1, 0, 1), L"AB", 48, -1, -1},
      {"overlap, deep valley", P(24, 4, 16), W(), L"AB", 52, -1, -1},
      // An overlap of exactly one point is no pair; 1.5 points is one, and
      // with two equal valley points the split is the rounded midpoint.
      {"overlap of one point", P(23, 4, 12), W(), L"AB", NAN, 1, 1},
      {"overlap of 1.5 points", P(23, 4, 12.25), W(), L"AB", 52, -1, -1},
      // Feet reaching past a maximum: split at A's rear inflexion point.
      {"overlap past a maximum", P(16, 2, 20), W(), L"AB", 42, -2, -2},
      // A's maximum recorded on that inflexion point: A is removed and B's
      // front foot becomes free.
      {"split on A's maximum", P(16, 2, 20, 0, 2), W(), L"B", 42, 0, 1},
      // Peaks one point apart named as fused ions: the split lands on B's
      // maximum, so B (the last peak) is removed and A's rear becomes free.
      {"split on the last peak's maximum", P(1, 4, 1), W(1, 1, 0, 0, fused), L"A", 41, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DebugList lines;
    PeakList out = SplitPair(c.pair, c.windows, lines);
    PeakList in = c.pair.Peaks();
    std::wstring kept(c.kept);
    ASSERT_EQ(out.Count(), static_cast<int>(kept.size()));
    for (int i = 1; i <= out.Count(); ++i) {
      const Result& p = out[i];
      EXPECT_EQ(p.substanceName, kept.substr(i - 1, 1));
      const Result& before = in[p.substanceName == L"A" ? 1 : 2];
      if (p.substanceName == L"A") {
        EXPECT_EQ(p.limitXFrontCoarse, before.limitXFrontCoarse);
        EXPECT_EQ(p.limitXRearCoarse, std::isnan(c.split) ? before.limitXRearCoarse : c.split);
        EXPECT_EQ(p.limitModeFront, 1);
        EXPECT_EQ(p.limitModeRear, c.modeRearA);
      } else {
        EXPECT_EQ(p.limitXFrontCoarse, std::isnan(c.split) ? before.limitXFrontCoarse : c.split);
        EXPECT_EQ(p.limitXRearCoarse, before.limitXRearCoarse);
        EXPECT_EQ(p.limitModeFront, c.modeFrontB);
        EXPECT_EQ(p.limitModeRear, 1);
      }
    }
  }
}

// The height test compares the raw curve value at the split point, not its
// height above the chord: the same deep valley is fused once the whole
// curve is lifted by a constant.
TEST(CheckLimitPoints2, FusedHeightTestDependsOnAConstantOffset) {
  // The valley value is 0.222 above the offset; the heights include the
  // offset too, so an offset of 0.285 still falls short of 5 % of them
  // (0.507), while 100 passes them easily.
  struct Case {
    double offset;
    int expected;
  };
  for (Case c : {Case{0.0, -1}, Case{0.285, -1}, Case{100.0, -2}}) {
    const double offset = c.offset;
    SCOPED_TRACE(offset);
    DebugList lines;
    PeakList out = SplitPair(P(24, 4, 16, offset), W(), lines);
    ASSERT_EQ(out.Count(), 2);
    EXPECT_EQ(out[1].limitXRearCoarse, 52);
    const int expected = c.expected;
    EXPECT_EQ(out[1].limitModeRear, expected);
    EXPECT_EQ(out[2].limitModeFront, expected);
  }
}

TEST(CheckLimitPoints2, CurveBelowTheChordIsNotFused) {
  Pair pair = P(24, 4, 16, 100);
  pair.extra = {{52, 3, -5}};  // a dip below the chord between the maxima
  DebugList lines;
  PeakList out = SplitPair(pair, W(), lines);
  ASSERT_EQ(out.Count(), 2);
  EXPECT_EQ(out[1].limitXRearCoarse, 52);
  EXPECT_EQ(out[1].limitModeRear, -1);
  EXPECT_EQ(out[2].limitModeFront, -1);
  int cutLines = 0;
  for (const std::wstring& line : lines.Lines())
    cutLines += line == L"CheckLimitPoints: basline cut, not fused";
  EXPECT_EQ(cutLines, 1);
}

TEST(CheckLimitPoints2, DebugLinesOfAFusedSplit) {
  DebugList lines;
  SplitPair(P(16), W(), lines);
  std::vector<std::wstring> expected{
      FormatDebugLine(L"Overlap= %s", {52, 44}),
      FormatDebugLine(L"Search lowest point, offset=: %s", {43}),
      FormatDebugLine(L"x (lowest y)=%s", {48}),
      FormatDebugLine(L"Fused base found, peakno %s", {1, 2}),
  };
  EXPECT_EQ(lines.Lines(), expected);
  DebugList quiet;
  Synthetic s = P(16).Curve();
  PeakList out;
  CheckLimitPoints2(s.Values(kN), s.Slopes(kN), P(16).Peaks(), W().List(), false, out, quiet);
  EXPECT_EQ(quiet.Count(), 0);
}

TEST(CheckLimitPoints2, OnePeakIsLeftAlone) {
  // Even with its maximum outside its feet, a single peak is not tested.
  PeakList in{LimitPeak(L"A", 30, 31, 40)};
  PeakList out;
  DebugList lines;
  Curve y(std::vector<double>(50, 1.0));
  CheckLimitPoints2(y, y, in, W().List(), true, out, lines);
  ExpectSameFeet(out, in);
  EXPECT_EQ(lines.Count(), 0);
}

}  // namespace
}  // namespace ostrilo
