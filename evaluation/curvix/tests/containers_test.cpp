// The containers and numeric routines under the spline units.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "evaluation/curvix/containers.hpp"
#include "evaluation/curvix/numerics.hpp"

namespace curvix {
namespace {

// NoValue is the most negative finite double, the marker that the later tests expect from a
// routine that fails or finds nothing.
TEST(NumericRoutines, ConstantsMatchTheDoubleFormat) {
  EXPECT_EQ(EpsDouble, std::numeric_limits<double>::epsilon());
  EXPECT_EQ(EpsDouble, 2.220446049250313e-16);
  EXPECT_EQ(MaxDouble, 1.7976931348623157e308);
  EXPECT_DOUBLE_EQ(SqrtMaxDouble, 1.3407807929942596e154);
  EXPECT_EQ(NoValue, -MaxDouble);
}

// SignOf counts -0.0 as zero, yet SignsDiffer tells 0.0 from -0.0, so it must read the sign bits.
// The Hypot cases at 3e200 and 4e-200 would overflow or underflow if the squares were formed
// directly (9e400 is above MaxDouble).
TEST(NumericRoutines, SignsAndHypot) {
  EXPECT_EQ(SignOf(-0.0), 0);
  EXPECT_EQ(SignOf(0.0), 0);
  EXPECT_EQ(SignOf(3.0), 1);
  EXPECT_EQ(SignOf(-1e-300), -1);
  EXPECT_TRUE(SignsDiffer(0.0, -0.0));
  EXPECT_FALSE(SignsDiffer(0.0, 2.0));
  EXPECT_TRUE(SignsDiffer(-1.0, 2.0));
  EXPECT_EQ(Hypot(0.0, 0.0), 0.0);
  EXPECT_EQ(Hypot(3.0, -4.0), 5.0);
  EXPECT_DOUBLE_EQ(Hypot(3e200, 4e200), 5e200);
  EXPECT_DOUBLE_EQ(Hypot(4e-200, 3e-200), 5e-200);
}

TEST(NumericRoutines, ClampAndBetween) {
  double x = -2.0;
  Clamp(0.0, 1.0, x);
  EXPECT_EQ(x, 0.0);
  x = 7.0;
  Clamp(0.0, 1.0, x);
  EXPECT_EQ(x, 1.0);
  x = 0.25;
  Clamp(0.0, 1.0, x);
  EXPECT_EQ(x, 0.25);

  struct Case {
    double first, second, x;
    bool expected;
  };
  // Between accepts its ends in either order and includes both: with ends 1 and 0, the value 0.5
  // is inside and -0.1 is not.
  const Case cases[] = {
      {0, 1, 0, true},  {0, 1, 0.5, true}, {0, 1, 1, true},   {0, 1, 1.5, false},
      {1, 0, 0, false}, {1, 0, 1, true},   {1, 0, 0.5, true}, {1, 0, -0.1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Between(c.first, c.second, c.x), c.expected)
        << c.first << " " << c.second << " " << c.x;
  }
}

TEST(NumericRoutines, QuadRoots) {
  double r1 = 0, r2 = 0;
  // r1 is the root of larger magnitude and r2 the other, so 2 before 1 and -2 before -1. A zero
  // leading coefficient gives the linear root in both. No real root, or no x term at all, returns
  // false with NoValue.
  ASSERT_TRUE(QuadRoots(1, -3, 2, r1, r2));
  EXPECT_EQ(r1, 2.0);
  EXPECT_EQ(r2, 1.0);
  ASSERT_TRUE(QuadRoots(1, 3, 2, r1, r2));
  EXPECT_EQ(r1, -2.0);
  EXPECT_EQ(r2, -1.0);
  ASSERT_TRUE(QuadRoots(0, 2, -4, r1, r2));
  EXPECT_EQ(r1, 2.0);
  EXPECT_EQ(r2, 2.0);
  EXPECT_FALSE(QuadRoots(1, 0, 1, r1, r2));
  EXPECT_EQ(r1, NoValue);
  EXPECT_EQ(r2, NoValue);
  EXPECT_FALSE(QuadRoots(0, 0, 1, r1, r2));
  EXPECT_EQ(r1, NoValue);
  // A small root that cancellation would destroy in the textbook formula.
  ASSERT_TRUE(QuadRoots(1, -1e8, 1, r1, r2));
  EXPECT_DOUBLE_EQ(r1, 1e8);
  EXPECT_DOUBLE_EQ(r2, 1e-8);
}

// The coefficients c[0 .. n] of the product of (x - r) over the roots.
std::vector<double> FromRoots(const std::vector<double>& roots) {
  std::vector<double> c = {1.0};
  for (double r : roots) {
    std::vector<double> next(c.size() + 1, 0.0);
    for (std::size_t k = 0; k < c.size(); ++k) {
      // Multiplying by (x - r) with the coefficients low order first: each c[k] moves up one power
      // and r·c[k] is taken off in place. For example, {1} with r = 2 becomes {-2, 1}, which is x
      // - 2.
      next[k + 1] += c[k];
      next[k] -= r * c[k];
    }
    c = next;
  }
  return c;
}

TEST(NumericRoutines, PolyRootsInFindsEveryRootOfTheRange) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> roots;  // of the polynomial
    double lo, hi;
    std::vector<double> expected;
    double tolerance = 1e-12;
  };
  const std::vector<Case> cases = {
      {{0.1, 0.3, 0.5, 0.7, 0.9}, 0, 1, {0.1, 0.3, 0.5, 0.7, 0.9}},
      {{-2, 0.25, 0.5, 3}, 0, 1, {0.25, 0.5}},
      // close together: the coefficients hold them to about 1e-10
      {{0.4, 0.4000001, 5}, 0, 1, {0.4, 0.4000001}, 1e-9},
      {{0, 1}, 0, 1, {0, 1}},  // on both ends
      {{2, 3}, 0, 1, {}},
      // a range wider than the largest double: its middle still lies inside
      {{-2, 0.25, 0.5, 3}, -1e308, 1e308, {-2, 0.25, 0.5, 3}},
      {{-1e150, 1e150}, -1e308, 1e308, {-1e150, 1e150}, 1e136},
      // infinite ends: the whole line, or a half of it
      {{-2, 0.25, 0.5, 3}, -kInf, kInf, {-2, 0.25, 0.5, 3}},
      {{-2, 0.25, 0.5, 3}, 0.3, kInf, {0.5, 3}},
      {{-2, 0.25, 0.5, 3}, -kInf, 0, {-2}},
      {{-2, 0.25, 0.5, 3}, kInf, kInf, {}},
      {{-2, 0.25, 0.5, 3}, -kInf, -kInf, {}},
      // a NaN end: no range at all
      {{-2, 0.25, 0.5, 3}, kNaN, 1, {}},
      {{-2, 0.25, 0.5, 3}, -1, kNaN, {}},
      {{-2, 0.25, 0.5, 3}, kNaN, kNaN, {}},
  };
  for (const Case& c : cases) {
    const std::vector<double> poly = FromRoots(c.roots);
    double found[kMaxPolyDegree] = {};
    // The roots come back in ascending order, and their count is returned. The degree passed is
    // the vector's size minus one.
    const int n = PolyRootsIn(poly.data(), static_cast<int>(poly.size()) - 1, c.lo, c.hi, found);
    ASSERT_EQ(n, static_cast<int>(c.expected.size())) << c.roots.size() << " roots";
    for (int j = 0; j < n; ++j) {
      EXPECT_NEAR(found[j], c.expected[j], c.tolerance)
          << "root " << j << " in [" << c.lo << ", " << c.hi << "]";
    }
  }
  // (x^2 + 1)(x - 0.5) with a zero leading coefficient above: degree 3
  const double padded[] = {-0.5, 1, -0.5, 1, 0, 0};
  double found[kMaxPolyDegree] = {};
  // Degree 5 is passed, but the two zero leading coefficients leave a cubic. Only its real root
  // 0.5 is counted, since x^2 + 1 has no real root.
  ASSERT_EQ(PolyRootsIn(padded, 5, -10, 10, found), 1);
  EXPECT_DOUBLE_EQ(found[0], 0.5);
  const double constant[] = {3.0};
  // A nonzero constant of degree 0 has no root in any range.
  EXPECT_EQ(PolyRootsIn(constant, 0, -1, 1, found), 0);
}

TEST(Range, StartIncludeAndFreshState) {
  // A fresh range starts with min at MaxDouble and max at -MaxDouble, so the first value replaces
  // both. Start plus three Includes gives a count of 4 and span = max - min = 6.
  rangeObj r;
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.min, MaxDouble);
  EXPECT_EQ(r.max, -MaxDouble);
  EXPECT_EQ(r.span, -MaxDouble);
  r.Start(2.0);
  r.Include(5.0);
  r.Include(-1.0);
  r.Include(3.0);
  EXPECT_EQ(r.count, 4);
  EXPECT_EQ(r.min, -1.0);
  EXPECT_EQ(r.max, 5.0);
  EXPECT_EQ(r.span, 6.0);
}

TEST(Min1Array, GetMemoryKeepsOnlyAnEqualCount) {
  fltMin1ArrObj fresh;
  // GetMemory(0) leaves no store at all. The first InsertAt then allocates 16 slots.
  fresh.GetMemory(0);
  EXPECT_FALSE(fresh.HasStore());
  fresh.InsertAt(0, 1.5);
  EXPECT_EQ(fresh.Capacity(), 16);
  EXPECT_EQ(fresh.Count(), 1);

  fltMin1ArrObj a(8);
  for (int i = 0; i < 3; ++i) a.InsertAt(i, i + 1.0);
  a.GetMemory(3);  // same count: kept
  EXPECT_EQ(a.Count(), 3);
  EXPECT_EQ(a[2], 3.0);
  // Any count other than the current one drops the elements and zero-fills every slot, including
  // index -1, the slot before the first.
  a.GetMemory(5);  // any other: discarded, zero-filled
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.Capacity(), 5);
  EXPECT_EQ(a[-1], 0.0);
  EXPECT_EQ(a[4], 0.0);
}

TEST(Min1Array, InsertIntoFullArrayGrowsBySixteen) {
  fltMin1ArrObj a(5);
  for (int i = 0; i < 5; ++i) a.InsertAt(i, 10.0 + i);  // a b c d e
  a[-1] = 99.0;
  // The array is full at 5, so the insert reallocates with 16 more slots (21). Only elements 0 to
  // count-1 are copied, which is why slot -1 reads 0 afterwards.
  a.InsertAt(2, 7.0);
  EXPECT_EQ(a.Capacity(), 21);
  ASSERT_EQ(a.Count(), 6);
  const double expected[] = {10, 11, 7, 12, 13, 14};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(a[i], expected[i]);
  EXPECT_EQ(a[-1], 0.0);  // the slot before the first is not carried over

  fltMin1ArrObj b(8);  // the same insert in place
  for (int i = 0; i < 5; ++i) b.InsertAt(i, 10.0 + i);
  b.InsertAt(2, 7.0);
  EXPECT_EQ(b.Capacity(), 8);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(b[i], expected[i]);
}

TEST(Min1Array, FillLocateAndIndexes) {
  fltMin1ArrObj a(3);
  for (int i = 0; i < 3; ++i) a.InsertAt(i, i);
  struct Case {
    double x;
    int expected;
  };
  // Locate gives -1 below the first element. Otherwise it gives the interval i with a[i] <= x,
  // never above count - 2. Here 2 and 7 both map to interval 1, the last one.
  for (const Case& c : {Case{-1, -1}, Case{0, 0}, Case{1.5, 1}, Case{2, 1}, Case{7, 1}}) {
    EXPECT_EQ(a.Locate(c.x), c.expected) << c.x;
  }
  // IsIndex accepts -1 through count, here -1 to 3.
  EXPECT_TRUE(a.IsIndex(-1));
  EXPECT_TRUE(a.IsIndex(3));
  EXPECT_FALSE(a.IsIndex(4));
  EXPECT_FALSE(a.IsIndex(-2));
  // Fill also writes slot -1.
  a.Fill(4.0);
  EXPECT_EQ(a[-1], 4.0);
  EXPECT_EQ(a[2], 4.0);

  intMin1ArrObj n(1);
  n.InsertAt(0, 5);
  // Capacity 1 is already used, so this insert grows the array.
  n.InsertAt(1, 6);
  EXPECT_EQ(n.Count(), 2);
  EXPECT_EQ(n[1], 6);
}

TEST(Min1Array, FaultsAreReportedNotUndefined) {
  fltMin1ArrObj a;
  // Faults throw ContainerFault instead of reading or writing out of range.
  EXPECT_THROW(a.GetMemory(-1), ContainerFault);
  EXPECT_THROW(a.GetMemory(kCapacityLimit), ContainerFault);
  fltMin1ArrObj b(2);
  EXPECT_THROW(b[2], ContainerFault);
  EXPECT_THROW(b[-2], ContainerFault);
  EXPECT_THROW(b.InsertAt(1, 0.0), ContainerFault);  // beyond count
  fltMin1RngArrObj r(2);
  EXPECT_THROW(r.PutAt(1, 0.0), ContainerFault);
}

TEST(RangeArray, PutAtRangeRules) {
  fltMin1RngArrObj a(4);
  for (double v : {1.0, 5.0, 3.0}) a.Append(v);
  EXPECT_EQ(a.range.min, 1.0);
  EXPECT_EQ(a.range.max, 5.0);
  // The range is rebuilt only when the replaced value was one of its bounds. Otherwise the new
  // value is not folded in, so max stays 5 after 9 is written.
  a.PutAt(2, 9.0);  // interior value replaced: the range stays
  EXPECT_EQ(a.range.max, 5.0);
  EXPECT_EQ(a.range.span, 4.0);
  a.PutAt(0, 2.0);  // the minimum replaced: rebuilt from the elements
  EXPECT_EQ(a.range.min, 2.0);
  EXPECT_EQ(a.range.max, 9.0);
  EXPECT_EQ(a.range.span, 7.0);
  EXPECT_EQ(a.range.count, 4);  // element 0 is counted twice
}

}  // namespace
}  // namespace curvix
