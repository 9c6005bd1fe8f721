#include "ostrilo/smoothing/spike_elim_cpvs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace ostrilo {
namespace {

Curve Line(int n, double a, double b) {
  Curve c;
  for (int i = 1; i <= n; ++i) c.AppendTo(a + b * i);
  return c;
}

std::vector<int> Range(int from, int to) {
  std::vector<int> r;
  for (int i = from; i <= to; ++i) r.push_back(i);
  return r;
}

struct Despiked {
  Curve out = Curve::Absent();
  PositionList spikes = PositionList::Absent();
  DebugList debug;
};

Despiked Despike(const Curve& in, int debug = 0) {
  Despiked r;
  SpikeElimCPVS(r.spikes, r.debug, in, debug, r.out);
  return r;
}

// One point raised by 0.5 on a straight line: the residual marks p - 3 ..
// p + 3, trimming leaves p - 2 .. p + 2, and the cubic through p - 4,
// p - 3, p + 3 and p + 4 restores the line, also far along the curve where
// raw cubes of positions would lose most of their digits.
TEST(SpikeElimCPVS, RaisedPointOnALineIsRestored) {
  struct Case {
    int n;
    int p;
  };
  for (Case c : {Case{20, 7}, Case{20, 16}, Case{40, 20}, Case{1200, 1000}, Case{5000, 4990}}) {
    SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.p));
    Curve line = Line(c.n, 2.0, 0.01);
    Curve in = line;
    in[c.p] += 0.5;
    Despiked r = Despike(in);
    EXPECT_EQ(r.spikes.Values(), Range(c.p - 2, c.p + 2));
    for (int i = 1; i <= c.n; ++i) EXPECT_NEAR(r.out[i], line[i], 1e-12) << i;
  }
}

// A group that reaches the end of the piece has no second support point on
// the right: it is filled by the straight line through the support points
// outside it.  A spike two points before the end marks a group that reaches
// point n - 1 (n - 4 .. n - 1): it is removed and the line restored exactly
// through the support points n - 6, n - 5 and n.  A spike on the last point is not
// replaced itself,
// and the group before it follows the least-squares line through its
// support points s - 2, s - 1 and n.
TEST(SpikeElimCPVS, GroupAtTheEndOfThePiece) {
  const int n = 30;
  Curve line = Line(n, 1.0, -0.02);
  {
    Curve in = line;
    in[n - 2] += 0.4;
    Despiked r = Despike(in);
    EXPECT_EQ(r.spikes.Values(), Range(n - 4, n - 1));
    for (int i = 1; i <= n; ++i) EXPECT_NEAR(r.out[i], line[i], 1e-12) << i;
  }
  Curve in = line;
  in[n] += 0.4;
  Despiked r = Despike(in);
  ASSERT_GT(r.spikes.Count(), 0);
  int s = r.spikes[1], e = r.spikes[-1];
  ASSERT_EQ(e, n - 1);
  EXPECT_EQ(r.out[n], in[n]);
  const double t[] = {double(s - 2), double(s - 1), double(n)};
  const double v[] = {in[s - 2], in[s - 1], in[n]};
  double tm = (t[0] + t[1] + t[2]) / 3, vm = (v[0] + v[1] + v[2]) / 3, stv = 0, stt = 0;
  for (int k = 0; k < 3; ++k) {
    stv += (t[k] - tm) * (v[k] - vm);
    stt += (t[k] - tm) * (t[k] - tm);
  }
  for (int k = s; k <= e; ++k) EXPECT_NEAR(r.out[k], vm + stv / stt * (k - tm), 1e-12) << k;
}

// Three raised neighbours mark nine points; trimmed to seven they are
// reported but left as they are, and the tail scan starts after them.
TEST(SpikeElimCPVS, LongGroupIsReportedNotReplaced) {
  const int n = 40, p = 15;
  Curve in = Line(n, 0.0, 0.01);
  for (int k = p; k <= p + 2; ++k) in[k] += 0.5;
  Despiked r = Despike(in);
  EXPECT_EQ(r.spikes.Values(), Range(p - 2, p + 4));
  EXPECT_EQ(r.out.Values(), in.Values());
}

TEST(SpikeElimCPVS, FlatRunsNearTheStart) {
  // Four equal values starting between 3 and 50: nothing is changed, even
  // a clear spike elsewhere.
  Curve four = Line(60, 0.0, 1e-6);
  for (int k = 31; k <= 33; ++k) four[k] = four[30];
  four[45] += 1.0;
  Despiked r4 = Despike(four);
  EXPECT_EQ(r4.out.Values(), four.Values());
  EXPECT_EQ(r4.spikes.Count(), 0);
  // A repeated value on a gentle slope is marked and interpolated.
  Curve two = Line(60, 0.0, 1e-6);
  two[21] = two[20];
  Despiked r2 = Despike(two);
  EXPECT_EQ(r2.spikes.Values(), std::vector<int>{21});
  EXPECT_NEAR(r2.out[21], 21e-6, 1e-15);
  // A flat run that reaches the last point ends the search there.
  Curve end{1.0, 2.0, 3.0, 3.0, 3.0};
  Despiked re = Despike(end);
  EXPECT_EQ(re.out.Count(), 5);
}

// Spikes too small to be marked are found by the tail scan only where the
// curve falls across them.
TEST(SpikeElimCPVS, TailScanOnlyWhereTheCurveFalls) {
  struct Case {
    double slope;
    bool replaced;
  };
  for (Case c : {Case{-1e-5, true}, Case{1e-5, false}}) {
    SCOPED_TRACE(c.slope);
    const int n = 20, p = 12;
    Curve line = Line(n, 2e-3, c.slope);
    Curve in = line;
    in[p] += 4e-4;
    Despiked r = Despike(in, 1);
    EXPECT_EQ(r.spikes.Values(), c.replaced ? std::vector<int>{p} : std::vector<int>{});
    EXPECT_NEAR(r.out[p], c.replaced ? line[p] : in[p], 1e-15);
    EXPECT_EQ(r.debug.Count(), c.replaced ? 1 : 0);
  }
}

TEST(SpikeElimCPVS, ShortPiecesComeBackUnchanged) {
  for (const Curve& in : {Curve{}, Curve{1.0}, Curve{1.0, 5.0, 1.0}}) {
    Despiked r = Despike(in);
    EXPECT_EQ(r.out.Values(), in.Values());
    ASSERT_TRUE(r.spikes.IsPresent());
    EXPECT_EQ(r.spikes.Count(), 0);
  }
}

}  // namespace
}  // namespace ostrilo
