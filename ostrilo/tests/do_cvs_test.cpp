#include "ostrilo/methods/do_cvs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace ostrilo {
namespace {

constexpr double kUstart = 0.2, kUstep = 0.004;

// A compact bump with its corners on points: rising from 30 to 40, flat at
// height 2 up to 60, falling to 70; area 60 over its background.
Curve Bump(int n, double background) {
  Curve c;
  for (int i = 1; i <= n; ++i) {
    double v = i <= 30 || i >= 70 ? 0.0 : i < 40 ? 0.2 * (i - 30) : i <= 60 ? 2.0 : 0.2 * (70 - i);
    c.AppendTo(background + v);
  }
  return c;
}

Result PipelinePeak(double background) {
  Result p;
  p.substanceName = L"Cu";
  p.maxPeakX = 50;
  p.maxPeakY = 2 + background;
  p.baseLineType = 8;
  p.baseLine = BaseLine{35, 68, {{35, 0}, {50, 0}, {68, 0}}};
  return p;
}

Substance Named(int type, double from = 0, double to = 0) {
  Substance s;
  s.name = L"Cu";
  s.baseLineType = type;
  s.manualStart = kUstart + (from - 1) * kUstep;
  s.manualEnd = kUstart + (to - 1) * kUstep;
  return s;
}

struct Case {
  int type;
  double background, from, to;
  double start, end;
};

// Every base type measures the bump's exact area and height above its
// horizontal base.
TEST(DoCVS, HorizontalBasesUnderACompactBump) {
  const Case cases[] = {
      {18, 0.0, 5, 95, 5, 95},      // Manual0
      {16, 0.5, 5, 95.5, 5, 95.5},  // Manual: the level of the curve at the end
      {16, 0.5, -40, 300, 1, 100},  // the window cut at both ends of the curve
      {15, 0.5, 0, 0, 1.5, 70},     // Automatic: from the start of the curve to the minimum
      {17, 0.0, 0, 0, 1.5, 70},     // Automatic0
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.type);
    Curve c = Bump(100, k.background);
    PeakList P{PipelinePeak(k.background)};
    SubstanceList list{Named(k.type, k.from, k.to)};
    DebugList lines;
    PositionList removal = RebaseHorizontally(P, c, list, list, kUstart, kUstep, 0, lines);
    EXPECT_EQ(removal.Count(), 0);
    const Result& p = P[1];
    EXPECT_EQ(p.baseLineType, k.type);
    EXPECT_NEAR(p.peakArea, 60.0, 1e-9);
    EXPECT_NEAR(p.peakHeight, 2.0, 1e-12);
    EXPECT_NEAR(p.baseLine.startX, k.start, 1e-9);
    EXPECT_NEAR(p.baseLine.endX, k.end, 1e-9);
    ASSERT_EQ(p.baseLine.points.size(), 3u);
    EXPECT_EQ(p.baseLine.points.front().x, p.baseLine.startX);
    EXPECT_EQ(p.baseLine.points.back().x, p.baseLine.endX);
    for (const TFunctionPoint& q : p.baseLine.points) EXPECT_EQ(q.y, k.background);
  }
}

// No base: an automatic level the curve never rises through, and a manual
// window that is empty on the curve; those peaks are removed silently.
TEST(DoCVS, PeaksWithoutABaseAreRemoved) {
  PeakList P{PipelinePeak(0.5), PipelinePeak(0.5), PipelinePeak(0.5), PipelinePeak(0.5)};
  P[2].substanceName = P[3].substanceName = P[4].substanceName = L"Zn";
  Substance beyond = Named(18, 120, 150), reversed = Named(16, 60, 40), nan = Named(16, 5, 95);
  nan.manualEnd = std::nan("");
  for (Substance* s : {&beyond, &reversed, &nan}) s->name = L"Zn";
  Curve c = Bump(100, 0.5);
  DebugList lines;
  for (const Substance& manual : {beyond, reversed, nan}) {
    SubstanceList list{Named(17), manual};
    PeakList copy = P;
    PositionList removal = RebaseHorizontally(copy, c, list, list, kUstart, kUstep, 0, lines);
    EXPECT_EQ(removal.Values(), (std::vector<int>{1, 2, 3, 4}));
  }
}

TEST(DoCVS, RefusesTypesOutsideItsFour) {
  COstrilo eval;
  EvalSlots slots;
  MessageList messages;
  DebugList lines;
  DoCVS({kDoCVS, eval, Bump(100, 0), Curve(), SubstanceList{Named(3)}, 0, 0, kUstart, kUstep,
         slots.peaks, slots.outputs, slots.smoothed, slots.spikes, messages, lines});
  ASSERT_EQ(messages.Count(), 1);
  EXPECT_EQ(messages.Entries()[0].code, 20012);
  EXPECT_FALSE(slots.peaks.IsPresent());
  EXPECT_TRUE(slots.spikes.IsPresent());
}

}  // namespace
}  // namespace ostrilo

namespace ostrilo {
namespace {

// Through the pipeline: the bump found with a horizontal rear base, then
// measured over a manual window at 0: its exact area.
TEST(DoCVS, ManualBaseUnderABumpThroughThePipeline) {
  Curve y;
  for (int i = 1; i <= 300; ++i) {
    double u = (i - 150) / 40.0;
    y.AppendTo(std::fabs(u) < 1 ? 2 * std::pow(1 - u * u, 4) : 0.0);
  }
  Substance s = Named(18, 100, 200);
  s.Umid = kUstart + 149 * kUstep;
  s.Tol = 10 * kUstep;
  s.WMin = 5 * kUstep;
  s.WMax = 300 * kUstep;
  COstrilo eval;
  EvalSlots slots;
  MessageList messages;
  DebugList lines;
  DoCVS({kDoCVS, eval, y, Curve(), SubstanceList{s}, 0, 0, kUstart, kUstep, slots.peaks,
         slots.outputs, slots.smoothed, slots.spikes, messages, lines});
  ASSERT_TRUE(slots.outputs.IsPresent());
  ASSERT_EQ(slots.outputs.Count(), 1);
  // The smoothing keeps the area; only its slight undershoot at the feet,
  // below the base, does not count.
  const double area = 2 * 40 * 256.0 / 315;
  EXPECT_NEAR(slots.peaks[1].peakArea, area, 1e-4);
  EXPECT_NEAR(slots.outputs[1].peakArea, slots.peaks[1].peakArea * kUstep, 1e-12);
  EXPECT_NEAR(slots.peaks[1].peakHeight, 2.0, 0.05);
  EXPECT_EQ(slots.peaks[1].baseLineType, 18);
}

}  // namespace
}  // namespace ostrilo
