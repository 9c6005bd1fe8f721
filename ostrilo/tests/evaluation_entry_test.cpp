// DoEvalIn: checks and messages, debug lines, the driver's frame (ascending
// axis, normal currents, densified grid) and the mapping back; the hand-over
// operations of the drivers.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ostrilo/core/hand_over.hpp"
#include "ostrilo/core/int_conversion.hpp"
#include "ostrilo/entry/driver_frame.hpp"
#include "ostrilo/entry/method_dispatch.hpp"
#include "ostrilo/tests/thrown_text.hpp"

namespace ostrilo {
namespace {

using testing::ThrownText;

// What a driver received.
struct Received {
  int method = 0;
  Curve::Sequence curve;
  Curve::Sequence y2;
  SubstanceList substances;
  int preSmooth = 0;
  int debug = 0;
  double ustart = 0.0;
  double ustep = 0.0;
};

// A table whose every driver records its call and then runs `produce`.  The
// table holds plain functions: they reach the recorder whose Table() was
// taken last (every call of DoEvalIn takes its own).
struct Recorder {
  std::optional<Received> received;
  std::function<void(const DriverCall&)> produce = [](const DriverCall&) {};
  MethodDriverTable Table() {
    Active() = this;
    MethodDriverTable table;
    table.fill(Record);
    return table;
  }

 private:
  static Recorder*& Active() {
    static Recorder* active = nullptr;
    return active;
  }
  static void Record(const DriverCall& c) {
    Recorder& r = *Active();
    r.received = Received{c.method,    c.curve.Values(), c.y2.Values(), c.substances,
                          c.preSmooth, c.debug,          c.ustart,      c.ustep};
    r.produce(c);
  }
};

struct Call {
  int method = 1;
  std::vector<double> y = std::vector<double>(11, 1.0);
  double ustart = 0.0;
  double uend = 0.1;
  SubstanceList substances;
  int yAxisFlag = 0;
  int debug = 0;
  std::vector<double> y2;
  EvalSlots slots;
  MessageList messages;
  DebugList lines;
  void Run(Recorder& recorder) {
    COstrilo eval;
    DoEvalIn(method, eval, Curve(y), ustart, uend, substances, 3, yAxisFlag, debug, Curve(y2),
             slots, messages, lines, recorder.Table());
  }
};

Substance OfType(int type, const std::wstring& name = L"Pb") {
  Substance s;
  s.name = name;
  s.baseLineType = type;
  return s;
}

std::vector<double> Ramp(int n) {
  std::vector<double> y;
  for (int i = 0; i < n; ++i) y.push_back(i * i * 0.5 + 1.0);
  return y;
}

TEST(DoEvalIn, ChecksAndTheirMessages) {
  struct Case {
    int method;
    int n;
    std::vector<int> types;
    int code;  // 0: no message, the driver runs
    int type;
    std::vector<std::wstring> parameters;
  };
  const Case cases[] = {
      {0, 11, {}, 20015, 1, {L"0"}},
      {8, 11, {}, 20015, 1, {L"8"}},
      {-3, 2, {}, 20015, 1, {L"-3"}},
      {1, 4, {}, 20016, 1, {}},
      {1, 5, {}, 0, 0, {}},
      {6, 11, {1, 3}, 20013, 0, {L"DoDC", L"Exponential"}},
      {2, 11, {16, 1, 3}, 20013, 0, {L"DoCVS", L"LinearAutomatic"}},
      {1, 11, {19}, 20013, 0, {L"DoVA", L""}},
      {1, 11, {14, 1}, 0, 0, {}},
      {3, 11, {15, 18}, 0, 0, {}},
      {3, 11, {14}, 20013, 0, {L"DoCPVS", L"LinearRearManual"}},
      {4, 11, {0, 19, -7}, 0, 0, {}},
      {5, 11, {1, 2}, 0, 0, {}},
      {5, 11, {11}, 20013, 0, {L"DoAC2", L"LinearFrontAuto"}},
      {6, 11, {1, 2, 11, 12, 13, 14}, 0, 0, {}},
      {6, 11, {7}, 20013, 0, {L"DoDC", L"HorizontalFrontAuto"}},
      {7, 11, {14}, 0, 0, {}},
      {7, 11, {15}, 20013, 0, {L"DoPSA", L"Automatic"}},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    Call call;
    call.method = c.method;
    call.y.assign(static_cast<size_t>(c.n), 1.0);
    for (int t : c.types) call.substances.AppendTo(OfType(t));
    call.Run(recorder);
    SCOPED_TRACE(::testing::Message() << "method " << c.method << " n " << c.n);
    if (c.code == 0) {
      EXPECT_EQ(call.messages.Count(), 0);
      ASSERT_TRUE(recorder.received.has_value());
      EXPECT_EQ(recorder.received->method, c.method);  // entry method - 1 of the table
      continue;
    }
    EXPECT_FALSE(recorder.received.has_value());
    ASSERT_EQ(call.messages.Count(), 1);
    const Message& m = call.messages.Entries()[0];
    EXPECT_EQ(m.code, c.code);
    EXPECT_EQ(m.type, c.type);
    EXPECT_EQ(m.parameters, c.parameters);
    EXPECT_FALSE(call.slots.peaks.IsPresent());
    EXPECT_FALSE(call.slots.smoothed.IsPresent());
  }
}

TEST(DoEvalIn, DebugLines) {
  struct Case {
    int method, n;
    double ustart, uend;
    int yAxisFlag;
    std::vector<std::wstring> lines;  // after the substance dump
  };
  const Case cases[] = {
      {1,
       101,
       0.0,
       1.0,
       0,
       {L"DoEvalIn, ustart,ustep,uend=0.0, 1.000000000000000e-002, 1.000000000000000",
        L"x/y-axis reverse:{False,False}"}},
      {1,
       101,
       1.0,
       0.0,
       1,
       {L"DoEvalIn, ustart,ustep,uend=1.000000000000000, -1.000000000000000e-002, 0.0",
        L"x/y-axis reverse:{True,False}"}},
      {1,
       101,
       1.0,
       0.0,
       0,
       {L"DoEvalIn, ustart,ustep,uend=1.000000000000000, -1.000000000000000e-002, 0.0",
        L"x/y-axis reverse:{True,True}"}},
      {1,
       101,
       0.0,
       1.0,
       3,
       {L"DoEvalIn, ustart,ustep,uend=0.0, 1.000000000000000e-002, 1.000000000000000",
        L"x/y-axis reverse:{False,True}"}},
      {1, 4, 0.0, 1.0, 0, {}},    // too few points: only the dump
      {0, 101, 0.0, 1.0, 0, {}},  // unknown method: not even the dump
  };
  for (const Case& c : cases) {
    Recorder recorder;
    Call call;
    call.method = c.method;
    call.y.assign(static_cast<size_t>(c.n), 1.0);
    call.ustart = c.ustart;
    call.uend = c.uend;
    call.yAxisFlag = c.yAxisFlag;
    call.debug = 1;
    call.substances.AppendTo(OfType(1));
    call.Run(recorder);
    std::vector<std::wstring> expected;
    if (c.method != 0) {
      DebugList dump;
      DumpSubstanceList(dump, call.substances);
      expected = dump.Lines();
      ASSERT_EQ(expected.size(), 9u);
    }
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(call.lines.Lines(), expected);
  }
  Recorder recorder;
  Call quiet;
  quiet.Run(recorder);
  EXPECT_EQ(quiet.lines.Count(), 0);
  EXPECT_EQ(recorder.received->debug, 0);
}

TEST(DoEvalIn, DensifiesCoarseCurvesAndMapsBack) {
  Recorder recorder;
  // The driver reports a peak at point 9 of the densified curve, spikes at 1,
  // 4 and 21, and its curve times 10 as the smoothed curve.
  recorder.produce = [](const DriverCall& c) {
    Result r;
    r.inflexionXFrontCoarse = 7;
    r.peakXCoarse = 9;
    r.inflexionXRearCoarse = 12;
    r.inflexionXFrontFine = 7.5;
    r.inflexionXRearFine = 11.0;
    r.limitXFrontCoarse = 5.0;
    r.limitXRearCoarse = 15.0;
    r.maxPeakX = 9.0;
    r.baseLine = BaseLine{5.0, 15.0, {{5.0, 0.1}, {15.0, 0.2}}};
    r.inflexionYFrontFine = 0.5;
    r.inflexionYRearFine = -0.25;
    r.diffFirstDeriv = 0.75;
    r.peakArea = 4.0;
    r.peakHeight = 2.0;
    r.peakYCoarse = 3.0;
    c.peaks = PeakList{r};
    c.spikes = PositionList({1, 4, 21});
    Curve s = c.curve;
    s.MultiplyValue(10);
    c.smoothed = s;
  };
  Call call;
  call.y = Ramp(11);
  call.uend = 0.5;  // step 0.05: k = 2
  call.Run(recorder);
  ASSERT_TRUE(recorder.received);
  const Received& r = *recorder.received;
  ASSERT_EQ(r.curve.size(), 21u);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(r.curve[2 * i], call.y[i]);
  for (int i = 0; i < 10; ++i)
    EXPECT_DOUBLE_EQ(r.curve[2 * i + 1], (call.y[i] + call.y[i + 1]) / 2);
  EXPECT_DOUBLE_EQ(r.ustep, 0.025);
  EXPECT_EQ(r.ustart, 0.0);

  const Result& p = call.slots.peaks[1];
  EXPECT_EQ(p.peakXCoarse, 5);
  EXPECT_EQ(p.inflexionXFrontCoarse, 4);
  EXPECT_EQ(p.inflexionXRearCoarse, 6);
  EXPECT_EQ(p.inflexionXFrontFine, 4.25);
  EXPECT_EQ(p.inflexionXRearFine, 6.0);
  EXPECT_EQ(p.limitXFrontCoarse, 3.0);
  EXPECT_EQ(p.limitXRearCoarse, 8.0);
  EXPECT_EQ(p.maxPeakX, 5.0);
  EXPECT_EQ(p.baseLine.startX, 3.0);
  EXPECT_EQ(p.baseLine.endX, 8.0);
  EXPECT_EQ(p.baseLine.points[1].x, 8.0);
  EXPECT_EQ(p.baseLine.points[1].y, 0.2);
  EXPECT_EQ(p.inflexionYFrontFine, 1.0);
  EXPECT_EQ(p.inflexionYRearFine, -0.5);
  EXPECT_EQ(p.diffFirstDeriv, 1.5);
  EXPECT_EQ(p.peakArea, 2.0);
  EXPECT_EQ(p.peakHeight, 2.0);
  EXPECT_EQ(p.peakYCoarse, 3.0);
  EXPECT_EQ(call.slots.spikes.Values(), (std::vector<int>{1, 2, 11}));
  ASSERT_EQ(call.slots.smoothed.Count(), 11);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(call.slots.smoothed[i + 1], 10 * call.y[i]);
}

TEST(DoEvalIn, DensifyingLimits) {
  struct Case {
    int method;
    double uend;    // ustart 0, 11 points
    size_t points;  // what the driver receives; 0: the call throws
    double step;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1, 0.29, 11, 0.029},                     // below 0.03
      {1, 0.3, 11, 0.03},                       // exactly 0.03: k = 1, the curve as it is
      {1, 0.31, 21, 0.0155},                    // k = 2
      {1, -0.5, 21, 0.025},                     // falling: the same k
      {1, 29999.55, 999991, 2999.955 / 99999},  // k = 99999: within 10^6 points
      {1, 29999.85, 0, 0},                      // k = 100000: 1000001 points, too many
      {1, inf, 0, 0},
      {1, 1e300, 0, 0},
      {4, inf, 11, inf},  // method 4 never reads the axis: left as it is
      {4, 1e300, 11, 1e299},
      {4, 0.5, 21, 0.025},  // otherwise densified as every method
      {7, 0.5, 11, 0.05},   // the time axis of method 7 is never densified
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "method " << c.method << " uend " << c.uend);
    Recorder recorder;
    Call call;
    call.method = c.method;
    call.uend = c.uend;
    if (c.points == 0) {
      EXPECT_EQ(ThrownText([&] { call.Run(recorder); }), kDensifyTooLarge);
      EXPECT_FALSE(recorder.received);
      continue;
    }
    call.Run(recorder);
    ASSERT_TRUE(recorder.received);
    EXPECT_EQ(recorder.received->curve.size(), c.points);
    EXPECT_DOUBLE_EQ(recorder.received->ustep, c.step);
  }
  // A step that is not a number is not densified.
  Recorder recorder;
  Call call;
  call.uend = std::nan("");
  call.Run(recorder);
  EXPECT_EQ(recorder.received->curve.size(), 11u);
  EXPECT_TRUE(std::isnan(recorder.received->ustep));
}

// The driver's frame on falling axes and reversed currents.
TEST(DoEvalIn, FallingAxisAndReversedCurrents) {
  struct Case {
    int method;
    double ustart, uend;
    int yAxisFlag;
    double driverStart;
    bool substancesNegated, curveNegated;
  };
  const Case cases[] = {
      {1, 0.0, 0.1, 0, 0.0, false, false},  {1, 0.1, 0.0, 1, -0.1, true, false},
      {1, 0.1, 0.0, 0, -0.1, true, true},   {1, 0.0, 0.1, 1, 0.0, false, true},
      {7, 0.1, 0.0, 1, -0.1, false, false},  // time axis: substances untouched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ustart " << c.ustart << " flag " << c.yAxisFlag);
    Substance s = OfType(1);
    s.Umid = 0.05;
    s.Tol = 0.01;
    s.WMin = 0.002;
    s.manualStart = 0.02;
    s.manualEnd = 0.08;
    s.manualSlope1 = 1.5;
    s.manualSlope2 = -2.5;
    s.startSet = 1;
    s.slope2Set = 1;
    Recorder recorder;
    Call call;
    call.method = c.method;
    call.y = Ramp(11);
    call.ustart = c.ustart;
    call.uend = c.uend;
    call.yAxisFlag = c.yAxisFlag;
    call.y2 = {3.0, -1.0};
    call.substances = SubstanceList{s};
    call.Run(recorder);
    ASSERT_TRUE(recorder.received);
    const Received& r = *recorder.received;
    EXPECT_EQ(r.ustart, c.driverStart);
    EXPECT_GT(r.ustep, 0.0);
    EXPECT_EQ(r.y2, call.y2);  // never densified or negated
    for (int i = 0; i < 11; ++i) EXPECT_EQ(r.curve[i], c.curveNegated ? -call.y[i] : call.y[i]);
    const Substance& w = r.substances[1];
    double sign = c.substancesNegated ? -1 : 1;
    double slopeSign = sign * (c.curveNegated ? -1 : 1);
    EXPECT_EQ(w.Umid, sign * 0.05);
    EXPECT_EQ(w.Tol, 0.01);
    EXPECT_EQ(w.WMin, 0.002);
    if (c.substancesNegated) {
      // Negated; -0.02 lies above -0.08, but the end is not given, so the
      // given start stays the start.
      EXPECT_EQ(w.manualStart, -0.02);
      EXPECT_EQ(w.manualEnd, -0.08);
      EXPECT_EQ(w.startSet, 1);
      EXPECT_EQ(w.endSet, 0);
      EXPECT_EQ(w.manualSlope1, slopeSign * 1.5);
      EXPECT_EQ(w.manualSlope2, slopeSign * -2.5);
      EXPECT_EQ(w.slope1Set, 0);
      EXPECT_EQ(w.slope2Set, 1);
      // With both ends given, the pair is put in order with its flags and
      // slopes.
      Substance both = s;
      both.endSet = 1;
      Recorder again;
      call.substances = SubstanceList{both};
      call.Run(again);
      ASSERT_TRUE(again.received);
      const Substance& v = again.received->substances[1];
      EXPECT_EQ(v.manualStart, -0.08);
      EXPECT_EQ(v.manualEnd, -0.02);
      EXPECT_EQ(v.manualSlope1, slopeSign * -2.5);
      EXPECT_EQ(v.manualSlope2, slopeSign * 1.5);
      EXPECT_EQ(v.slope1Set, 1);
      EXPECT_EQ(v.slope2Set, 0);
      call.substances = SubstanceList{s};
    } else {
      EXPECT_EQ(w.manualStart, 0.02);
      EXPECT_EQ(w.startSet, 1);
      EXPECT_EQ(w.endSet, 0);
      EXPECT_EQ(w.manualSlope1, slopeSign * 1.5);
      EXPECT_EQ(w.slope2Set, 1);
    }
    EXPECT_EQ(call.substances[1].Umid, 0.05);  // the caller's list is unchanged
  }
}

// Method 3's automatic windows travel from Umid (start) to Tol (end): on a
// falling axis both ends come to the ascending axis, in order.
TEST(DoEvalIn, SweepWindowsOnAFallingAxis) {
  Substance automatic = OfType(15, L"A"), manual = OfType(16, L"M");
  automatic.Umid = 0.3;
  automatic.Tol = 0.5;
  manual.Umid = 0.3;
  manual.Tol = 0.5;
  Recorder recorder;
  Call call;
  call.method = 3;
  call.ustart = 1.0;
  call.uend = 0.0;
  call.yAxisFlag = 1;
  call.substances = SubstanceList{automatic, manual};
  call.Run(recorder);
  const SubstanceList& w = recorder.received->substances;
  EXPECT_EQ(w[1].Umid, -0.5);
  EXPECT_EQ(w[1].Tol, -0.3);
  EXPECT_EQ(w[2].Umid, -0.3);  // a manual window's Tol is not a potential
  EXPECT_EQ(w[2].Tol, 0.5);
}

// A stand-in evaluator: one output at the curve's maximum, in the axis and
// currents the driver received, and one peak with point positions.
void MaximumDriver(const DriverCall& c) {
  const auto& y = c.curve.Values();
  int top = 0;
  for (int i = 1; i < static_cast<int>(y.size()); ++i)
    if (y[i] > y[top]) top = i;
  double x = top + 1;
  Result r;
  r.peakXCoarse = top + 1;
  r.maxPeakX = x;
  r.peakHeight = y[top] - y[0];
  r.baseLine = BaseLine{1, x + 1, {{1, y[0]}, {x + 1, y[0]}}};
  c.peaks = PeakList{r};
  Output o;
  o.substanceName = c.substances.Count() > 0 ? c.substances[1].name : L"";
  o.baseStartVoltage = c.ustart;
  o.peakVoltage = c.ustart + (x - 1) * c.ustep;
  o.baseEndVoltage = c.ustart + x * c.ustep;
  o.peakY = y[top];
  o.peakHeight = y[top] - y[0];
  o.peakArea = 2 * o.peakHeight;
  o.diffFirstDeriv = -o.peakHeight;
  o.baseLinePoints = {{o.baseStartVoltage, y[0]}, {o.baseEndVoltage, y[0]}};
  c.outputs = OutputList{o};
  c.smoothed = c.curve;
}

// Reversing the axis together with bit 0 of yAxisFlag: the driver receives
// the same inputs, the peaks come back the same and the output potentials
// negated.
TEST(DoEvalIn, ReversedAxisGivesTheSamePeaksWithNegatedPotentials) {
  for (double span : {0.1, 0.6}) {  // without and with densifying
    SCOPED_TRACE(span);
    std::vector<double> y{0, 1, 3, 7, 4, 2, 1, 0.5, 0.2, 0.1, 0};
    Substance s = OfType(1);
    s.Umid = 0.03;
    Recorder forward, reverse;
    forward.produce = reverse.produce = MaximumDriver;
    Call a;
    a.y = y;
    a.ustart = 0.2;
    a.uend = 0.2 + span;
    a.substances = SubstanceList{s};
    a.Run(forward);
    Call b;
    b.y = y;
    b.ustart = -a.ustart;
    b.uend = -a.uend;
    b.yAxisFlag = 1;
    s.Umid = -s.Umid;
    b.substances = SubstanceList{s};
    b.Run(reverse);

    const Received& ra = *forward.received;
    const Received& rb = *reverse.received;
    EXPECT_EQ(ra.curve, rb.curve);
    EXPECT_EQ(ra.ustart, rb.ustart);
    EXPECT_DOUBLE_EQ(ra.ustep, rb.ustep);
    EXPECT_EQ(ra.substances[1].Umid, rb.substances[1].Umid);

    const Result& pa = a.slots.peaks[1];
    const Result& pb = b.slots.peaks[1];
    EXPECT_EQ(pa.peakXCoarse, pb.peakXCoarse);
    EXPECT_EQ(pa.peakXCoarse, 4);  // the caller's point of the maximum
    EXPECT_EQ(pa.maxPeakX, pb.maxPeakX);
    EXPECT_EQ(pa.baseLine.endX, pb.baseLine.endX);
    const Output& oa = a.slots.outputs[1];
    const Output& ob = b.slots.outputs[1];
    EXPECT_DOUBLE_EQ(oa.peakVoltage, a.ustart + 3 * span / 10);
    EXPECT_EQ(ob.peakVoltage, -oa.peakVoltage);
    EXPECT_EQ(ob.baseStartVoltage, -oa.baseStartVoltage);
    EXPECT_EQ(ob.baseEndVoltage, -oa.baseEndVoltage);
    EXPECT_EQ(ob.baseLinePoints[1].x, -oa.baseLinePoints[1].x);
    EXPECT_EQ(ob.baseLinePoints[1].y, oa.baseLinePoints[1].y);
    EXPECT_EQ(ob.peakY, oa.peakY);
    EXPECT_EQ(ob.peakHeight, oa.peakHeight);
    EXPECT_EQ(ob.peakArea, oa.peakArea);
    EXPECT_EQ(a.slots.smoothed.Values(), y);
    EXPECT_EQ(b.slots.smoothed.Values(), y);
  }
}

// Reversed currents: the driver sees the curve negated, and the smoothed
// curve and output currents come back in the caller's sign (method 5 keeps
// the driver's sign of height, area and derivative difference).
TEST(DoEvalIn, ReversedCurrentsMapBack) {
  std::vector<double> y{0, -1, -3, -7, -4, -2, -1, -0.5, -0.2, -0.1, 0};
  for (int method : {1, 5}) {
    Recorder recorder;
    recorder.produce = MaximumDriver;
    Call call;
    call.method = method;
    call.y = y;
    call.yAxisFlag = 1;
    call.Run(recorder);
    const Output& o = call.slots.outputs[1];
    EXPECT_EQ(o.peakY, -7.0);
    EXPECT_EQ(o.baseLinePoints[0].y, -0.0);
    double sign = method == 5 ? 1 : -1;
    EXPECT_EQ(o.peakHeight, sign * 7.0);
    EXPECT_EQ(o.peakArea, sign * 14.0);
    EXPECT_EQ(o.diffFirstDeriv, sign * -7.0);
    EXPECT_EQ(o.peakVoltage, 0.03);  // the axis is not reversed
    EXPECT_EQ(call.slots.smoothed.Values(), y);
    EXPECT_EQ(call.slots.peaks[1].peakHeight, 7.0);  // the peak keeps the driver's sign
  }
}

// Method 7: the time axis is made ascending, but its outputs are potentials
// of its own grid and come back as the driver made them.
TEST(DoEvalIn, PotentialSweepOutputsKeepTheirPotentials) {
  Recorder recorder;
  recorder.produce = MaximumDriver;
  Call call;
  call.method = 7;
  call.y = {0, 1, 3, 7, 4, 2, 1, 0.5, 0.2, 0.1, 0};
  call.ustart = 1.0;
  call.uend = 0.0;
  call.yAxisFlag = 1;
  call.Run(recorder);
  EXPECT_EQ(recorder.received->ustart, -1.0);
  EXPECT_DOUBLE_EQ(recorder.received->ustep, 0.1);
  EXPECT_DOUBLE_EQ(call.slots.outputs[1].peakVoltage, -1.0 + 3 * 0.1);
}

TEST(DoEvalIn, AbsentInputsThrowTheCountText) {
  Recorder recorder;
  COstrilo eval;
  EvalSlots slots;
  MessageList messages;
  DebugList lines;
  EXPECT_EQ(ThrownText([&] {
              DoEvalIn(1, eval, Curve::Absent(), 0, 1, SubstanceList(), 0, 0, 0, Curve(), slots,
                       messages, lines, recorder.Table());
            }),
            array_text::kCountInvalid);
  EXPECT_EQ(ThrownText([&] {
              DoEvalIn(1, eval, Curve(std::vector<double>(9, 0.0)), 0, 0.1, SubstanceList::Absent(),
                       0, 0, 0, Curve(), slots, messages, lines, recorder.Table());
            }),
            array_text::kCountInvalid);
}

// The standard table reaches the driver of every method, each of which
// evaluates a plain peak without an internal failure.
TEST(DoEvalIn, StandardDriversRunForEveryMethod) {
  const int types[] = {1, 15, 15, 1, 1, 1, 1};
  std::vector<double> y;
  for (int i = 0; i < 200; ++i)
    y.push_back(0.1 * i / 200 + std::exp(-(i - 100.0) * (i - 100.0) / 200));
  for (int method = 1; method <= 7; ++method) {
    COstrilo eval;
    EvalSlots slots;
    MessageList messages;
    DebugList lines;
    Substance s = OfType(types[method - 1]);
    s.Umid = 0.5;
    s.Tol = 0.1;
    s.WMax = 1.0;
    DoEvalIn(method, eval, Curve(y), 0.0, 1.0, SubstanceList{s}, 0, 0, 0, Curve(), slots, messages,
             lines);
    for (const Message& m : messages.Entries()) {
      EXPECT_NE(m.code, kMsgException) << method;
      EXPECT_NE(m.code, kMsgUnknownException) << method;
      EXPECT_NE(m.code, kMsgBaseTypeNotAllowed) << method;
    }
    EXPECT_TRUE(slots.smoothed.IsPresent()) << method;
  }
}

TEST(HandOver, AssignInFreeOut) {
  Curve fallback({1.0, 2.0});
  Curve out = Curve::Absent();
  Curve in({5.0});
  AssignInFreeOut(out, in, fallback);
  EXPECT_EQ(out.Values(), std::vector<double>{5.0});
  EXPECT_FALSE(in.IsPresent());
  Curve out2 = Curve::Absent();
  AssignInFreeOut(out2, in, fallback);  // empty in slot: a copy of the fallback
  EXPECT_EQ(out2.Values(), fallback.Values());
  out2[1] = 9.0;
  EXPECT_EQ(fallback[1], 1.0);
  EXPECT_EQ(ThrownText([&] { AssignInFreeOut(out, in, fallback); }), kOutSlotOccupied);
  EXPECT_EQ(std::string(kOutSlotOccupied),
            "COstrilo::AssginInFreeOut() First argument must be a nullptr");
}

TEST(HandOver, SwapInFreeOutAndFloorQuotients) {
  Curve fallback({1.0});
  Curve target({7.0, 8.0});
  Curve in({3.0});
  SwapInFreeOut(target, in, fallback);
  EXPECT_EQ(target.Values(), std::vector<double>{3.0});
  EXPECT_FALSE(in.IsPresent());
  SwapInFreeOut(target, in, fallback);
  EXPECT_EQ(target.Values(), fallback.Values());
  SwapInFreeOut(target, target, fallback);  // the same object: unchanged
  EXPECT_EQ(target.Values(), fallback.Values());

  EXPECT_EQ(FloorQuotients(Curve({7.0, -7.0, 6.0, 0.0}), 2.0).Values(),
            (std::vector<int>{3, -4, 3, 0}));
  EXPECT_EQ(ThrownText([&] { FloorQuotients(Curve({1.0}), 0.0); }), kNotAnInt);
}

}  // namespace
}  // namespace ostrilo
