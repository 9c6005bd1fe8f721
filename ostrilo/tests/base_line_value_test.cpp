#include "ostrilo/core/base_line_value.hpp"
#include "ostrilo/baseline/local_minimum.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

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

std::uint64_t Bits(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// The cursor's value at every x of a run, against PointListValue's, bit for
// bit (thrown texts included).
void ExpectCursorMatches(const Curve& base, const std::vector<double>& run,
                         const std::string& what) {
  PointListCursor cursor(base);
  for (double x : run) {
    std::string expected = ThrownText([&] { PointListValue(base, x); });
    if (!expected.empty()) {
      EXPECT_EQ(ThrownText([&] { cursor.ValueAt(x); }), expected) << what << " x=" << x;
      continue;
    }
    EXPECT_EQ(Bits(cursor.ValueAt(x)), Bits(PointListValue(base, x))) << what << " x=" << x;
  }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(PointListCursor, GivesPointListValueOnEveryKindOfList) {
  // x one ulp around a point, or a relative 1e-15 and 1e-14 away: the first
  // inside the tolerance counts as the point itself, the last does not.
  const double near = 5 * (1 + 1e-15), far = 5 * (1 + 1e-14);
  const double below = 5 * (1 - 1e-15), farBelow = 5 * (1 - 1e-14);
  struct Case {
    const char* what;
    Curve base;
  };
  const Case cases[] = {
      {"ascending", Curve{1, 10, 5, 20, 9, 0, 12, 3}},
      {"repeated x (vertical steps)", Curve{1, 1, 3, 2, 3, 5, 3, 7, 6, 0, 6, 4}},
      {"vertical end segments", Curve{2, 1, 2, 4, 6, 0, 6, 9}},
      {"points within the tolerance", Curve{1, 0, near, 1, 5, 2, far, 3, 8, 4}},
      {"ascending within the tolerance", Curve{1, 0, below, 1, 5, 2, near, 3, far, 4, 8, 5}},
      {"steep before a point", Curve{1, 0, 5, 100, 9, 0}},
      {"descending", Curve{9, 0, 5, 20, 1, 10}},
      {"out of order", Curve{1, 10, 7, 20, 4, 0, 9, 5}},
      {"first point moved past the others", Curve{9, 1, 2, 2, 4, 3, 6, 4, 8, 5}},
      {"equal x at a larger x earlier in the list", Curve{near, 1, 2, 2, 5, 3, 8, 4}},
      {"NaN x", Curve{1, 1, kNaN, 2, 5, 3}},
      {"infinite ends", Curve{-kInf, 1, 0, 2, 3, 3, kInf, 4}},
      {"negative and zero", Curve{-4, 1, -1e-300, 2, 0, 3, 2, 4}},
      {"tiny x", Curve{1e-300, 1, 2e-300, 2, 1, 3}},
      {"odd count", Curve{1, 1, 4, 2, 7}},
      {"one point", Curve{4, 7}},
      {"one point and an x", Curve{4, 7, 9}},
      {"empty", Curve{}},
  };
  std::vector<double> run;
  for (double x = -2; x <= 14; x += 0.5) run.push_back(x);
  for (double x : {4.0, farBelow, 5 * (1 - 3e-15), below, std::nextafter(5.0, 0.0), 5.0,
                   std::nextafter(5.0, 9.0), near, far, 6.0, 6.0, 7.0, 9.0, 100.0, kInf})
    run.push_back(x);
  const std::vector<std::vector<double>> runs = {
      run,
      {1, 3, 3, 5, 2, 1, 6},  // a smaller x starts again
      {kNaN, 1, kNaN, 3, 1e-300, 4, -kInf, 0, -0.0, 2},
  };
  for (const Case& c : cases)
    for (const std::vector<double>& r : runs) ExpectCursorMatches(c.base, r, c.what);
  ExpectCursorMatches(Curve::Absent(), {1, 2}, "absent");
}

// Curved bases as the engine builds them (many points on a smooth line),
// read at every whole point and at random positions along the run.
TEST(PointListCursor, GivesPointListValueAlongDenseBases) {
  std::mt19937_64 gen(42);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 20; ++trial) {
    Curve base;
    double x = 10 + 100 * unit(gen);
    for (int k = 0; k < 56; ++k) {
      base.AppendTo(x);
      base.AppendTo(std::sin(x / 7) + unit(gen) * 1e-3);
      x += trial % 4 == 0 && k % 9 == 3 ? 0.0 : 0.2 + 20 * unit(gen);
    }
    std::vector<double> run;
    for (int j = 1; j <= static_cast<int>(x) + 20; ++j) run.push_back(j);
    for (int k = 1; k < base.Count(); k += 2) run.push_back(base[k]);  // the points themselves
    for (int k = 0; k < 200; ++k) run.push_back(x * unit(gen));
    std::sort(run.begin() + static_cast<long>(run.size()) - 200, run.end());
    ExpectCursorMatches(base, run, "trial " + std::to_string(trial));
  }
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
