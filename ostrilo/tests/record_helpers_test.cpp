// Record copies, base lines from coordinate lists, the fused-ion test, the
// base-line comparison and the small helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ostrilo/core/record_helpers.hpp"
#include "ostrilo/tests/thrown_text.hpp"

namespace ostrilo {
namespace {

using testing::ThrownText;

// Builds a Substance with only its name and fused ions set, so every other field keeps its default
// and the tests below depend only on these two.
Substance Named(const std::wstring& name, std::vector<std::wstring> ions = {}) {
  Substance s;
  s.name = name;
  s.fusedIons = std::move(ions);
  return s;
}

// Each copy is checked after the source is changed, so a copy that shared strings or point storage
// with the source would show the changed values here.
TEST(RecordCopies, ShareNothingWithTheSource) {
  Result r;
  r.substanceName = L"Pb";
  r.baseLine.points = {{1, 2}, {3, 4}};
  r.peakArea = 2.5;
  Result rc;
  CopyResult(rc, r);
  // If rc shared storage with r, its name would read "Xb" and its first x would be 9.
  r.substanceName[0] = L'X';
  r.baseLine.points[0].x = 9;
  EXPECT_EQ(rc.substanceName, L"Pb");
  EXPECT_EQ(rc.baseLine.points[0].x, 1);
  EXPECT_EQ(rc.peakArea, 2.5);

  Output o;
  o.substanceName = L"Cd";
  o.baseLinePoints = {{0.1, 0.2}};
  Output oc;
  CopyOutput(oc, o);
  o.baseLinePoints.clear();
  ASSERT_EQ(oc.baseLinePoints.size(), 1u);
  EXPECT_EQ(oc.substanceName, L"Cd");

  // Lists index from one: list[1] is Pb with the fused ion Cd, and copy[2] below is Cd.
  SubstanceList list{Named(L"Pb", {L"Cd"}), Named(L"Cd")};
  list[1].startSet = 1;
  // The target starts absent, so this part also shows that CopySubstanceList makes it present and
  // fills it.
  SubstanceList copy = SubstanceList::Absent();
  CopySubstanceList(list, copy);
  list[1].fusedIons[0] = L"Zn";
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy[1].fusedIons[0], L"Cd");
  EXPECT_EQ(copy[1].startSet, 1);
  Substance sc;
  CopySubstance(sc, copy[2]);
  EXPECT_EQ(sc.name, L"Cd");

  // Copying an absent list gives a present, empty list rather than an absent one or an exception.
  SubstanceList fromAbsent = SubstanceList::Absent();
  CopySubstanceList(SubstanceList::Absent(), fromAbsent);
  EXPECT_TRUE(fromAbsent.IsPresent());
  EXPECT_EQ(fromAbsent.Count(), 0);
}

// The list is read as x, y pairs: {1, 10, 5, 20} gives the points (1, 10) and (5, 20), startX 1
// (the first x) and endX 5 (the last paired x).
TEST(BaseLineFromList, PairsAndLimits) {
  struct Case {
    std::vector<double> list;
    double startX, endX;
    std::vector<TFunctionPoint> points;
  };
  const Case cases[] = {
      {{1, 10, 5, 20}, 1, 5, {{1, 10}, {5, 20}}},
      {{2, 7}, 2, 2, {{2, 7}}},
      {{1, 10, 3, 12, 6, 14}, 1, 6, {{1, 10}, {3, 12}, {6, 14}}},
      // Odd counts: the unpaired trailing value is ignored, endX stays an x.
      {{1, 10, 5}, 1, 1, {{1, 10}}},
      {{1, 10, 5, 20, 8}, 1, 5, {{1, 10}, {5, 20}}},
  };
  for (const Case& c : cases) {
    BaseLine line;
    // Four stale points are put in first, so the size check proves that the old points are
    // replaced rather than appended to.
    line.points = {{99, 99}, {98, 98}, {97, 97}, {96, 96}};
    BaseLineFromList(line, Curve(c.list));
    EXPECT_EQ(line.startX, c.startX);
    EXPECT_EQ(line.endX, c.endX);
    ASSERT_EQ(line.points.size(), c.points.size());
    for (size_t k = 0; k < c.points.size(); ++k) {
      EXPECT_EQ(line.points[k].x, c.points[k].x);
      EXPECT_EQ(line.points[k].y, c.points[k].y);
    }
  }
  BaseLine line;
  // The error texts are pinned for each of the three inputs that have no pair: an empty curve, a
  // single value and an absent curve.
  EXPECT_EQ(ThrownText([&] { BaseLineFromList(line, Curve()); }), array_text::kOutOfRange);
  EXPECT_EQ(ThrownText([&] { BaseLineFromList(line, Curve({4.0})); }), array_text::kNotOneBased);
  EXPECT_EQ(ThrownText([&] { BaseLineFromList(line, Curve::Absent()); }),
            array_text::kCountInvalid);
}

// Both the substance name and the ion are matched without regard to case: "pb" finds Pb and "Zn"
// finds "zn".
TEST(IsFusedIon, NamesIgnoringCaseAndMissingSubstances) {
  // The last record lists Cu: a missing substance must not read it.
  SubstanceList list{Named(L"Pb", {L"Cd", L"zn"}), Named(L"Cd"), Named(L"Bi", {L"Cu"})};
  DebugList lines;
  EXPECT_TRUE(IsFusedIon(lines, list, L"pb", L"Zn"));
  EXPECT_TRUE(IsFusedIon(lines, list, L"Pb", L"CD"));
  // Pb lists only Cd and zn, and Cd lists no ions, so neither call finds a match.
  EXPECT_FALSE(IsFusedIon(lines, list, L"Pb", L"Cu"));
  EXPECT_FALSE(IsFusedIon(lines, list, L"Cd", L"Pb"));
  EXPECT_EQ(lines.Count(), 0);
  // An unknown substance returns false and adds exactly one debug line with its name; it does not
  // pick up the Cu listed by Bi.
  EXPECT_FALSE(IsFusedIon(lines, list, L"Sn", L"Cu"));
  ASSERT_EQ(lines.Count(), 1);
  EXPECT_EQ(lines.Lines()[0], L"Error in GetSubsProp. Name='Sn'");
  EXPECT_EQ(ThrownText([&] { IsFusedIon(lines, SubstanceList::Absent(), L"Pb", L"Cd"); }),
            array_text::kCountInvalid);
}

// The result is true only when startX, endX and the x and y of every point differ and the point
// counts match; any single equal pair makes it false.
TEST(CompareBaseLines, FalseAsSoonAsOnePairIsEqual) {
  BaseLine a{1, 9, {{1, 10}, {9, 20}}};
  struct Case {
    BaseLine b;
    bool expected;
  };
  const Case cases[] = {
      {{2, 8, {{2, 11}, {8, 21}}}, true},           // every pair differs
      {{1, 8, {{2, 11}, {8, 21}}}, false},          // startX equal
      {{2, 9, {{2, 11}, {8, 21}}}, false},          // endX equal
      {{2, 8, {{2, 11}, {8, 20}}}, false},          // one y equal
      {{2, 8, {{1 + 1e-16, 11}, {8, 21}}}, false},  // equal to 15 digits
      {{2, 8, {{2, 11}}}, false},                   // counts differ
      {a, false},                                   // identical lines
  };
  // Each case is checked in both argument orders, so the result must not depend on which line
  // comes first.
  for (const Case& c : cases) {
    EXPECT_EQ(CompareBaseLines(a, c.b), c.expected);
    EXPECT_EQ(CompareBaseLines(c.b, a), c.expected);
  }
  // Two lines without points compare only their limits.
  EXPECT_TRUE(CompareBaseLines(BaseLine{1, 2, {}}, BaseLine{3, 4, {}}));
}

TEST(SmallHelpers, ContainsCeilingAndComparisons) {
  // An empty list contains nothing, and a value that appears twice is still found.
  EXPECT_FALSE(ContainsInt(PositionList(), 0));
  EXPECT_TRUE(ContainsInt(PositionList({4, 7, 7}), 7));
  EXPECT_FALSE(ContainsInt(PositionList({4, 7}), 5));

  // Values are rounded toward positive infinity: -2.5 becomes -2, and -0.0 becomes 0.
  const std::pair<double, int> ceilings[] = {{2.1, 3}, {-2.5, -2}, {4.0, 4}, {-0.0, 0}};
  for (auto [x, expected] : ceilings) EXPECT_EQ(CeilToInt(x), expected) << x;
  // NaN, infinity and values outside the int range (3e9 is above 2147483647) all throw kNotAnInt
  // instead of returning a value.
  for (double x : {std::nan(""), std::numeric_limits<double>::infinity(), -1e300, 3e9})
    EXPECT_EQ(ThrownText([&] { CeilToInt(x); }), kNotAnInt) << x;

  // At 15 digits, 1.0 and 1.0 + 1e-16 count as equal, so the first is not smaller than the second.
  EXPECT_TRUE(Smaller(1.0, 2.0, 15));
  EXPECT_FALSE(Smaller(1.0, 1.0 + 1e-16, 15));
  EXPECT_TRUE(Equal(1.0, 1.0 + 1e-16, 15));
  EXPECT_FALSE(Equal(1.0, 1.1, 15));
  // SmallerOrEqual is called without a digit count and holds for equal values.
  EXPECT_TRUE(SmallerOrEqual(2.0, 2.0));
  EXPECT_FALSE(SmallerOrEqual(3.0, 2.0));
}

}  // namespace
}  // namespace ostrilo
