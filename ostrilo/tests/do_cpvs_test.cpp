#include "ostrilo/methods/do_cpvs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace ostrilo {
namespace {

constexpr double kUstart = 0.1;
constexpr double kUstep = 0.01;

// A triangle of height h over `background`, rising from point c - w to its
// top at point c and falling back at c + w: piecewise linear with its
// corners on points, so trapezoids measure it exactly (area h * w).
Curve Triangle(int n, double c, double w, double h, double background) {
  Curve s;
  for (int i = 1; i <= n; ++i)
    s.AppendTo(background + std::max(0.0, h * (1 - std::fabs(i - c) / w)));
  return s;
}

double Potential(double x) { return kUstart + (x - 1) * kUstep; }

// A substance with its window in potentials.
Substance Window(const std::wstring& name, int type, double from, double to) {
  Substance s;
  s.name = name;
  s.baseLineType = type;
  if (type == 16 || type == 18) {
    s.manualStart = Potential(from);
    s.manualEnd = Potential(to);
  } else {
    s.Umid = Potential(from);
    s.Tol = Potential(to);
  }
  return s;
}

struct Evaluated {
  EvalSlots slots;
  MessageList messages;
  DebugList debug;
};

Evaluated RunCPVS(const SubstanceList& substances, const Curve& y, int debug = 0) {
  COstrilo eval;
  Evaluated r;
  DoCPVS({kDoCPVS, eval, y, Curve(), substances, 0, debug, kUstart, kUstep, r.slots.peaks,
          r.slots.outputs, r.slots.smoothed, r.slots.spikes, r.messages, r.debug});
  return r;
}

struct WindowCase {
  int type;
  double background;
  double from, to;
  double area, height, start, end;
};

// Triangle of height 5 over points 10 .. 30 (top at 20), with pre-smoothing
// 0: every window type measures its exact area and height.
TEST(DoCPVS, MeasuresATriangleExactlyInEveryWindowType) {
  const WindowCase cases[] = {
      {18, 0.0, 2.0, 40.0, 50.0, 5.0, 2.0, 40.0},  // Manual0: base at 0
      {16, 1.0, 2.0, 40.0, 50.0, 5.0, 2.0, 40.0},  // Manual: base at the end's value
      {16, 1.0, 2.0, 45.5, 50.0, 5.0, 2.0, 45.5},  // fractional end
      {15, 1.0, 5.0, 40.0, 50.0, 5.0, 6.0, 30.0},  // Automatic: one point later, to the minimum
      {17, 1.0, 5.0, 40.0, 74.0, 6.0, 6.0, 30.0},  // Automatic0: the same window over 0
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.type);
    Evaluated r =
        RunCPVS({Window(L"Zn", c.type, c.from, c.to)}, Triangle(60, 20, 10, 5, c.background));
    ASSERT_EQ(r.slots.peaks.Count(), 1);
    const Result& p = r.slots.peaks[1];
    EXPECT_EQ(p.substanceName, L"Zn");
    EXPECT_EQ(p.baseLineType, c.type);
    EXPECT_NEAR(p.peakArea, c.area, 1e-12);
    EXPECT_NEAR(p.peakHeight, c.height, 1e-12);
    EXPECT_EQ(p.maxPeakX, 20.0);
    EXPECT_EQ(p.maxPeakY, 5.0 + c.background);
    EXPECT_NEAR(p.baseLine.startX, c.start, 1e-12);
    EXPECT_NEAR(p.baseLine.endX, c.end, 1e-12);
    ASSERT_EQ(r.slots.outputs.Count(), 1);
    const Output& o = r.slots.outputs[1];
    EXPECT_EQ(o.substanceName, L"Zn");
    EXPECT_NEAR(o.peakArea, c.area * kUstep, 1e-12);
    EXPECT_NEAR(o.peakVoltage, Potential(20), 1e-12);
    EXPECT_NEAR(o.baseStartVoltage, Potential(c.start), 1e-12);
    EXPECT_NEAR(o.baseEndVoltage, Potential(c.end), 1e-12);
    EXPECT_EQ(o.diffFirstDeriv, 0.0);
    EXPECT_EQ(o.baseLinePoints.size(), 2u);
    EXPECT_EQ(r.messages.Count(), 0);
    EXPECT_EQ(r.slots.smoothed.Values(), Triangle(60, 20, 10, 5, c.background).Values());
  }
}

// Two overlapping windows give two independent peaks, in substance order.
TEST(DoCPVS, OverlappingWindowsAreIndependent) {
  Evaluated r =
      RunCPVS({Window(L"A", 18, 2, 40), Window(L"B", 18, 15, 25)}, Triangle(60, 20, 10, 5, 0));
  ASSERT_EQ(r.slots.peaks.Count(), 2);
  EXPECT_NEAR(r.slots.peaks[1].peakArea, 50.0, 1e-12);
  EXPECT_NEAR(r.slots.peaks[2].peakArea, 50.0 - 2 * 6.25, 1e-12);  // 5 points cut off each flank
  EXPECT_EQ(r.slots.outputs[2].substanceName, L"B");
}

// An automatic window over a curve that only rises ends at its maximum:
// the base lies there and the height is 0.
TEST(DoCPVS, RisingAutomaticWindowHasHeightZero) {
  Curve rising;
  for (int i = 1; i <= 30; ++i) rising.AppendTo(0.5 * i);
  Evaluated r = RunCPVS({Window(L"A", 15, 3, 20)}, rising);
  ASSERT_EQ(r.slots.peaks.Count(), 1);
  EXPECT_EQ(r.slots.peaks[1].baseLine.endX, 19.0);
  EXPECT_EQ(r.slots.peaks[1].peakHeight, 0.0);
  EXPECT_EQ(r.slots.peaks[1].peakArea, 0.0);
}

// Windows are cut at both ends of the curve; a window that is empty there
// gives no entry and no message (never an internal error).
TEST(DoCPVS, WindowsAreClampedToTheCurve) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Curve y = Triangle(60, 20, 10, 5, 0);
  Evaluated cut = RunCPVS({Window(L"A", 18, -30, 200), Window(L"B", 16, -5, 100)}, y);
  ASSERT_EQ(cut.slots.peaks.Count(), 2);
  EXPECT_EQ(cut.slots.peaks[1].baseLine.startX, 1.0);
  EXPECT_EQ(cut.slots.peaks[1].baseLine.endX, 60.0);
  EXPECT_NEAR(cut.slots.peaks[1].peakArea, 50.0, 1e-12);
  EXPECT_NEAR(cut.slots.peaks[2].peakArea, 50.0, 1e-12);

  for (int type : {15, 16, 17, 18}) {
    SCOPED_TRACE(type);
    Evaluated r = RunCPVS({Window(L"past", type, 70, 90), Window(L"before", type, -20, -3),
                           Window(L"last", type, 60, 60.4), Window(L"reversed", type, 40, 30),
                           Window(L"nan", type, nan, 30)},
                          y);
    EXPECT_EQ(r.slots.peaks.Count(), 0);
    EXPECT_EQ(r.slots.outputs.Count(), 0);
    EXPECT_EQ(r.messages.Count(), 0);
  }
}

TEST(DoCPVS1, RefusesTypesOutsideItsFour) {
  MessageList messages;
  DebugList lines;
  std::optional<Result> result;
  DoCPVS1(14, 33554432, result, 2, 30, messages, lines, Triangle(40, 20, 10, 5, 0));
  EXPECT_FALSE(result);
  ASSERT_EQ(messages.Count(), 1);
  EXPECT_EQ(messages.Entries()[0].code, 20014);
  EXPECT_EQ(messages.Entries()[0].type, 1);
  ASSERT_EQ(lines.Count(), 1);
  EXPECT_EQ(lines.Lines()[0].rfind(L"DoCPVS1 in: start0,end0,# data=", 0), 0u);

  DoCPVS1(18, 0, result, 2, 30, messages, lines, Triangle(40, 20, 10, 5, 0));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->substanceName, L"\"brightener\"");
}

TEST(DoCPVS, DebugLinesOfItsOwnBits) {
  Evaluated quiet = RunCPVS({Window(L"A", 18, 2, 40)}, Triangle(60, 20, 10, 5, 0), 1);
  EXPECT_EQ(quiet.debug.Count(), 0);
  Evaluated loud = RunCPVS({Window(L"A", 18, 2, 40)}, Triangle(60, 20, 10, 5, 0), 16777216);
  ASSERT_GE(loud.debug.Count(), 2);
  EXPECT_EQ(loud.debug.Lines()[0].rfind(L"start,end,basetype = ", 0), 0u);
  EXPECT_EQ(loud.debug.Lines()[1], L"DoCPVS: Out=\n");
}

// On a falling axis the automatic windows' ends are negated like their
// starts and put in order; manual windows are left to the dispatch.
TEST(DoCPVS, AutomaticWindowsOnAFallingAxis) {
  Substance inOrder = Window(L"A", 15, 0, 0), swapped = Window(L"B", 17, 0, 0),
            manual = Window(L"C", 16, 0, 0);
  inOrder.Umid = -0.5, inOrder.Tol = 0.3;
  swapped.Umid = -0.3, swapped.Tol = 0.5;
  manual.Umid = -0.3, manual.Tol = 0.5;
  SubstanceList list{inOrder, swapped, manual};
  ReverseAutomaticWindows(list);
  EXPECT_EQ(list[1].Umid, -0.5);
  EXPECT_EQ(list[1].Tol, -0.3);
  EXPECT_EQ(list[2].Umid, -0.5);
  EXPECT_EQ(list[2].Tol, -0.3);
  EXPECT_EQ(list[3].Umid, -0.3);
  EXPECT_EQ(list[3].Tol, 0.5);
}

}  // namespace
}  // namespace ostrilo
