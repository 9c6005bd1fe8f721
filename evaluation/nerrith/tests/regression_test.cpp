// Straight-line regression over flagged records, and the counted
// allocation.
#include "evaluation/nerrith/regression.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "evaluation/nerrith/allocation.hpp"

namespace nerrith {
namespace {

// Each field but ok starts at its own negative sentinel, so a test can tell which outputs
// LinearRegression wrote and which it left alone.
struct Result {
  int ok;
  double slope = -1, intercept = -2, correlation = -3, varianceX = -4, varianceY = -5;
};

// Resets the sentinels and runs LinearRegression over the first n records, keeping its int result
// in ok; the degenerate test expects 0 on failure, with slope, intercept and correlation still at
// their sentinels but both variances set to 0.
Result Regress(const RegressionPoint* p, int n) {
  Result r{};
  r.slope = -1;
  r.intercept = -2;
  r.correlation = -3;
  r.varianceX = -4;
  r.varianceY = -5;
  r.ok = LinearRegression(p, n, &r.slope, &r.intercept, &r.correlation, &r.varianceX, &r.varianceY);
  return r;
}

TEST(LinearRegression, FitsTheRecordsInUseAgainstAnIndependentFit) {
  const double x[] = {0.5, 1.0, 2.0, 3.5, 4.0, 6.0};
  const double y[] = {1.2, 2.1, 3.9, 7.2, 8.1, 12.3};
  RegressionPoint p[7];
  for (int i = 0; i < 6; ++i) SetPoint(p[i], x[i], y[i]);
  // This point lies far off the line, so counted it would move the fit well away from the
  // six-point fit; matching that fit shows a record with use cleared is skipped even though n
  // covers all seven.
  SetPoint(p[6], 100.0, -100.0);
  p[6].use = 0;  // left out
  EXPECT_EQ(CountPoints(p, 7), 6);

  // Centred sums in long double.
  long double mx = 0, my = 0;
  for (int i = 0; i < 6; ++i) mx += x[i], my += y[i];
  mx /= 6, my /= 6;
  long double sxx = 0, syy = 0, sxy = 0;
  for (int i = 0; i < 6; ++i)
    sxx += (x[i] - mx) * (x[i] - mx), syy += (y[i] - my) * (y[i] - my),
        sxy += (x[i] - mx) * (y[i] - my);
  // Least-squares line through the means: slope = Sxy / Sxx and intercept = mean y - slope * mean
  // x.
  long double slope = sxy / sxx, intercept = my - slope * mx;
  long double ey2 = 0, ex2 = 0;
  for (int i = 0; i < 6; ++i) {
    long double ey = slope * x[i] + intercept - y[i];
    // ey is each point's vertical miss from the line, and ex its horizontal miss, found by solving
    // the line for x at the point's y.
    long double ex = (y[i] - intercept) / slope - x[i];
    ey2 += ey * ey, ex2 += ex * ex;
  }

  Result r = Regress(p, 7);
  ASSERT_EQ(r.ok, 1);
  EXPECT_NEAR(r.slope, double(slope), 1e-12);
  EXPECT_NEAR(r.intercept, double(intercept), 1e-12);
  EXPECT_NEAR(r.correlation, double(sxy / std::sqrt(sxx * syy)), 1e-12);
  // Both variances divide the squared misses by 4, which is six points less the two fitted
  // parameters.
  EXPECT_NEAR(r.varianceY, double(ey2 / 4), 1e-12);
  EXPECT_NEAR(r.varianceX, double(ex2 / 4), 1e-12);
}

// Line through (1, 3) and (3, 7): slope (7 - 3) / (3 - 1) = 2 and intercept 3 - 2 * 1 = 1; both
// points lie on it, so every miss is 0.
TEST(LinearRegression, TwoPointsGiveTheLineWithZeroVariances) {
  RegressionPoint p[2];
  SetPoint(p[0], 1.0, 3.0);
  SetPoint(p[1], 3.0, 7.0);
  Result r = Regress(p, 2);
  ASSERT_EQ(r.ok, 1);
  EXPECT_DOUBLE_EQ(r.slope, 2.0);
  EXPECT_DOUBLE_EQ(r.intercept, 1.0);
  EXPECT_DOUBLE_EQ(r.correlation, 1.0);
  EXPECT_EQ(r.varianceX, 0.0);
  EXPECT_EQ(r.varianceY, 0.0);
}

TEST(LinearRegression, DegenerateRecordsFailAndLeaveTheFitAlone) {
  struct Case {
    const char* what;
    double x[3], y[3];
    int n;
  } cases[] = {
      {"all y equal", {1, 2, 3}, {5, 5, 5}, 3},
      // The sums of squares of three equal x of 0.1 cancel to a tiny
      // non-zero spread; equal values must not pass as a huge slope.
      {"all x equal", {0.1, 0.1, 0.1}, {1, 2, 3}, 3},
      {"one point", {1, 0, 0}, {1, 0, 0}, 1},
      {"infinite x", {1, INFINITY, 3}, {1, 2, 3}, 3},
      {"NaN y", {1, 2, 3}, {1, NAN, 3}, 3},
  };
  for (const Case& c : cases) {
    RegressionPoint p[3];
    for (int i = 0; i < c.n; ++i) SetPoint(p[i], c.x[i], c.y[i]);
    Result r = Regress(p, c.n);
    EXPECT_EQ(r.ok, 0) << c.what;
    EXPECT_EQ(r.slope, -1) << c.what;
    EXPECT_EQ(r.intercept, -2) << c.what;
    EXPECT_EQ(r.correlation, -3) << c.what;
    EXPECT_EQ(r.varianceX, 0) << c.what;
    EXPECT_EQ(r.varianceY, 0) << c.what;
  }
  // Records that were set and then cleared count as none, and a fit over them fails.
  RegressionPoint p[3];
  for (int i = 0; i < 3; ++i) SetPoint(p[i], i, i * i);
  ClearPoints(p, 3);
  EXPECT_EQ(CountPoints(p, 3), 0);
  EXPECT_EQ(Regress(p, 3).ok, 0);
}

// Counts are compared with the value taken before the test, so allocations made elsewhere do not
// matter; each release passes the size that was allocated.
TEST(Allocation, CountsTheBytesHandedOutAndReturned) {
  int32_t before = AllocatedBytes();
  void* block = Allocate(1000);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(AllocatedBytes(), before + 1000);
  ReleaseAndClear(&block, 1000);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(AllocatedBytes(), before);
  ReleaseAndClear(&block, 1000);  // null: nothing
  EXPECT_EQ(AllocatedBytes(), before);
  void* other = Allocate(24);
  ReleaseBlock(other, 24);
  EXPECT_EQ(AllocatedBytes(), before);
}

}  // namespace
}  // namespace nerrith
