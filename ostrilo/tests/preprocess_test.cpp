#include "ostrilo/smoothing/preprocess.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ostrilo/smoothing/smooth.hpp"
#include "ostrilo/smoothing/spike_elim.hpp"
#include "ostrilo/tests/thrown_text.hpp"

namespace ostrilo {
namespace {

using Lines = std::vector<std::wstring>;

Curve Bumpy(int n) {
  Curve c;
  for (int i = 1; i <= n; ++i) c.AppendTo(10.0 + std::sin(0.3 * i) + 0.01 * i);
  return c;
}

struct Preprocessed {
  Curve out = Curve::Absent();
  Curve derivative = Curve::Absent();
  PositionList spikes = PositionList::Absent();
  MessageList messages;
  DebugList debug;
};

Preprocessed RunPreprocess(const Curve& in, int debug, int spikeSwitch, int preSmooth, int passes,
                           double ustep = 0.01) {
  COstrilo eval;
  Preprocessed r;
  Preprocess(eval, debug, spikeSwitch, preSmooth, passes, in, r.out, r.derivative, r.spikes,
             r.messages, r.debug, ustep);
  return r;
}

TEST(Preprocess, NothingAskedGivesACopy) {
  Curve in = Bumpy(30);
  Preprocessed r = RunPreprocess(in, 1, 0, 0, 0);
  EXPECT_EQ(r.out.Values(), in.Values());
  EXPECT_FALSE(r.derivative.IsPresent());
  EXPECT_FALSE(r.spikes.IsPresent());
  EXPECT_EQ(r.debug.Count(), 0);
  EXPECT_EQ(r.messages.Count(), 0);
}

TEST(Preprocess, DebugLinesOfTheSteps) {
  Curve clean = Bumpy(30);
  Preprocessed quiet = RunPreprocess(clean, 1, 1, 0, 0);
  EXPECT_EQ(quiet.debug.Lines(), (Lines{L"Next: SpikeElim", L"Spikes:"}));
  EXPECT_EQ(quiet.spikes.Count(), 0);

  Curve spiky = clean;
  spiky[5] += 5.0;
  Preprocessed loud = RunPreprocess(spiky, 1, 1, 1, 1);
  EXPECT_EQ(loud.debug.Lines(),
            (Lines{L"Next: SpikeElim", L"SpikeElim: spike at: 5.000000000000000", L"Spikes:",
                   L"Spike at: 5.000000000000000", L"Next: PreSmooth", L"Next: Smooth"}));
}

// The steps chain: each works on the previous one's result.
TEST(Preprocess, ChainsSpikeEliminationPreSmoothingAndSmoothing) {
  COstrilo eval;
  Curve in = Bumpy(60);
  in[20] += 4.0;
  DebugList scratch;
  MessageList none;
  PositionList spikes = PositionList::Absent();
  Curve despiked = Curve::Absent(), pre = Curve::Absent(), once = Curve::Absent(),
        twice = Curve::Absent(), d1 = Curve::Absent(), d2 = Curve::Absent();
  SpikeElim(in, 1, 0, spikes, scratch, despiked);
  PreSmooth(3, eval, despiked, pre);
  Smooth(eval, pre, 0, once, d1, none, scratch, 0.004);
  Smooth(eval, once, 0, twice, d2, none, scratch, 0.004);

  Preprocessed one = RunPreprocess(in, 0, 1, 3, 1, 0.004);
  EXPECT_EQ(one.spikes.Values(), std::vector<int>{20});
  EXPECT_EQ(one.out.Values(), once.Values());
  EXPECT_EQ(one.derivative.Values(), d1.Values());
  // preSmooth reads its low 16 bits: 65539 is 3.  Two passes smooth twice.
  Preprocessed two = RunPreprocess(in, 0, 1, 65539, 2, 0.004);
  EXPECT_EQ(two.out.Values(), twice.Values());
  EXPECT_EQ(two.derivative.Values(), d2.Values());
}

// A refused Smooth pass leaves no step result: the next pass starts from
// the input again and the result is the working curve it was given.
TEST(Preprocess, RefusedSmoothPasses) {
  Curve in = Bumpy(10);
  Preprocessed r = RunPreprocess(in, 0, 0, 0, 2, 0.002);
  EXPECT_EQ(r.out.Values(), in.Values());
  EXPECT_FALSE(r.derivative.IsPresent());
  ASSERT_EQ(r.messages.Count(), 2);
  EXPECT_EQ(r.messages.Entries()[0].code, 20017);
  EXPECT_EQ(r.messages.Entries()[1].code, 20017);
}

TEST(Preprocess, OccupiedResultSlotIsAnError) {
  COstrilo eval;
  Curve out = Bumpy(5), derivative = Curve::Absent();
  PositionList spikes = PositionList::Absent();
  MessageList messages;
  DebugList debug;
  EXPECT_EQ(testing::ThrownText([&] {
              Preprocess(eval, 0, 0, 0, 0, Bumpy(20), out, derivative, spikes, messages, debug,
                         0.01);
            }),
            "COstrilo::AssginInFreeOut() First argument must be a nullptr");
}

// Two sweeps of 100 points: a peak in each, on a level of 0.2.  The second
// sweep's rise (points 100 .. 149) lies between the pieces.
const int kN = 200;
double CleanSweeps(int i) {
  double centre = i <= 100 ? 50 : 150;
  return 0.2 + std::exp(-(i - centre) * (i - centre) / 288.0);
}

struct Cpvs {
  Curve out = Curve::Absent();
  PositionList spikes = PositionList::Absent();
  MessageList messages;
  DebugList debug;
};

Cpvs RunCpvs(const Curve& in, const Curve& y2, int preSmooth, int debug = 1) {
  COstrilo eval;
  Cpvs r;
  PreprocessCPVS(eval, debug, preSmooth, in, y2, r.out, r.spikes, r.messages, r.debug, 0.01);
  return r;
}

// The pieces that the split produced, from the debug lines.
Lines PieceLines(const DebugList& debug) {
  Lines pieces;
  for (const std::wstring& line : debug.Lines())
    if (line.rfind(L"piecewise", 0) == 0) pieces.push_back(line);
  return pieces;
}
std::wstring Piece(int start, int end) {
  return FormatDebugLine(L"piecewise SpikeElim between positions: (start,end) = (%s,%s)",
                         {double(start), double(end)});
}

TEST(PreprocessCPVS, TwoSweepsWithOneSpikeEach) {
  Curve clean, in;
  for (int i = 1; i <= kN; ++i) clean.AppendTo(CleanSweeps(i));
  in = clean;
  in[30] += 0.3;
  in[175] += 0.3;
  Cpvs r = RunCpvs(in, Curve{1.005}, 2);
  EXPECT_EQ(PieceLines(r.debug), (Lines{Piece(1, 99), Piece(150, kN)}));
  ASSERT_TRUE(r.spikes.IsPresent());
  std::vector<int> expected;
  for (int k = 28; k <= 32; ++k) expected.push_back(k);
  for (int k = 173; k <= 177; ++k) expected.push_back(k);
  EXPECT_EQ(r.spikes.Values(), expected);
  // The spikes are gone; the pre-smoothing keeps the smooth peaks.
  for (int i : {1, 2, 30, 50, 99, 150, 175, 199, 200}) EXPECT_NEAR(r.out[i], clean[i], 2e-3) << i;
  // Between the pieces nothing is touched, nor is the first point of a piece.
  for (int i = 100; i <= 150; ++i) EXPECT_EQ(r.out[i], in[i]) << i;
  EXPECT_EQ(r.messages.Count(), 0);
}

// Boundaries that are no positions on the curve are ignored, and so is a
// boundary below the one before it.
TEST(PreprocessCPVS, BoundaryTable) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Curve y2;
    Lines pieces;
  };
  const Case cases[] = {
      {Curve{}, {Piece(1, kN)}},
      {Curve{nan}, {Piece(1, kN)}},
      {Curve{inf}, {Piece(1, kN)}},
      {Curve{-inf}, {Piece(1, kN)}},
      {Curve{-1.0}, {Piece(1, kN)}},
      {Curve{0.0}, {Piece(1, kN)}},
      {Curve{0.005}, {Piece(1, kN)}},
      {Curve{1e9}, {Piece(1, kN)}},
      {Curve{2.105}, {Piece(1, kN)}},
      // A first boundary at position 10 or less is dropped.
      {Curve{0.085}, {Piece(1, kN)}},
      {Curve{nan, 1.005}, {Piece(1, 99), Piece(150, kN)}},
      {Curve{1.005, -3.0}, {Piece(1, 99), Piece(150, kN)}},
      // An interval of 2 points: the boundary ends one piece and starts the next.
      {Curve{1.005, 1.025}, {Piece(1, 100), Piece(100, 100), Piece(150, kN)}},
      // Out of order: the boundary at 100, below the one at 180, is skipped.
      {Curve{1.805, 1.005}, {Piece(1, 179), Piece(180, kN)}},
  };
  Curve in;
  for (int i = 1; i <= kN; ++i) in.AppendTo(CleanSweeps(i));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y2.Count() ? std::to_string(c.y2[1]) : std::string("empty"));
    Cpvs r;
    EXPECT_EQ(testing::ThrownText([&] { r = RunCpvs(in, c.y2, 3); }), "");
    EXPECT_EQ(PieceLines(r.debug), c.pieces);
    EXPECT_EQ(r.out.Count(), kN);
  }
}

TEST(PreprocessCPVS, NoPreSmoothingAndFlatCurves) {
  Curve in;
  for (int i = 1; i <= kN; ++i) in.AppendTo(CleanSweeps(i));
  in[30] += 0.3;
  Cpvs off = RunCpvs(in, Curve{1.005}, 0);
  EXPECT_EQ(off.out.Values(), in.Values());
  EXPECT_FALSE(off.spikes.IsPresent());
  EXPECT_EQ(off.debug.Count(), 0);
  EXPECT_EQ(off.messages.Count(), 0);

  Curve flat;
  flat.PadRight(50, 3.0);
  for (int preSmooth : {0, 2}) {
    Cpvs r = RunCpvs(flat, Curve{}, preSmooth);
    ASSERT_EQ(r.messages.Count(), 1);
    EXPECT_EQ(r.messages.Entries()[0].code, 10012);
    EXPECT_EQ(r.messages.Entries()[0].type, 0);
  }
  Cpvs empty = RunCpvs(Curve{}, Curve{}, 2);
  EXPECT_EQ(empty.out.Count(), 0);
}

}  // namespace
}  // namespace ostrilo
