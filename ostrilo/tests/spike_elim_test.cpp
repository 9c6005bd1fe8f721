#include "ostrilo/smoothing/spike_elim.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrilo/tests/thrown_text.hpp"

namespace ostrilo {
namespace {

Curve Flat(int n, double level) {
  Curve c;
  c.PadRight(n, level);
  return c;
}

struct Despiked {
  Curve out = Curve::Absent();
  PositionList spikes = PositionList::Absent();
  DebugList debug;
};

Despiked Despike(const Curve& in, int highThreshold, int debug = 0) {
  Despiked r;
  SpikeElim(in, highThreshold, debug, r.spikes, r.debug, r.out);
  return r;
}

// One raised point on a flat curve: replaced by the level when it deviates
// more than the threshold (18 % coarse, 6 % fine, and a tiny offset that
// decides around level 0).
TEST(SpikeElim, SpikeTable) {
  struct Case {
    double level;
    double spike;
    int highThreshold;
    bool replaced;
  };
  const Case cases[] = {
      {100, 25, 1, true},   {100, 10, 1, false},   {100, 10, 0, true},     {100, 5, 0, false},
      {100, 19, 1, true},   {100, 17, 1, false},   {-100, -25, 1, true},   {-100, 25, 1, true},
      {100, -25, 1, true},  {0, 1e-9, 1, true},    {0, 2e-10, 1, false},   {0, 2e-10, 0, true},
      {0, 5e-11, 0, false}, {1e6, 1.9e5, 1, true}, {1e6, 1.7e5, 1, false},
  };
  const int n = 12;
  for (const Case& c : cases) {
    for (int p : {3, 6, n - 2}) {
      SCOPED_TRACE(std::to_string(c.level) + " " + std::to_string(c.spike) + " " +
                   std::to_string(c.highThreshold) + " at " + std::to_string(p));
      Curve in = Flat(n, c.level);
      in[p] += c.spike;
      Despiked r = Despike(in, c.highThreshold);
      ASSERT_EQ(r.out.Count(), n);
      EXPECT_EQ(r.out[p], c.replaced ? c.level : in[p]);
      EXPECT_EQ(r.spikes.Values(), c.replaced ? std::vector<int>{p} : std::vector<int>{});
      for (int i = 1; i <= n; ++i) {
        if (i != p) {
          EXPECT_EQ(r.out[i], in[i]);
        }
      }
    }
  }
}

TEST(SpikeElim, PointsThatAreNeverReplaced) {
  const int n = 10;
  // The first two and the last two points are never candidates.
  for (int p : {1, 2, n - 1, n}) {
    Curve in = Flat(n, 100);
    in[p] = 200;
    Despiked r = Despike(in, 0);
    EXPECT_EQ(r.out.Values(), in.Values()) << p;
    EXPECT_EQ(r.spikes.Count(), 0);
  }
  // Two neighbouring raised points of equal height: the excess does not grow.
  Curve pair = Flat(n, 100);
  pair[5] = pair[6] = 150;
  EXPECT_EQ(Despike(pair, 0).spikes.Count(), 0);
  // After a replacement the next point is not examined as a spike.
  Curve after = Flat(n, 100);
  after[5] = 140;
  after[6] = 120;
  Despiked r = Despike(after, 0);
  EXPECT_EQ(r.spikes.Values(), std::vector<int>{5});
  EXPECT_EQ(r.out[5], 110);
  EXPECT_EQ(r.out[6], 120);
  // A rising line and a zig-zag of constant amplitude have no spikes.
  Curve line, zigzag;
  for (int i = 1; i <= n; ++i) {
    line.AppendTo(3.0 * i);
    zigzag.AppendTo(100 + (i % 2 ? 10 : -10));
  }
  EXPECT_EQ(Despike(line, 0).spikes.Count(), 0);
  EXPECT_EQ(Despike(zigzag, 0).spikes.Count(), 0);
}

TEST(SpikeElim, ShortCurvesAndDebugLines) {
  EXPECT_EQ(testing::ThrownText([] {
              Despike(Curve{1.0, 2.0}, 1);
            }),
            "COneBasedArray::ConvertNegativeIndex() Cannot take positions: index out of range");
  Despiked three = Despike(Curve{1.0, 9.0, 1.0}, 1);
  EXPECT_EQ(three.out.Values(), (std::vector<double>{1.0, 9.0, 1.0}));
  EXPECT_EQ(three.spikes.Count(), 0);

  Curve in = Flat(10, 100);
  in[4] = 150;
  in[8] = 50;
  Despiked loud = Despike(in, 1, 1);
  EXPECT_EQ(loud.spikes.Values(), (std::vector<int>{4, 8}));
  EXPECT_EQ(loud.debug.Lines(),
            (std::vector<std::wstring>{L"SpikeElim: spike at: 4.000000000000000",
                                       L"SpikeElim: spike at: 8.000000000000000"}));
  EXPECT_EQ(Despike(in, 1, 2).debug.Count(), 0);
}

}  // namespace
}  // namespace ostrilo
