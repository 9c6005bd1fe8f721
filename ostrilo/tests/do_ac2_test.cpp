#include "ostrilo/methods/do_ac2.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ostrilo {
namespace {

constexpr double kUstep = 0.002;

// The derivative of a Gaussian of height a: a positive lobe before x0, a
// negative one after it, crossing zero at x0; each lobe has area a.
struct Bipolar {
  double x0 = 100.0, s = 8.0, a = 3.0, offset = 0.0;
  double Value(double x) const {
    double u = (x - x0) / s;
    return offset - a * u / s * std::exp(-0.5 * u * u);
  }
  double Slope(double x) const {
    double u = (x - x0) / s;
    return -a / (s * s) * (1 - u * u) * std::exp(-0.5 * u * u);
  }
  Curve Values(int n) const {
    Curve c;
    for (int i = 1; i <= n; ++i) c.AppendTo(Value(i));
    return c;
  }
};

TEST(DoAC2, CumulativeIntegralOfTrapezoids) {
  EXPECT_EQ(CumulativeIntegral(Curve{1, 3, 2, -2}).Values(), (std::vector<double>{0, 2, 4.5, 4.5}));
  EXPECT_EQ(CumulativeIntegral(Curve{}).Count(), 0);
}

// The offset is the mean over the longest flat stretch; a curve without a
// long enough stretch keeps offset 0.
TEST(DoAC2, OffsetFromTheFlattestStretch) {
  Bipolar b;
  b.offset = 0.4;
  Curve s = b.Values(300), d;
  for (int i = 1; i <= 300; ++i) d.AppendTo(b.Slope(i));
  EXPECT_NEAR(FlatStretchOffset(s, d), 0.4, 2e-4);  // the lobes' feet lie in the stretch

  Curve wavy, wd;
  for (int i = 1; i <= 60; ++i)
    wavy.AppendTo(std::sin(0.5 * i)), wd.AppendTo(0.5 * std::cos(0.5 * i));
  EXPECT_EQ(FlatStretchOffset(wavy, wd), 0.0);
}

// The pipeline's output of one signal over x0 -/+ 30 with a manual base.
OutputList OneSignal(double xs, double xp, double xe) {
  Output o;
  o.substanceName = L"Cd";
  o.baseStartVoltage = (xs - 1) * kUstep;
  o.peakVoltage = (xp - 1) * kUstep;
  o.baseEndVoltage = (xe - 1) * kUstep;
  return OutputList{o};
}

SubstanceList Manual() {
  Substance s;
  s.name = L"Cd";
  s.baseLineType = 2;
  return SubstanceList{s};
}

// Peak-to-peak height between the lobe extrema at x0 -/+ s, the zero
// crossing at x0 and the two lobe areas.
TEST(DoAC2, MeasuresTheDerivativeOfAGaussian) {
  Bipolar b;
  Curve c = b.Values(200);
  OutputList O = OneSignal(52, 100, 148);
  MessageList messages;
  DebugList lines;
  PositionList removal = MeasureBipolarSignals(O, c, Manual(), 0.0, kUstep, 0, messages, lines);
  EXPECT_EQ(removal.Count(), 0);
  EXPECT_EQ(messages.Count(), 0);
  double extreme = b.a / b.s * std::exp(-0.5);
  EXPECT_NEAR(O[1].peakHeight, 2 * extreme, 1e-12);
  EXPECT_NEAR(O[1].peakY, 0.0, 1e-6);
  EXPECT_NEAR(O[1].diffFirstDeriv, 2 * extreme, 1e-6);
  // Trapezoids of unit width over half a lobe err by about a / (12 s^2).
  EXPECT_NEAR(O[1].peakArea, 2 * b.a * kUstep, 2 * b.a * kUstep * 3e-3);
  ASSERT_EQ(O[1].baseLinePoints.size(), 2u);
}

// A crossing that lies more than five points from the peak removes the
// signal with message 10010 instead of extrapolating.
TEST(DoAC2, CrossingFarFromThePeakRemovesTheSignal) {
  Bipolar b;
  Curve c = b.Values(200);
  OutputList O = OneSignal(70, 93, 130);
  MessageList messages;
  DebugList lines;
  PositionList removal = MeasureBipolarSignals(O, c, Manual(), 0.0, kUstep, 0, messages, lines);
  ASSERT_EQ(removal.Count(), 1);
  ASSERT_EQ(messages.Count(), 1);
  EXPECT_EQ(messages.Entries()[0].code, 10010);
  EXPECT_EQ(messages.Entries()[0].parameters[0], L"Cd");
}

// A signal without its negative lobe disappears without a message; the shape
// test rejects a signal whose lobes are reversed.
TEST(DoAC2, LobesAndShapeTest) {
  Bipolar b;
  Curve c = b.Values(200), reversed = c;
  reversed.MultiplyValue(-1.0);
  MessageList messages;
  DebugList lines;
  OutputList early = OneSignal(40, 70, 99);
  EXPECT_EQ(MeasureBipolarSignals(early, c, Manual(), 0.0, kUstep, 0, messages, lines).Count(), 1);
  EXPECT_EQ(messages.Count(), 0);
  OutputList O = OneSignal(70, 100, 130);
  EXPECT_EQ(
      MeasureBipolarSignals(O, reversed, Manual(), 0.0, kUstep, 4194304, messages, lines).Count(),
      1);
}

// Automatic bases: the second base starts no earlier than the first ends,
// also when the previous end lies beyond the next start's own end.
TEST(DoAC2, AutomaticBasesDoNotOverlap) {
  Bipolar first, second;
  second.x0 = 150;
  Curve c = first.Values(220);
  for (int i = 1; i <= 220; ++i) c[i] += second.Value(i);
  OutputList O{OneSignal(70, 100, 135)[1], OneSignal(120, 150, 180)[1]};
  Substance s = Manual()[1];
  s.baseLineType = 1;
  MessageList messages;
  DebugList lines;
  MeasureBipolarSignals(O, c, SubstanceList{s}, 0.0, kUstep, 0, messages, lines);
  EXPECT_GE(O[2].baseStartVoltage, O[1].baseEndVoltage - 1e-12);

  OutputList inside{OneSignal(70, 100, 140)[1], OneSignal(110, 118, 125)[1]};
  // The second signal lies wholly before the first's base end: its base
  // shrinks to the last step of its own pipeline, and it is removed, while
  // the first keeps its measurement.
  PositionList removed =
      MeasureBipolarSignals(inside, c, SubstanceList{s}, 0.0, kUstep, 0, messages, lines);
  ASSERT_EQ(removed.Count(), 1);
  EXPECT_EQ(removed[1], 2);
  EXPECT_DOUBLE_EQ(inside[2].baseStartVoltage, (125 - 2) * kUstep);
  EXPECT_DOUBLE_EQ(inside[2].baseEndVoltage, (125 - 1) * kUstep);
  EXPECT_GT(inside[1].baseEndVoltage, inside[2].baseEndVoltage);
  EXPECT_GT(inside[1].peakArea, 0.0);
}

}  // namespace
}  // namespace ostrilo

namespace ostrilo {
namespace {

// Through the pipeline: a derivative of a Gaussian on an offset, found on
// the integral of the offset-free curve, crossing its base at the centre,
// with the peak-to-peak height of its lobes.
TEST(DoAC2, EvaluatesABipolarSignalThroughThePipeline) {
  Bipolar b;
  b.x0 = 200, b.s = 15, b.a = 4, b.offset = 0.25;
  Curve y = b.Values(400);
  Substance s;
  s.name = L"Cd";
  s.Umid = (b.x0 - 1) * kUstep;
  s.Tol = 10 * kUstep;
  s.WMin = 10 * kUstep;
  s.WMax = 300 * kUstep;
  s.baseLineType = 2;
  s.manualStart = (b.x0 - 80 - 1) * kUstep;
  s.manualEnd = (b.x0 + 80 - 1) * kUstep;
  s.startSet = s.endSet = 1;
  for (int type : {1, 2}) {
    SCOPED_TRACE(type);
    s.baseLineType = type;
    COstrilo eval;
    EvalSlots slots;
    MessageList messages;
    DebugList lines;
    DoAC2({kDoAC2, eval, y, Curve(), SubstanceList{s}, 0, 0, 0.0, kUstep, slots.peaks,
           slots.outputs, slots.smoothed, slots.spikes, messages, lines});
    ASSERT_TRUE(slots.outputs.IsPresent());
    ASSERT_EQ(slots.outputs.Count(), 1);
    const Output& o = slots.outputs[1];
    double extreme = b.a / b.s * std::exp(-0.5);
    EXPECT_NEAR(o.peakVoltage, s.Umid, 2 * kUstep);
    EXPECT_NEAR(o.peakHeight, 2 * extreme, 0.08 * extreme);  // lobes flattened by the smoothing
    EXPECT_NEAR(o.peakY, b.offset, 0.02 * extreme);
  }
}

}  // namespace
}  // namespace ostrilo
