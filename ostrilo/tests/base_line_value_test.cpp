#include "ostrilo/baseline/local_minimum.hpp"
#include "ostrilo/core/base_line_value.hpp"

#include <gtest/gtest.h>

#include "ostrilo/tests/thrown_text.hpp"

namespace ostrilo {
namespace {

using testing::ThrownText;

TEST(PointListValue, InterpolatesAndExtendsEndSegments) {
  Curve base{1, 10, 5, 20, 9, 0};
  struct Case {
    double x, expected;
  };
  for (Case c : {Case{1, 10}, Case{3, 15}, Case{5, 20}, Case{7, 10}, Case{9, 0}, Case{-1, 5},
                 Case{11, -10}, Case{5 + 1e-16, 20}}) {
    EXPECT_NEAR(PointListValue(base, c.x), c.expected, 1e-12) << c.x;
  }
  EXPECT_EQ(PointListValue(Curve{4, 7}, 100), 7);
}

TEST(PointListValue, EqualXTakesFirstPointAndNearestAtAnExtendedEnd) {
  EXPECT_EQ(PointListValue(Curve{1, 1, 3, 2, 3, 5}, 3), 2);
  // Vertical end segments: the extension takes the nearer point's y.
  EXPECT_EQ(PointListValue(Curve{1, 1, 3, 2, 3, 5}, 4), 5);
  EXPECT_EQ(PointListValue(Curve{2, 1, 2, 4, 6, 0}, 0), 1);
}

TEST(BaseLineValue, UsesThePointsNotTheEnds) {
  BaseLine line;
  line.startX = 100;
  line.endX = 200;
  line.points = {{2, 0}, {4, 4}};
  EXPECT_DOUBLE_EQ(BaseLineValue(line, 3), 2);
  EXPECT_EQ(FindPointX(BaseVectorOf(line), 4), 3);
  EXPECT_EQ(FindPointX(Curve::Absent(), 4), -1);
  EXPECT_EQ(ThrownText([] { BaseLineValue(BaseLine{}, 1); }),
            "COneBasedArray::ConvertNegativeIndex() Cannot take positions: index out of range");
}

Curve Valley() { return Curve{9, 8, 7, 6, 5, 4, 5, 6, 7, 6, 5, 3, 2, 3, 4, 5, 6, 7, 8, 9}; }

TEST(FindLocalMinimum, FirstRangeEitherDirection) {
  int hw = 3;
  EXPECT_EQ(FindLocalMinimum(hw, Valley(), false, 3, 10), 6);
  EXPECT_EQ(FindLocalMinimum(hw, Valley(), false, 10, 3), 6);
  // The local maximum at 9 does not stop the first search.
  EXPECT_EQ(FindLocalMinimum(hw, Valley(), false, 7, 15), 13);
  EXPECT_EQ(FindLocalMinimum(hw, Valley(), false, 7, 12), 7);
  // A plateau is no minimum.
  EXPECT_EQ(FindLocalMinimum(hw, Curve{5, 4, 3, 3, 4, 5, 6, 7}, false, 2, 7), 2);
}

// The minimum nearest to the foot xa wins: a rear foot (xa the upper end)
// is searched downwards, past a dip just after the peak.
TEST(FindLocalMinimum, SearchesFromTheFootTowardsThePeak) {
  int hw = 3;
  EXPECT_EQ(FindLocalMinimum(hw, Valley(), false, 3, 16), 6);
  EXPECT_EQ(FindLocalMinimum(hw, Valley(), false, 16, 3), 13);
  EXPECT_EQ(FindLocalMinimum(hw, Valley(), false, 13, 3), 13);  // the foot itself
  EXPECT_EQ(FindLocalMinimum(hw, Valley(), false, 12, 6), 12);  // the peak's point is not searched
}

TEST(FindLocalMinimum, WidenedRangeStopsAtALocalMaximum) {
  int hw = 3;
  // Upper end xb = 12: widened down to Round(7 - 7.5) raised to HWFIL.
  EXPECT_EQ(FindLocalMinimum(hw, Valley(), true, 7, 12), 6);
  // Lower end xb = 14: the range becomes 16 .. 17 (n - HWFIL): nothing.
  EXPECT_EQ(FindLocalMinimum(hw, Valley(), true, 16, 14), 16);
  // Widened to 6 .. 14, the maximum at 7 comes before the minimum at 11.
  Curve hill{1, 2, 3, 4, 5, 6, 7, 6, 5, 4, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(FindLocalMinimum(hw, hill, true, 8, 4), 8);
  EXPECT_EQ(FindLocalMinimum(hw, hill, false, 8, 12), 11);
}

}  // namespace
}  // namespace ostrilo
