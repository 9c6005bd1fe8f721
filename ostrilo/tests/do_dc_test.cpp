#include "ostrilo/methods/do_dc.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "ostrilo/methods/output_records.hpp"

namespace ostrilo {
namespace {

constexpr double kUstart = -0.5, kUstep = 0.005;

// An error-function wave of height h centred at x0 on a sloping base, with
// its exact derivative per point.
struct Wave {
  double x0 = 40.0, width = 3.0, h = 2.5, offset = 0.7, slope = 0.0;
  double Value(double x) const {
    return offset + slope * x + 0.5 * h * (1 + std::erf((x - x0) / width));
  }
  double Slope(double x) const {
    double u = (x - x0) / width;
    return slope + h / (width * std::sqrt(M_PI)) * std::exp(-u * u);
  }
};

// The pipeline's answer for the derivative peak: its maximum at x0 and a
// base from x0 - 15 to x0 + 15.
Result DerivativePeak(const Wave& w, int type) {
  Result p;
  p.substanceName = L"Pb";
  p.maxPeakX = w.x0;
  p.baseLineType = type;
  p.baseLine = BaseLine{w.x0 - 15, w.x0 + 15, {{w.x0 - 15, 0.0}, {w.x0 + 15, 0.0}}};
  return p;
}

// The height of an error-function wave is the distance between its two
// plateaus, also on a sloping base, for manual and automatic bases.
TEST(DoDC, MeasuresTheHeightOfAnErrorFunctionWave) {
  for (double slope : {0.0, 0.01}) {
    for (int type : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << "slope " << slope << " type " << type);
      Wave w;
      w.slope = slope;
      Curve c, d;
      for (int i = 1; i <= 80; ++i) c.AppendTo(w.Value(i)), d.AppendTo(w.Slope(i));
      PeakList P{DerivativePeak(w, type)};
      OutputList O;
      MakeOutputs(P, O, kUstart, kUstep);
      DebugList lines;
      MeasureWaves(P, O, c, d, kUstart, kUstep, 2097152, lines);
      // The tangents are read 1e-5 potential units either side of the peak.
      EXPECT_NEAR(O[1].peakHeight, w.h + slope * 2e-5 / kUstep, 1e-9);
      EXPECT_NEAR(O[1].peakY, w.Value(w.x0), 1e-12);
      EXPECT_NEAR(O[1].baseStartVoltage, kUstart + (w.x0 - 16) * kUstep, 1e-12);
      EXPECT_NEAR(O[1].baseEndVoltage, kUstart + (w.x0 + 14) * kUstep, 1e-12);
      ASSERT_EQ(O[1].baseLinePoints.size(), 2u);
      EXPECT_NEAR(O[1].baseLinePoints[0].y, w.Value(w.x0 - 15), 1e-12);
      EXPECT_NEAR(O[1].baseLinePoints[1].y, w.Value(w.x0 + 15), 1e-12);
      EXPECT_EQ(lines.Count(), type == 1 ? 2 : 1);
    }
  }
}

// The cut elimination moves an automatic end only up to two points before
// (after) the derivative peak, while the tangent overshoots the next point.
TEST(DoDC, CutEliminationStopsTwoPointsFromThePeak) {
  Curve c, d;
  for (int i = 1; i <= 21; ++i) c.AppendTo(i <= 10 ? 10.0 - i : -i), d.AppendTo(0.0);
  // Falling on both sides: the front tangent (slope 0) lies above every next
  // point, the rear one below every previous point.
  Result p;
  p.maxPeakX = 10.5;
  p.baseLineType = 1;
  p.baseLine = BaseLine{2, 19, {{2, 0}, {19, 0}}};
  PeakList P{p};
  OutputList O;
  MakeOutputs(P, O, 0.0, 1.0);
  DebugList lines;
  MeasureWaves(P, O, c, d, 0.0, 1.0, 0, lines);
  EXPECT_EQ(O[1].baseStartVoltage, 8.0);  // W = 9
  EXPECT_EQ(O[1].baseEndVoltage, 11.0);   // V = 12
}

TEST(DoDC, RefusesBaseTypesOtherThanLinear) {
  for (int type : {11, 3}) {
    COstrilo eval;
    EvalSlots slots;
    MessageList messages;
    DebugList lines;
    Substance s;
    s.baseLineType = type;
    Curve y;
    for (int i = 1; i <= 60; ++i) y.AppendTo(i);
    DoDC({kDoDC, eval, y, Curve(), SubstanceList{s}, 0, 0, 0.0, 0.01, slots.peaks, slots.outputs,
          slots.smoothed, slots.spikes, messages, lines});
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_EQ(messages.Entries()[0].code, 20010);
    EXPECT_FALSE(slots.smoothed.IsPresent());
    EXPECT_FALSE(slots.spikes.IsPresent());
  }
}

}  // namespace
}  // namespace ostrilo

namespace ostrilo {
namespace {

// Through the pipeline: one wave on a flat base, found as the peak of the
// derivative, measured as the distance of its two plateaus; a minimum
// height above it removes the wave with message 10009.
TEST(DoDC, EvaluatesAWaveThroughThePipeline) {
  Wave w;
  w.x0 = 200, w.width = 12, w.h = 1.5, w.offset = 0.3;
  Curve y;
  for (int i = 1; i <= 400; ++i) y.AppendTo(w.Value(i));
  Substance s;
  s.name = L"Pb";
  s.Umid = kUstart + (w.x0 - 1) * kUstep;
  s.Tol = 10 * kUstep;
  s.WMin = 10 * kUstep;
  s.WMax = 300 * kUstep;
  s.Ithr = 1.0;
  for (double ithr : {1.0, 2.0}) {
    s.Ithr = ithr;
    COstrilo eval;
    EvalSlots slots;
    MessageList messages;
    DebugList lines;
    DoDC({kDoDC, eval, y, Curve(), SubstanceList{s}, 0, 0, kUstart, kUstep, slots.peaks,
          slots.outputs, slots.smoothed, slots.spikes, messages, lines});
    ASSERT_TRUE(slots.outputs.IsPresent());
    if (ithr > w.h) {
      EXPECT_EQ(slots.outputs.Count(), 0);
      EXPECT_TRUE(messages.Contains(10009));
      continue;
    }
    ASSERT_EQ(slots.outputs.Count(), 1);
    ASSERT_EQ(slots.peaks.Count(), 1);
    const Output& o = slots.outputs[1];
    EXPECT_NEAR(o.peakVoltage, s.Umid, 2 * kUstep);
    EXPECT_NEAR(o.peakHeight, w.h, 0.02 * w.h);
    EXPECT_NEAR(o.peakY, w.Value(w.x0), 0.02 * w.h);
  }
}

}  // namespace
}  // namespace ostrilo
