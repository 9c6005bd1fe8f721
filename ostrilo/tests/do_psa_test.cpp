#include "ostrilo/methods/do_psa.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ostrilo {
namespace {

// Potential rising linearly with time: E = a + b * t.
Curve LinearPotential(int n, double tstart, double tstep, double a, double b) {
  Curve y;
  for (int j = 1; j <= n; ++j) y.AppendTo(a + b * (tstart + (j - 1) * tstep));
  return y;
}

TEST(DoPSA, DipsAreRaisedToThePreviousMaximum) {
  Curve m{1.0, 2.0, 1.5, 3.0, 2.9, 2.0, 4.0};
  MakeNonDecreasing(m);
  EXPECT_EQ(m.Values(), (std::vector<double>{1, 2, 2, 3, 3, 3, 4}));
}

// The inverse of a linear potential is linear in potential: the grid times
// are exact, start at the curve's own first time (no false step when it is
// not 0) and end at its last.
TEST(DoPSA, TimesOnTheGridOfALinearPotential) {
  for (double tstart : {0.0, 3.5}) {
    SCOPED_TRACE(tstart);
    Curve y = LinearPotential(50, tstart, 0.2, -0.4, 0.1);
    PsaTimeGrid grid = TimesOnPotentialGrid(y, y, tstart, 0.2);
    ASSERT_EQ(grid.T.Count(), kPsaGridPoints);
    EXPECT_EQ(grid.E1, y[1]);
    EXPECT_NEAR(grid.dE, (y[50] - y[1]) / 199, 1e-15);
    for (int k = 1; k <= kPsaGridPoints; ++k) {
      double E = grid.E1 + (k - 1) * grid.dE;
      EXPECT_NEAR(grid.T[k], (E + 0.4) / 0.1, 1e-9) << k;
    }
  }
}

// A curve that ends below the last grid potentials, or starts above the
// first ones, takes the end times there instead of reading beyond it.
TEST(DoPSA, GridPotentialsOutsideTheCurveTakeItsEndTimes) {
  Curve y = LinearPotential(20, 0.0, 1.0, 0.0, 1.0);  // 0 .. 19
  Curve m = y;
  for (int j = 15; j <= 20; ++j) m[j] = 14.0;  // flattened at the end
  for (int j = 1; j <= 3; ++j) m[j] = 3.0;     // raised at the start
  PsaTimeGrid grid = TimesOnPotentialGrid(y, m, 0.0, 1.0);
  EXPECT_EQ(grid.T[1], 0.0);
  EXPECT_EQ(grid.T[2], 0.0);     // E = 0.095: the curve starts above it
  EXPECT_EQ(grid.T[199], 19.0);  // E = 18.9: never reached
  EXPECT_EQ(grid.T[200], 19.0);
  EXPECT_NEAR(grid.T[100], 99 * 19.0 / 199, 1e-9);
}

// A falling or flat potential spans no grid: message 20002 and no results,
// the spike list of the measured points still filled.
TEST(DoPSA, FallingOrFlatPotentialGivesStepNotPositive) {
  for (double b : {-0.1, 0.0}) {
    COstrilo eval;
    EvalSlots slots;
    MessageList messages;
    DebugList lines;
    DoPSA({kDoPSA, eval, LinearPotential(60, 0.0, 0.5, 1.0, b), Curve(), SubstanceList(), 0,
           1048576, 0.0, 0.5, slots.peaks, slots.outputs, slots.smoothed, slots.spikes, messages,
           lines});
    ASSERT_EQ(messages.Count(), 1) << b;
    EXPECT_EQ(messages.Entries()[0].code, 20002);
    EXPECT_FALSE(slots.peaks.IsPresent());
    EXPECT_FALSE(slots.smoothed.IsPresent());
    EXPECT_TRUE(slots.spikes.IsPresent());
    ASSERT_GE(lines.Count(), 1);
    EXPECT_EQ(lines.Lines()[0].rfind(L"DoPSA In: tstart, tstep = ", 0), 0u);
  }
}

}  // namespace
}  // namespace ostrilo

namespace ostrilo {
namespace {

// Through the pipeline: a potential rising from 0 to 1 V in 100 s that
// stands still at 0.4 V for 10 s gives one peak at 0.4 V on the 200-point
// potential grid.
TEST(DoPSA, OnePlateauGivesOnePeakAtItsPotential) {
  Curve y;
  const double tstep = 0.1;
  for (int j = 1; j <= 1101; ++j) {
    double t = (j - 1) * tstep, E;
    if (t < 40)
      E = 0.01 * t;
    else if (t < 50)
      E = 0.4;
    else
      E = 0.4 + 0.01 * (t - 50);
    y.AppendTo(E);
  }
  Substance s;
  s.name = L"Sn";
  s.Umid = 0.4;
  s.Tol = 0.03;
  s.WMin = 0.01;
  s.WMax = 0.5;
  COstrilo eval;
  EvalSlots slots;
  MessageList messages;
  DebugList lines;
  DoPSA({kDoPSA, eval, y, Curve(), SubstanceList{s}, 0, 0, 2.0, tstep, slots.peaks, slots.outputs,
         slots.smoothed, slots.spikes, messages, lines});
  ASSERT_TRUE(slots.smoothed.IsPresent());
  EXPECT_EQ(slots.smoothed.Count(), kPsaGridPoints);
  ASSERT_TRUE(slots.outputs.IsPresent());
  ASSERT_EQ(slots.outputs.Count(), 1);
  EXPECT_NEAR(slots.outputs[1].peakVoltage, 0.4, 2 * (1.0 / 199));
  EXPECT_EQ(slots.outputs[1].substanceName, L"Sn");
}

}  // namespace
}  // namespace ostrilo
