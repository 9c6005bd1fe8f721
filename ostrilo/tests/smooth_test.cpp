#include "ostrilo/smoothing/smooth.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ostrilo/core/coefficient_tables.hpp"
#include "ostrilo/tests/thrown_text.hpp"

namespace ostrilo {
namespace {

using Weights = std::vector<double>;
using Operation = std::function<Curve(const Curve&)>;

Curve Line(int n, double a, double b) {
  Curve c;
  for (int i = 1; i <= n; ++i) c.AppendTo(a + b * i);
  return c;
}

// The weights with which output position p of a linear operation reads the
// input points 1 .. n, found by feeding it unit impulses.
Weights Response(const Operation& op, int n, int p) {
  Weights w(n + 1, 0.0);
  for (int j = 1; j <= n; ++j) {
    Curve impulse;
    impulse.PadRight(n, 0.0);
    impulse[j] = 1.0;
    w[j] = op(impulse)[p];
  }
  return w;
}

// The full kernels of the pair with `taps` taps, built from the stored
// halves (outermost first): index 0 .. 2b.
Weights SmoothingKernel(int taps) {
  const FilterPairHalves& pair = FilterPairWithTaps(taps);
  int b = pair.halfWidth;
  Weights k(2 * b + 1);
  for (int i = 0; i <= 2 * b; ++i) k[i] = pair.smoothingHalf[std::min(i, 2 * b - i)];
  return k;
}
Weights DerivativeKernel(int taps) {
  const FilterPairHalves& pair = FilterPairWithTaps(taps);
  int b = pair.halfWidth;
  Weights k(2 * b + 1, 0.0);
  for (int i = 0; i < b; ++i) {
    k[i] = pair.derivativeHalf[i];
    k[2 * b - i] = -pair.derivativeHalf[i];
  }
  return k;
}

// Expected response: `kernel` centred on input point c (kernel empty: the
// input value at c itself).
Weights Centred(const Weights& kernel, int n, int c) {
  Weights w(n + 1, 0.0);
  if (kernel.empty()) {
    w[c] = 1.0;
    return w;
  }
  int b = static_cast<int>(kernel.size()) / 2;
  for (int i = 0; i < static_cast<int>(kernel.size()); ++i) w[c - b + i] = kernel[i];
  return w;
}
// The same filter at the end of the curve: centred on n + 1 - c, read in
// the same direction (an odd kernel is not reflected).
Weights Mirrored(const Weights& kernel, int n, int c) { return Centred(kernel, n, n + 1 - c); }

struct Source {
  int taps;    // 0: the input value
  int centre;  // input point the window is centred on
};

// The layout of the smoothed curve at the start, by step.
struct LayoutCase {
  double ustep;
  std::vector<Source> start;  // positions 1, 2, ... before the main filter
  int mainTaps;
  int hwfil;
};

const LayoutCase kLayouts[] = {
    {0.002,
     {{0, 1},
      {0, 2},
      {0, 3},
      {0, 4},
      {7, 4},
      {9, 5},
      {11, 6},
      {15, 8},
      {15, 9},
      {15, 10},
      {15, 11},
      {15, 12}},
     25,
     5},
    // Exactly 0.0035 is not below the limit: the 15-tap row.
    {0.0035, {{0, 1}, {0, 2}, {0, 3}, {5, 3}, {7, 4}, {9, 5}, {11, 6}}, 15, 4},
    {0.005, {{0, 1}, {0, 2}, {0, 3}, {5, 3}, {7, 4}, {9, 5}, {11, 6}}, 15, 4},
    {0.006, {{0, 1}, {0, 2}, {5, 3}, {7, 4}, {9, 5}}, 11, 3},
    {0.008, {{0, 1}, {0, 2}, {5, 3}, {7, 4}}, 9, 3},
    {0.01, {{0, 1}, {0, 2}, {5, 3}}, 7, 3},
    {0.5, {{0, 1}, {0, 2}, {5, 3}}, 7, 3},
};

// Which kernel and centre produced every position of the smoothed curve and
// of the derivative curve, including the one-point inward shift of the
// single end values at the smallest steps.
TEST(Smooth, ImpulseLayoutByStep) {
  const int n = 40;
  COstrilo eval;
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE("ustep " + std::to_string(c.ustep));
    auto run = [&](bool wantDerivative) {
      return [&, wantDerivative](const Curve& in) {
        Curve s = Curve::Absent(), d = Curve::Absent();
        MessageList messages;
        DebugList debug;
        Smooth(eval, in, 0, s, d, messages, debug, c.ustep);
        EXPECT_EQ(messages.Count(), 0);
        return wantDerivative ? d : s;
      };
    };
    Operation smooth = run(false), derive = run(true);
    int lead = static_cast<int>(c.start.size());
    for (int p = 1; p <= n; ++p) {
      SCOPED_TRACE("position " + std::to_string(p));
      // Position p of the start layout, its mirror at the end, or the main
      // filter centred on p.
      Source src{c.mainTaps, p};
      bool mirrored = false;
      if (p <= lead) src = c.start[p - 1];
      if (n + 1 - p <= lead) {
        src = c.start[n - p];
        mirrored = true;
      }
      auto expected = [&](const Weights& kernel) {
        return mirrored ? Mirrored(kernel, n, src.centre) : Centred(kernel, n, src.centre);
      };
      EXPECT_EQ(Response(smooth, n, p), expected(src.taps ? SmoothingKernel(src.taps) : Weights{}));
      // Where the smoothed curve keeps input values, the derivative repeats
      // the nearest computed value (the one of position HWFIL or its mirror).
      Source d = src.taps ? src : c.start[c.hwfil - 1];
      Weights dk = DerivativeKernel(d.taps);
      Weights want = mirrored ? Mirrored(dk, n, d.centre) : Centred(dk, n, d.centre);
      EXPECT_EQ(Response(derive, n, p), want);
    }
    EXPECT_EQ(eval.HWFIL, c.hwfil);
  }
}

// A straight line passes every smoothing kernel unchanged; its derivative is
// the slope times the gain of the derivative kernel.
TEST(Smooth, StraightLineUnchangedAndDerivativeGain) {
  COstrilo eval;
  const int n = 60;
  const double slope = 0.25;
  Curve line = Line(n, 3.0, slope);
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE("ustep " + std::to_string(c.ustep));
    Curve s = Curve::Absent(), d = Curve::Absent();
    MessageList messages;
    DebugList debug;
    Smooth(eval, line, 0, s, d, messages, debug, c.ustep);
    ASSERT_EQ(s.Count(), n);
    ASSERT_EQ(d.Count(), n);
    // Every position whose window is centred on it; at the smallest steps
    // the single end values sit one position inward of their centre.
    int lead = static_cast<int>(c.start.size());
    for (int i = 1; i <= n; ++i) {
      int fromEnd = std::min(i, n + 1 - i);
      if (fromEnd <= lead && c.start[fromEnd - 1].centre != fromEnd) continue;
      EXPECT_NEAR(s[i], line[i], 1e-13) << i;
    }
    Weights k = DerivativeKernel(c.mainTaps);
    double gain = 0.0;
    int b = static_cast<int>(k.size()) / 2;
    for (int i = 0; i < static_cast<int>(k.size()); ++i) gain += (i - b) * k[i];
    for (int i = c.hwfil + b; i <= n + 1 - c.hwfil - b; ++i) EXPECT_NEAR(d[i], slope * gain, 1e-13);
  }
  // The 7-tap pair's gain is about 1.08.
  Weights k7 = DerivativeKernel(7);
  double gain7 = 0.0;
  for (int i = 0; i < 7; ++i) gain7 += (i - 3) * k7[i];
  EXPECT_NEAR(gain7, 1.08, 0.01);
}

TEST(Smooth, TooShortForTheMainFilter) {
  struct Case {
    double ustep;
    int n;
    bool refused;
    int hwfil;
  };
  const Case cases[] = {{0.002, 24, true, 12}, {0.002, 25, false, 5}, {0.01, 6, true, 3},
                        {0.01, 7, false, 3},   {0.004, 14, true, 7},  {0.004, 15, false, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ustep) + " " + std::to_string(c.n));
    COstrilo eval;
    Curve s = Curve::Absent(), d = Curve::Absent();
    MessageList messages;
    DebugList debug;
    Smooth(eval, Line(c.n, 1.0, 1.0), 0, s, d, messages, debug, c.ustep);
    EXPECT_EQ(eval.HWFIL, c.hwfil);
    EXPECT_EQ(s.IsPresent(), !c.refused);
    EXPECT_EQ(d.IsPresent(), !c.refused);
    ASSERT_EQ(messages.Count(), c.refused ? 1 : 0);
    if (c.refused) {
      EXPECT_EQ(messages.Entries()[0].code, 20017);
      EXPECT_EQ(messages.Entries()[0].type, 1);
      EXPECT_TRUE(messages.Entries()[0].parameters.empty());
    }
  }
}

TEST(Smooth, DebugLines) {
  COstrilo eval;
  Curve s = Curve::Absent(), d = Curve::Absent();
  MessageList messages;
  DebugList debug;
  Smooth(eval, Line(20, 0.0, 1.0), 2, s, d, messages, debug, 0.006);
  const std::vector<std::wstring> expected = {
      L"Smooth In: Len(dat),ustep=2.000000000000000e+001, 6.000000000000000e-003",
      L"Smooth: Len(ds0),HWFIL=1.000000000000000e+001, 5.000000000000000",
      L"Smooth: Len(ds0),HWFIL=1.200000000000000e+001, 4.000000000000000",
      L"Smooth: Len(ds0),HWFIL=1.400000000000000e+001, 3.000000000000000",
      L"Smooth: Len(ds0),HWFIL=1.600000000000000e+001, 2.000000000000000",
      L"Smooth Out: Len(ds0),HWFIL=2.000000000000000e+001, 3.000000000000000",
  };
  EXPECT_EQ(debug.Lines(), expected);
  DebugList quiet;
  Smooth(eval, Line(20, 0.0, 1.0), 1, s, d, messages, quiet, 0.006);
  EXPECT_EQ(quiet.Count(), 0);
}

// Positions p of a pre-smoothing and the Savitzky-Golay set used there
// (0: the input value), centred on p.
using SetAt = std::function<int(int p, int n, int d)>;

int PreSmoothSet(int p, int n, int d) {
  if (p <= 2 || p >= n - 1) return 0;
  if (p <= d) return p - 1;
  if (p > n - d) return n - p;
  return d;
}
int PreSmoothCPVSSet(int p, int n, int d) {
  if (p <= 2 || p >= n - 1) return 0;
  if (p <= 2 * d + 1) return (p - 1) / 2;
  if (p > n - d) return n - p;
  return d;
}

void ExpectSetLayout(const Operation& op, const SetAt& setAt, int n, int d) {
  for (int p = 1; p <= n; ++p) {
    int k = setAt(p, n, d);
    Weights expected = Centred(k ? SmoothingSetWeights(k) : Weights{}, n, p);
    Weights got = Response(op, n, p);
    for (int j = 1; j <= n; ++j) EXPECT_NEAR(got[j], expected[j], 1e-16) << p << " " << j;
  }
}

TEST(PreSmooth, WindowLayout) {
  COstrilo eval;
  struct Case {
    int d;
    int n;
  };
  for (Case c : {Case{2, 5}, Case{3, 12}, Case{5, 16}, Case{9, 30}}) {
    SCOPED_TRACE(c.d);
    ExpectSetLayout(
        [&](const Curve& in) {
          Curve out = Curve::Absent();
          PreSmooth(c.d, eval, in, out);
          return out;
        },
        PreSmoothSet, c.n, c.d);
  }
  for (Case c : {Case{2, 7}, Case{3, 10}, Case{4, 20}}) {
    SCOPED_TRACE(c.d);
    ExpectSetLayout(
        [&](const Curve& in) {
          Curve out = Curve::Absent();
          PreSmoothCPVS(c.d, eval, in, out);
          return out;
        },
        PreSmoothCPVSSet, c.n, c.d);
  }
}

// d = 2 on five points: only the centre changes, to the five-point
// Savitzky-Golay value.
TEST(PreSmooth, FivePointsCentreOnly) {
  COstrilo eval;
  Curve in{1.0, 4.0, 2.0, 8.0, 5.0};
  Curve out = Curve::Absent();
  PreSmooth(2, eval, in, out);
  EXPECT_EQ(out[1], 1.0);
  EXPECT_EQ(out[2], 4.0);
  EXPECT_EQ(out[4], 8.0);
  EXPECT_EQ(out[5], 5.0);
  EXPECT_NEAR(out[3], (-3 * 1.0 + 12 * 4.0 + 17 * 2.0 + 12 * 8.0 - 3 * 5.0) / 35, 1e-15);
}

TEST(PreSmooth, CopiesForUnusableHalfWidths) {
  COstrilo eval;
  struct Case {
    int d;
    int n;
  };
  // 41: beyond the sets; 40 on 80 points: 81 needed; 1 and below: none;
  // 65535 reads as -1.
  for (Case c : {Case{41, 200}, Case{40, 80}, Case{1, 20}, Case{0, 20}, Case{-3, 20},
                 Case{65535, 20}, Case{5, 10}}) {
    SCOPED_TRACE(c.d);
    Curve in;
    for (int i = 1; i <= c.n; ++i) in.AppendTo(std::sin(i));
    Curve a = Curve::Absent(), b = Curve::Absent();
    PreSmooth(c.d, eval, in, a);
    PreSmoothCPVS(c.d, eval, in, b);
    EXPECT_EQ(a.Values(), in.Values());
    EXPECT_EQ(b.Values(), in.Values());
  }
  // 65538 reads as 2.
  Curve in{1.0, 4.0, 2.0, 8.0, 5.0};
  Curve a = Curve::Absent(), b = Curve::Absent();
  PreSmooth(65538, eval, in, a);
  PreSmooth(2, eval, in, b);
  EXPECT_EQ(a.Values(), b.Values());
  EXPECT_NE(a[3], in[3]);
}

// Sets 1 to 6 keep a straight line to 1e-13 (the corrected sets from 7 on
// sum to 1 only within a few 1e-6); the unmodified quadratic sets keep a
// parabola wherever they are used.
TEST(PreSmooth, PolynomialsPassUnchanged) {
  COstrilo eval;
  const int n = 100;
  Curve line = Line(n, -2.0, 0.75);
  for (int d = 2; d <= 6; ++d) {
    Curve a = Curve::Absent(), b = Curve::Absent();
    PreSmooth(d, eval, line, a);
    PreSmoothCPVS(d, eval, line, b);
    for (int i = 1; i <= n; ++i) {
      EXPECT_NEAR(a[i], line[i], 1e-13) << d << " " << i;
      EXPECT_NEAR(b[i], line[i], 1e-13) << d << " " << i;
    }
  }
  Curve parabola;
  for (int i = 1; i <= n; ++i) parabola.AppendTo(0.5 + 0.1 * i - 0.02 * i * i);
  auto unmodified = [](int k) {
    for (int m : {7, 9, 10, 12, 13, 14, 15})
      if (k == m) return false;
    return true;
  };
  for (int d : {2, 3, 4, 5, 6, 8, 11, 16, 25, 40}) {
    bool cpvs = 3 * d + 1 <= n;  // the growing windows need 3d + 1 points
    Curve a = Curve::Absent(), b = Curve::Absent();
    PreSmooth(d, eval, parabola, a);
    if (cpvs) PreSmoothCPVS(d, eval, parabola, b);
    for (int p = 1; p <= n; ++p) {
      double tolerance = 1e-12 * (1.0 + std::fabs(parabola[p]));
      if (unmodified(PreSmoothSet(p, n, d))) {
        EXPECT_NEAR(a[p], parabola[p], tolerance) << d << " " << p;
      }
      if (cpvs && unmodified(PreSmoothCPVSSet(p, n, d))) {
        EXPECT_NEAR(b[p], parabola[p], tolerance) << d << " " << p;
      }
    }
  }
}

// Its callers guarantee 3d + 1 points; with fewer the first windows reach
// beyond the curve and the container reports it.
TEST(PreSmooth, CpvsBelowItsMinimumThrowsTheIndexText) {
  COstrilo eval;
  Curve out = Curve::Absent();
  EXPECT_NE(testing::ThrownText([&] { PreSmoothCPVS(3, eval, Line(9, 0, 1), out); }), "");
  EXPECT_EQ(testing::ThrownText([&] { PreSmoothCPVS(3, eval, Line(10, 0, 1), out); }), "");
}

}  // namespace
}  // namespace ostrilo
