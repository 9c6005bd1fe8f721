#include "ostrilo/methods/do_cp.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "ostrilo/tests/thrown_text.hpp"

namespace ostrilo {
namespace {

using testing::ThrownText;

// DoCP through the drivers' calling form; it reads only the curve and fills
// only the smoothed slot and the debug lines.
void RunDoCP(const Curve& y, int preSmooth, COstrilo& eval, int debug, Curve& smoothed,
             DebugList& lines) {
  PeakList peaks = PeakList::Absent();
  OutputList outputs = OutputList::Absent();
  PositionList spikes = PositionList::Absent();
  MessageList messages;
  DoCP({kDoCP, eval, y, Curve(), SubstanceList(), preSmooth, debug, 0.0, 1.0, peaks, outputs,
        smoothed, spikes, messages, lines});
}

// A cubic, which the plain Savitzky-Golay sets reproduce exactly (sets 2 to
// 6 serve every half width up to 6, also in the shrinking end windows; the
// stored corrections of later sets are not exact).
Curve Cubic(int n) {
  Curve c;
  for (int i = 1; i <= n; ++i) {
    double x = i - 0.5 * n;
    c.AppendTo(3.0 + 0.25 * x - 0.02 * x * x + 0.001 * x * x * x);
  }
  return c;
}

// A curve whose values every smoothing changes.
Curve Jagged(int n) {
  Curve c;
  for (int i = 1; i <= n; ++i) c.AppendTo((i % 2 == 0 ? 1.0 : -1.0) + 0.1 * i);
  return c;
}

// Cubic data come back unchanged, also with the half width carried in the
// low 16 bits only.
TEST(DoCP, ReturnsCubicDataUnchangedThroughThePlainSets) {
  COstrilo eval;
  Curve in = Cubic(101);
  for (int preSmooth : {2, 3, 5, 6, 65538}) {
    SCOPED_TRACE(preSmooth);
    Curve out = Curve::Absent();
    DebugList lines;
    RunDoCP(in, preSmooth, eval, 1, out, lines);
    ASSERT_EQ(out.Count(), in.Count());
    for (int i = 1; i <= in.Count(); ++i) EXPECT_NEAR(out[i], in[i], 1e-9) << i;
    ASSERT_EQ(lines.Count(), 1);
    EXPECT_EQ(lines.Lines()[0], L"Next: PreSmooth");
  }
}

// preSmooth 0 or a negative low half: an exact copy and no debug line; a
// positive level smooths a jagged curve.
TEST(DoCP, SmoothsOnlyWhenAskedFor) {
  COstrilo eval;
  Curve in = Jagged(40);
  for (int preSmooth : {0, -3, 65535}) {
    Curve out = Curve::Absent();
    DebugList lines;
    RunDoCP(in, preSmooth, eval, 1, out, lines);
    EXPECT_EQ(out.Values(), in.Values()) << preSmooth;
    EXPECT_EQ(lines.Count(), 0);
  }
  Curve out = Curve::Absent();
  DebugList lines;
  RunDoCP(in, 3, eval, 0, out, lines);
  EXPECT_EQ(lines.Count(), 0);
  EXPECT_LT(std::fabs(out[20] - 0.1 * 20), 0.5);  // the zig-zag of 1 is damped
  EXPECT_EQ(in[20], 1.0 + 2.0);                   // the input stays
}

TEST(DoCP, AnOccupiedSlotThrows) {
  COstrilo eval;
  Curve out{1.0};
  DebugList lines;
  EXPECT_EQ(ThrownText([&] { RunDoCP(Cubic(10), 0, eval, 0, out, lines); }),
            "COstrilo::AssginInFreeOut() First argument must be a nullptr");
}

}  // namespace
}  // namespace ostrilo
