#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ostrilo/entry/evaluation.hpp"
#include "ostrilo/smoothing/preprocess.hpp"
#include "ostrilo/smoothing/smooth.hpp"

namespace ostrilo {
namespace {

struct Smoothed {
  SmoothSlots slots;
  MessageList messages;
  DebugList debug;
};

Smoothed RunDoSmooth(int method, const Curve& y, double ustep, const Curve& y2, int preSmooth,
                     int debug = 0) {
  COstrilo eval;
  Smoothed r;
  DoSmoothIn(method, eval, y, ustep, y2, preSmooth, debug, r.slots, r.messages, r.debug);
  return r;
}

TEST(DoSmooth, RefusedStepsAndMethods) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int method;
    double ustep;
    int code;
    std::vector<std::wstring> parameters;
    std::vector<std::wstring> debug;
  };
  const Case cases[] = {
      {1, -0.01, 20007, {}, {}},
      {1, 0.0, 20007, {}, {}},
      {1, nan, 20007, {}, {}},
      {9, -0.01, 20007, {}, {}},  // the step is checked first
      {9, 0.01, 20015, {L"9"}, {L"DoSmooth In: ustep=: 1.000000000000000e-002"}},
      {0, 0.01, 20015, {L"0"}, {L"DoSmooth In: ustep=: 1.000000000000000e-002"}},
      {-4, 0.5, 20015, {L"-4"}, {L"DoSmooth In: ustep=: 5.000000000000000e-001"}},
  };
  Curve y;
  y.PadRight(40, 1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.method) + " " + std::to_string(c.ustep));
    Smoothed r = RunDoSmooth(c.method, y, c.ustep, Curve{}, 2, 1);
    ASSERT_EQ(r.messages.Count(), 1);
    EXPECT_EQ(r.messages.Entries()[0].code, c.code);
    EXPECT_EQ(r.messages.Entries()[0].type, 1);
    EXPECT_EQ(r.messages.Entries()[0].parameters, c.parameters);
    EXPECT_EQ(r.debug.Lines(), c.debug);
    EXPECT_FALSE(r.slots.smoothed.IsPresent());
    EXPECT_FALSE(r.slots.spikes.IsPresent());
  }
}

const int kN = 120;
const int kSpike = 60;
const double kStep = 0.01;
const int kPreSmooth = 3;

Curve Clean() {
  Curve c;
  for (int i = 1; i <= kN; ++i) c.AppendTo(1.0 + 0.5 * std::exp(-(i - 60.0) * (i - 60.0) / 400.0));
  return c;
}
Curve WithSpike() {
  Curve c = Clean();
  c[kSpike] += 0.8;
  return c;
}

// One despiking and smoothing pass of the preprocessing.
Curve Pass(COstrilo& eval, const Curve& in, int preSmooth, int passes, PositionList& spikes) {
  Curve out = Curve::Absent(), derivative = Curve::Absent();
  MessageList messages;
  DebugList debug;
  Preprocess(eval, 0, 1, preSmooth, passes, in, out, derivative, spikes, messages, debug, kStep);
  return out;
}

// What each method does, built from the preprocessing steps.
Curve Expected(int method, const Curve& y) {
  COstrilo eval;
  PositionList spikes = PositionList::Absent();
  Curve out = Curve::Absent();
  MessageList messages;
  DebugList debug;
  switch (method) {
    case 1:
      return Pass(eval, y, kPreSmooth, 1, spikes);
    case 2:
      return Pass(eval, Pass(eval, y, 0, 1, spikes), kPreSmooth, 1, spikes);
    case 3:
      PreprocessCPVS(eval, 0, kPreSmooth, y, Curve{}, out, spikes, messages, debug, kStep);
      return out;
    case 4:
      PreSmooth(kPreSmooth, eval, y, out);
      return out;
    case 5:
      return Pass(eval, Pass(eval, y, kPreSmooth, 1, spikes), kPreSmooth, 2, spikes);
    default:
      return Pass(eval, Pass(eval, y, kPreSmooth, 1, spikes), kPreSmooth, 1, spikes);
  }
}

// Every method despikes (all but 4) and smooths the curve end to end; the
// spike found in the first pass is listed once.
TEST(DoSmooth, EveryMethodEndToEnd) {
  Curve y = WithSpike();
  Curve clean = Clean();
  for (int method = 1; method <= 7; ++method) {
    SCOPED_TRACE(method);
    Smoothed r = RunDoSmooth(method, y, kStep, Curve{}, kPreSmooth);
    EXPECT_EQ(r.messages.Count(), 0);
    ASSERT_TRUE(r.slots.smoothed.IsPresent());
    EXPECT_EQ(r.slots.smoothed.Values(), Expected(method, y).Values());
    if (method == 4) {
      EXPECT_FALSE(r.slots.spikes.IsPresent());
      continue;
    }
    ASSERT_TRUE(r.slots.spikes.IsPresent());
    if (method == 3) {
      // Groups: the spike and its neighbours that the residual marks.
      EXPECT_TRUE(std::find(r.slots.spikes.Values().begin(), r.slots.spikes.Values().end(),
                            kSpike) != r.slots.spikes.Values().end());
    } else {
      EXPECT_EQ(r.slots.spikes.Values(), std::vector<int>{kSpike});
    }
    EXPECT_NEAR(r.slots.smoothed[kSpike], clean[kSpike], 0.01);
  }
}

// The spike lists of the two passes are merged: ascending, each once.
TEST(DoSmooth, MergedSpikeListsOfTwoPasses) {
  // A spike next to one that the first pass removes: the first pass never
  // examines the point after a replaced spike, the second pass finds it.
  Curve y;
  y.PadRight(60, 100.0);
  y[20] = 200.0;
  y[21] = 160.0;
  y[40] = 150.0;
  Smoothed r = RunDoSmooth(2, y, 0.01, Curve{}, 0);
  ASSERT_TRUE(r.slots.spikes.IsPresent());
  const auto& spikes = r.slots.spikes.Values();
  EXPECT_TRUE(std::is_sorted(spikes.begin(), spikes.end()));
  EXPECT_TRUE(std::adjacent_find(spikes.begin(), spikes.end()) == spikes.end());
  EXPECT_TRUE(std::find(spikes.begin(), spikes.end(), 20) != spikes.end());
  EXPECT_TRUE(std::find(spikes.begin(), spikes.end(), 40) != spikes.end());
}

TEST(DoSmooth, MethodFourWithoutPreSmoothingReturnsTheCurve) {
  Curve y = WithSpike();
  Smoothed r = RunDoSmooth(4, y, kStep, Curve{}, 0, 1);
  EXPECT_EQ(r.slots.smoothed.Values(), y.Values());
  EXPECT_FALSE(r.slots.spikes.IsPresent());
  EXPECT_EQ(r.messages.Count(), 0);
  EXPECT_EQ(r.debug.Lines(),
            std::vector<std::wstring>{L"DoSmooth In: ustep=: 1.000000000000000e-002"});
}

// Method 3 splits at y2; its messages stay in the list.
TEST(DoSmooth, MethodThreeUsesTheSecondCurve) {
  Curve flat;
  flat.PadRight(50, 2.0);
  Smoothed r = RunDoSmooth(3, flat, kStep, Curve{0.205}, kPreSmooth, 1);
  ASSERT_EQ(r.messages.Count(), 1);
  EXPECT_EQ(r.messages.Entries()[0].code, 10012);
  ASSERT_EQ(r.slots.smoothed.Count(), 50);
  for (double v : r.slots.smoothed.Values()) EXPECT_NEAR(v, 2.0, 1e-14);
  int pieces = 0;
  for (const std::wstring& line : r.debug.Lines()) pieces += line.rfind(L"piecewise", 0) == 0;
  EXPECT_EQ(pieces, 2);
}

// A curve too short for the filter keeps the messages of both passes and
// comes back despiked but not smoothed.
TEST(DoSmooth, ShortCurveKeepsTheSmoothingMessages) {
  Curve y{1.0, 1.0, 5.0, 1.0, 1.0, 1.0};
  Smoothed r = RunDoSmooth(5, y, 0.002, Curve{}, 0);
  EXPECT_EQ(r.messages.Count(), 3);  // one pass, then two
  for (const Message& m : r.messages.Entries()) EXPECT_EQ(m.code, 20017);
  EXPECT_EQ(r.slots.smoothed.Values(), (std::vector<double>{1.0, 1.0, 1.0, 1.0, 1.0, 1.0}));
  EXPECT_EQ(r.slots.spikes.Values(), std::vector<int>{3});
}

}  // namespace
}  // namespace ostrilo
