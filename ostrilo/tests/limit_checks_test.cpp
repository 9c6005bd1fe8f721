/*
 * Tests the combined limit-point check, which runs the two limit passes over a peak list and
 * writes its result to a separate output list. Each test calls CheckLimitPoints directly. They
 * check that an empty list gives an empty result, and that two overlapping peaks are split at
 * their valley and marked fused while the input list stays as it was. They also check what the
 * debug mask makes it write, and that an absent input list throws before the output is touched.
 */
#include "ostrilo/peaks/limit_checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrilo/tests/limit_check_fixtures.hpp"
#include "ostrilo/tests/synthetic_peaks.hpp"
#include "ostrilo/tests/thrown_text.hpp"

namespace ostrilo {
namespace {

using testing::ExpectSameFeet;
using testing::LimitPeak;
using testing::Synthetic;

constexpr int kHwfil = 3;
// Setting this bit in the debug mask turns on the headings and list dumps; a mask without it
// writes no lines at all.
constexpr int kDebugBit = 64;

// With no peaks there is nothing to dump, so the debug output holds exactly the four headings, in
// pass order.
TEST(CheckLimitPoints, EmptyListWritesTheFourHeadingsOnly) {
  Curve y(std::vector<double>(20, 0.0));
  PeakList out = PeakList::Absent();
  MessageList messages;
  DebugList lines;
  CheckLimitPoints(kHwfil, y, y, PeakList(), SubstanceList(), kDebugBit, out, messages, lines);
  EXPECT_EQ(out.Count(), 0);
  EXPECT_EQ(messages.Count(), 0);
  EXPECT_EQ(lines.Lines(),
            (std::vector<std::wstring>{L"CheckLimitPoints In:", L"CheckLimitPoints1 res=",
                                       L"CheckLimitPoints2 res=", L"CheckLimitPoints Out:"}));
}

// Two overlapping Gaussians with wide guessed feet: the three passes split
// them at the valley, mark them fused and leave the input list as it was.
struct TwoPeaks {
  Synthetic s;
  PeakList in;
  SubstanceList windows{testing::Window(L"A", 40, 5, 0, 100, 0),
                        testing::Window(L"B", 56, 5, 0, 100, 0)};
  TwoPeaks() {
    s.offset = 1;
    s.peaks = {{40, 4, 10}, {56, 4, 10}};
    // Each guessed foot lies 12.4 points from its maximum, so B's front foot at 43.6 lies left of
    // A's rear foot at 52.4 and the feet overlap.
    Result a = LimitPeak(L"A", 40, 27.6, 52.4), b = LimitPeak(L"B", 56, 43.6, 68.4);
    a.peakYCoarse = s.Value(40);
    b.peakYCoarse = s.Value(56);
    in = PeakList{a, b};
  }
  PeakList Run(int debug, MessageList& messages, DebugList& lines) const {
    // The output starts absent so that the test sees the call itself fill it.
    PeakList out = PeakList::Absent();
    CheckLimitPoints(kHwfil, s.Values(100), s.Slopes(100), in, windows, debug, out, messages,
                     lines);
    return out;
  }
};

TEST(CheckLimitPoints, OverlappingPeaksComeOutSplitAndFused) {
  TwoPeaks t;
  // The copy is taken before the run so that the input can be compared with it afterwards.
  PeakList copy(t.in);
  MessageList messages;
  DebugList lines;
  PeakList out = t.Run(~kDebugBit, messages, lines);  // every other bit set
  ExpectSameFeet(t.in, copy);
  ASSERT_EQ(out.Count(), 2);
  EXPECT_EQ(out[1].limitXFrontCoarse, 27.6);
  // The outer feet keep their fractional values, while the inner feet both move to 48, midway
  // between the maxima at 40 and 56; mode -2 marks the split as fused.
  EXPECT_EQ(out[1].limitXRearCoarse, 48);
  EXPECT_EQ(out[2].limitXFrontCoarse, 48);
  EXPECT_EQ(out[2].limitXRearCoarse, 68.4);
  EXPECT_EQ(out[1].limitModeRear, -2);
  EXPECT_EQ(out[2].limitModeFront, -2);
  EXPECT_EQ(messages.Count(), 0);
  EXPECT_EQ(lines.Count(), 0);
}

TEST(CheckLimitPoints, DebugBitDumpsEveryIntermediateList) {
  TwoPeaks t;
  MessageList messages;
  DebugList lines;
  t.Run(kDebugBit, messages, lines);
  std::vector<int> headings;
  for (int i = 0; i < lines.Count(); ++i)
    for (const wchar_t* h : {L"CheckLimitPoints In:", L"CheckLimitPoints1 res=",
                             L"CheckLimitPoints2 res=", L"CheckLimitPoints Out:"})
      if (lines.Lines()[i] == h) headings.push_back(i);
  ASSERT_EQ(headings.size(), 4u);
  EXPECT_EQ(headings[0], 0);
  EXPECT_EQ(lines.Lines()[1], L"Substance name:");  // the dump of the input list
  EXPECT_LT(headings[1], headings[2]);
  // The last heading is followed by 19 dump lines for each of the two peaks.
  EXPECT_EQ(lines.Count() - headings[3], 1 + 2 * 19);  // the dump of two peaks ends it
}

TEST(CheckLimitPoints, AbsentListThrowsTheContainerText) {
  Curve y(std::vector<double>(20, 0.0));
  PeakList out = PeakList::Absent();
  MessageList messages;
  DebugList lines;
  EXPECT_EQ(testing::ThrownText([&] {
              CheckLimitPoints(kHwfil, y, y, PeakList::Absent(), SubstanceList(), 0, out, messages,
                               lines);
            }),
            "COneBasedArray::Count() invalid pointer");
  // The throw comes before anything is written, so the output stays absent.
  EXPECT_FALSE(out.IsPresent());
}

}  // namespace
}  // namespace ostrilo
