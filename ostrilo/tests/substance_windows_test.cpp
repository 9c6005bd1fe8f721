// Substances as windows in point units, the fused-ion check and the look-up
// by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrilo/peaks/substance_windows.hpp"
#include "ostrilo/tests/thrown_text.hpp"

namespace ostrilo {
namespace {

using testing::ThrownText;

// Only the name, base-line type and fused-ion names are set; every other field keeps its default,
// so the expectations below can compare against zeros such as wb.manualSlope1 == 0.0 and
// wb.startSet == 0.
Substance Named(const std::wstring& name, int type = 1, std::vector<std::wstring> ions = {}) {
  Substance s;
  s.name = name;
  s.baseLineType = type;
  s.fusedIons = std::move(ions);
  return s;
}

// The window list starts absent, so a test can tell whether GetSubSpecs wrote one. The defaults
// give a 101-point curve whose potentials start at -0.5 in steps of 0.01.
struct Windows {
  SubstanceList windows = SubstanceList::Absent();
  MessageList messages;
  DebugList lines;
  void Run(const SubstanceList& subs, int debug = 0, int HWFIL = 4, int n = 101,
           double ustart = -0.5, double ustep = 0.01) {
    // GetSubSpecs takes HWFIL first and ustart and ustep last, unlike Run's parameter order.
    GetSubSpecs(HWFIL, subs, n, debug, windows, messages, lines, ustart, ustep);
  }
};

// A potential U becomes the point (U - ustart) / ustep + 1. Widths are divided by the step and
// slopes multiplied by it. Manual limits are converted only when their Set flag is on, and are
// then clamped to HWFIL .. n - HWFIL.
TEST(GetSubSpecs, PositionsWidthsAndManualLimitsInPoints) {
  const double ustart = -0.5, ustep = 0.01;
  const int n = 101, HWFIL = 4;
  Substance a = Named(L"A");
  a.Umid = ustart;
  a.Tol = 0.05;
  a.WMin = 0.02;
  a.WMax = 0.1;
  a.Ithr = 0.3;
  a.startSet = 1;
  a.manualStart = ustart;  // below the usable range: raised to HWFIL
  a.endSet = 1;
  a.manualEnd = ustart + 200 * ustep;  // beyond it: lowered to n - HWFIL
  a.manualSlope1 = 2.0;
  a.slope1Set = 1;
  a.manualSlope2 = 3.0;  // not set: copied
  Substance b = Named(L"B", 2);
  b.Umid = ustart + 10 * ustep;
  b.endSet = 1;
  b.manualEnd = ustart + 20 * ustep;  // inside: converted only
  b.manualStart = -7.0;               // not set: copied
  b.slope2Set = 1;
  b.manualSlope2 = -4.0;
  b.forceSingleBaseLine = 1;
  Windows w;
  w.Run(SubstanceList{a, b}, 0, HWFIL, n, ustart, ustep);
  ASSERT_TRUE(w.windows.IsPresent());
  ASSERT_EQ(w.windows.Count(), 2);
  const Substance& wa = w.windows[1];
  const Substance& wb = w.windows[2];
  // ustart maps to point 1, and ten steps later to point 11.
  EXPECT_DOUBLE_EQ(wa.Umid, 1.0);
  EXPECT_DOUBLE_EQ(wb.Umid, 11.0);
  // Back to potentials by the inverse rule ustart + (x - 1) * ustep.
  EXPECT_NEAR(ustart + (wb.Umid - 1) * ustep, b.Umid, 1e-15);
  // Each width is divided by the step: 0.05 / 0.01 = 5, 0.02 gives 2 and 0.1 gives 10. The
  // intensity threshold is kept as it is.
  EXPECT_DOUBLE_EQ(wa.Tol, 5.0);
  EXPECT_DOUBLE_EQ(wa.WMin, 2.0);
  EXPECT_DOUBLE_EQ(wa.WMax, 10.0);
  EXPECT_EQ(wa.Ithr, 0.3);
  EXPECT_EQ(wa.manualStart, HWFIL);
  EXPECT_EQ(wa.manualEnd, n - HWFIL);
  // A slope per volt times the step gives a slope per point: 2.0 * 0.01 = 0.02.
  EXPECT_DOUBLE_EQ(wa.manualSlope1, 0.02);
  EXPECT_EQ(wa.manualSlope2, 3.0);
  EXPECT_EQ(wb.manualStart, -7.0);
  // ustart + 20 * ustep lies 20 steps in, at point 21, inside 4 .. 97, so it is not clamped.
  EXPECT_DOUBLE_EQ(wb.manualEnd, 21.0);
  EXPECT_EQ(wb.manualSlope1, 0.0);
  EXPECT_DOUBLE_EQ(wb.manualSlope2, -0.04);
  EXPECT_EQ(wb.baseLineType, 2);
  EXPECT_EQ(wb.forceSingleBaseLine, 1);
  EXPECT_EQ(wb.endSet, 1);
  EXPECT_EQ(wb.startSet, 0);
  EXPECT_EQ(w.messages.Count(), 0);
  EXPECT_EQ(w.lines.Count(), 0);
}

// Ion names match without regard to case. A type mismatch gives message 20003 with no debug line.
// A missing name gives only GetSubsProp's line, with no debug bit set. On any failure the earlier
// list is left in place.
TEST(GetSubSpecs, FusedIonsMustExistWithTheSameBaseLineType) {
  struct Case {
    const char* what;
    SubstanceList subs;
    bool produced;
    int messages;
    std::vector<std::wstring> lines;
  };
  const Case cases[] = {
      {"same type, name in another case",
       {Named(L"Pb", 3, {L"cd"}), Named(L"Cd", 3, {L"PB"})},
       true,
       0,
       {}},
      {"different type", {Named(L"Pb", 1, {L"Cd"}), Named(L"Cd", 2)}, false, 1, {}},
      {"missing ion",
       {Named(L"Pb", 1, {L"Zn"}), Named(L"Cd", 1)},
       false,
       0,
       {L"Error in GetSubsProp. Name='Zn'"}},
      // A later substance is not reached after the first failure.
      {"stops at the first failure",
       {Named(L"Pb", 1, {L"Zn"}), Named(L"Cd", 1, {L"Sn"})},
       false,
       0,
       {L"Error in GetSubsProp. Name='Zn'"}},
  };
  for (const Case& c : cases) {
    Windows w;
    // The list is prefilled so that a failed run can be shown to leave it untouched.
    w.windows = SubstanceList{Named(L"previous")};
    w.Run(c.subs);
    ASSERT_TRUE(w.windows.IsPresent()) << c.what;
    if (c.produced) {
      EXPECT_EQ(w.windows.Count(), c.subs.Count()) << c.what;
    } else {
      ASSERT_EQ(w.windows.Count(), 1) << c.what;
      EXPECT_EQ(w.windows[1].name, L"previous") << c.what;  // untouched
    }
    ASSERT_EQ(w.messages.Count(), c.messages) << c.what;
    if (c.messages > 0) {
      EXPECT_EQ(w.messages.Entries()[0].code, 20003);
      EXPECT_EQ(w.messages.Entries()[0].type, 1);
      EXPECT_TRUE(w.messages.Entries()[0].parameters.empty());
    }
    EXPECT_EQ(w.lines.Lines(), c.lines) << c.what;
  }
}

TEST(GetSubSpecs, DebugLinesUnderItsOwnBit) {
  Substance s = Named(L"Pb");
  s.Umid = 0.1;
  Windows w;
  w.Run(SubstanceList{s}, kDebugGetSubSpecs, 4, 21, 0.0, 0.05);
  const auto& l = w.lines.Lines();
  // The lines are the opening heading, nine lines of the input substance, the ustart line, the
  // closing heading, and nine lines of the converted substance.
  ASSERT_EQ(l.size(), 1u + 9 + 1 + 1 + 9);
  EXPECT_EQ(l[0], L"GetSubSpecs in");
  EXPECT_EQ(l[1], L"Name");
  EXPECT_EQ(l[3], L"Umid = 1.000000000000000e-001");
  EXPECT_EQ(l[10], L"ustart,ustep,len = 0.0, 5.000000000000000e-002, 2.100000000000000e+001");
  EXPECT_EQ(l[11], L"GetSubSpecs out");
  // (0.1 - 0.0) / 0.05 + 1 = 3.
  EXPECT_EQ(l[14], L"Umid = 3.000000000000000");
  // Other bits write nothing.
  Windows quiet;
  // Every bit except kDebugGetSubSpecs is set.
  quiet.Run(SubstanceList{s}, ~kDebugGetSubSpecs);
  EXPECT_EQ(quiet.lines.Count(), 0);
  // No window list and the bit set: the closing heading without a dump.
  Windows failed;
  // Because the list starts absent here and the run fails, no list is produced, yet the closing
  // heading is still written after the error line.
  failed.Run(SubstanceList{Named(L"Pb", 1, {L"Zn"})}, kDebugGetSubSpecs);
  EXPECT_FALSE(failed.windows.IsPresent());
  ASSERT_FALSE(failed.lines.Lines().empty());
  EXPECT_EQ(failed.lines.Lines().back(), L"GetSubSpecs out");
  EXPECT_EQ(failed.lines.Lines()[failed.lines.Count() - 2], L"Error in GetSubsProp. Name='Zn'");
  // An absent substance list.
  Windows absent;
  EXPECT_EQ(ThrownText([&] { absent.Run(SubstanceList::Absent()); }), array_text::kCountInvalid);
}

// The result is the 1-based index of the first match that ignores case, so "PB" finds 1 and not 3.
// Trailing spaces count as part of the name, so "Pb " fails with -1 and one line. An absent list
// throws rather than returning -1.
TEST(GetSubsProp, FirstMatchOrMinusOneWithItsLine) {
  SubstanceList list{Named(L"Pb"), Named(L"Cd"), Named(L"pb")};
  DebugList lines;
  EXPECT_EQ(GetSubsProp(lines, list, L"PB"), 1);
  EXPECT_EQ(GetSubsProp(lines, list, L"cd"), 2);
  EXPECT_EQ(lines.Count(), 0);
  EXPECT_EQ(GetSubsProp(lines, list, L"Pb "), -1);
  EXPECT_EQ(lines.Lines(), std::vector<std::wstring>{L"Error in GetSubsProp. Name='Pb '"});
  EXPECT_EQ(GetSubsProp(lines, SubstanceList(), L"Pb"), -1);
  EXPECT_EQ(ThrownText([&] { GetSubsProp(lines, SubstanceList::Absent(), L"Pb"); }),
            array_text::kCountInvalid);
}

}  // namespace
}  // namespace ostrilo
