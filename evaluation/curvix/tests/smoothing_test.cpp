// The smoothing spline against scipy's splines (fixtures made by
// make_scipy_fixtures.py) and the operations on one cubic piece.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "evaluation/curvix/spline_smoothing.hpp"

namespace curvix {
namespace {

// One fixture of scipy's natural cubic spline: knots, values, and the b, c and d of each piece,
// which are compared for every knot but the last.
struct NaturalCase {
  std::vector<double> x, y, b, c, d;
};
// One fixture of scipy's smoothing spline: data with deviations dy, its lam, the weighted residual
// s of scipy's curve, and that curve's value and half second derivative at each knot, compared
// with a and c.
struct SmoothingCase {
  std::vector<double> x, y, dy;
  double lam, s;
  std::vector<double> value, halfSecond;
};
#include "evaluation/curvix/tests/scipy_fixtures.inc"

// One slot per knot for each of the four coefficients of the piece a + b u + c u^2 + d u^3 that
// starts there.
struct Coefficients {
  explicit Coefficients(size_t n) : a(n), b(n), c(n), d(n) {}
  std::vector<double> a, b, c, d;
};

Coefficients Smooth(const std::vector<double>& x, const std::vector<double>& y,
                    const std::vector<double>& dy, double s, SmoothOutcome& outcome, bool& ok,
                    int maxPasses = kMaxSmoothPasses) {
  Coefficients k(x.size());
  // SmoothSpline takes the first and last index, not a count: six points pass 0 and 5.
  const int n2 = static_cast<int>(x.size()) - 1;
  ok = SmoothSpline(0, n2, x.data(), y.data(), dy.data(), s, k.a.data(), k.b.data(), k.c.data(),
                    k.d.data(), outcome, maxPasses);
  return k;
}

// With s = 0 the curve must pass through every value, so a equals y exactly and one pass suffices.
// The dy of 0.3 is only there to fill the argument.
TEST(SmoothSpline, WithoutSmoothingIsScipysNaturalCubicSpline) {
  for (const NaturalCase& ref : kNaturalCases) {
    const size_t n = ref.x.size();
    SCOPED_TRACE(n);
    SmoothOutcome outcome;
    bool ok = false;
    const Coefficients k = Smooth(ref.x, ref.y, std::vector<double>(n, 0.3), 0.0, outcome, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(outcome.arithmetic, SmoothArithmetic::kDouble);
    EXPECT_EQ(outcome.passes, 1);
    EXPECT_EQ(outcome.p, 0.0);
    EXPECT_EQ(k.c[0], 0.0);
    EXPECT_EQ(k.c[n - 1], 0.0);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(k.a[i], ref.y[i]);
    for (size_t i = 0; i + 1 < n; ++i) {
      // The tolerance is relative above 1: a reference b of 1000 allows 1.001e-9.
      EXPECT_NEAR(k.b[i], ref.b[i], 1e-12 * (1 + std::fabs(ref.b[i]))) << i;
      EXPECT_NEAR(k.c[i], ref.c[i], 1e-12 * (1 + std::fabs(ref.c[i]))) << i;
      EXPECT_NEAR(k.d[i], ref.d[i], 1e-12 * (1 + std::fabs(ref.d[i]))) << i;
    }
  }
}

// scipy's make_smoothing_spline minimises sum w (y - g)^2 + lam * int g''^2
// with w = 1/dy^2; the iteration's bound s is the weighted residual of that
// curve, so it must arrive at p = 2 lam and the same curve.
TEST(SmoothSpline, WithSmoothingIsScipysSmoothingSplineAtTheMatchedBound) {
  for (const SmoothingCase& ref : kSmoothingCases) {
    const size_t n = ref.x.size();
    SCOPED_TRACE(ref.lam);
    SmoothOutcome outcome;
    bool ok = false;
    const Coefficients k = Smooth(ref.x, ref.y, ref.dy, ref.s, outcome, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(outcome.arithmetic, SmoothArithmetic::kDouble);  // well conditioned
    // Reaching a nonzero bound takes more than the first pass.
    EXPECT_GT(outcome.passes, 1);
    EXPECT_NEAR(outcome.p / 2, ref.lam, 1e-5 * ref.lam);
    double residual = 0;
    for (size_t i = 0; i < n; ++i) residual += std::pow((k.a[i] - ref.y[i]) / ref.dy[i], 2);
    // the reported residual is the curve's, and the stopping rule leaves it at s
    EXPECT_NEAR(outcome.residual, residual, 1e-9 * residual);
    EXPECT_NEAR(residual, ref.s, 1e-6 * ref.s);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_NEAR(k.a[i], ref.value[i], 1e-6) << i;
      EXPECT_NEAR(k.c[i], ref.halfSecond[i], 1e-6 * (1 + std::fabs(ref.halfSecond[i]))) << i;
    }
  }
}

// A line has zero residual and no curvature, so every bound, from none to very large, must give
// back y = 2x + 1: b = 2 and c = d = 0 on each piece.
TEST(SmoothSpline, CollinearValuesGiveTheLineForAnyBound) {
  const std::vector<double> x = {0, 0.1, 0.35, 0.4, 0.7, 1};
  std::vector<double> y;
  for (double t : x) y.push_back(2 * t + 1);
  for (double s : {0.0, 1.0, 1e6}) {
    SCOPED_TRACE(s);
    SmoothOutcome outcome;
    bool ok = false;
    const Coefficients k = Smooth(x, y, std::vector<double>(x.size(), 0.01), s, outcome, ok);
    ASSERT_TRUE(ok);
    for (size_t i = 0; i + 1 < x.size(); ++i) {
      EXPECT_NEAR(k.a[i], y[i], 1e-12);
      EXPECT_NEAR(k.b[i], 2.0, 1e-12);
      EXPECT_NEAR(k.c[i], 0.0, 1e-12);
      EXPECT_NEAR(k.d[i], 0.0, 1e-11);
    }
  }
}

// Two knots leave only the straight segment, whatever the bound: slope (3 - 1) / 0.5 = 4.
TEST(SmoothSpline, TwoKnotsGiveTheSegment) {
  SmoothOutcome outcome;
  bool ok = false;
  const Coefficients k = Smooth({0, 0.5}, {1, 3}, {0.01, 0.01}, 5.0, outcome, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(k.a[0], 1.0);
  EXPECT_EQ(k.a[1], 3.0);
  EXPECT_EQ(k.b[0], 4.0);
  EXPECT_EQ(k.c[0], 0.0);
  EXPECT_EQ(k.d[0], 0.0);
}

// A bound of 1e300 would need unbounded smoothing. The run ends early, well under a tenth of the
// pass limit, with nearly zero curvature on every piece.
TEST(SmoothSpline, HugeBoundEndsAtTheOverflowGuardNearTheRegressionLine) {
  std::vector<double> x, y;
  for (int i = 0; i < 20; ++i) {
    x.push_back(i / 19.0);
    y.push_back(std::sin(7.0 * i) + 0.5 * x.back());
  }
  SmoothOutcome outcome;
  bool ok = false;
  const Coefficients k = Smooth(x, y, std::vector<double>(x.size(), 0.01), 1e300, outcome, ok);
  ASSERT_TRUE(ok);
  EXPECT_LT(outcome.passes, kMaxSmoothPasses / 10);
  for (size_t i = 0; i + 1 < x.size(); ++i) EXPECT_NEAR(k.c[i], 0.0, 1e-6);
}

TEST(SmoothSpline, IterationThatDoesNotSettleFails) {
  const SmoothingCase& ref = kSmoothingCases[0];
  SmoothOutcome outcome;
  bool ok = true;
  // A limit of 2 passes is too few for this fixture's bound, so the call reports failure after
  // exactly 2.
  Smooth(ref.x, ref.y, ref.dy, ref.s, outcome, ok, 2);
  EXPECT_FALSE(ok);
  EXPECT_EQ(outcome.passes, 2);
  // A NaN or infinite bound is refused within a few passes instead of iterating to the limit.
  for (double s : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    ok = true;
    Smooth(ref.x, ref.y, ref.dy, s, outcome, ok);
    EXPECT_FALSE(ok) << s;
    EXPECT_LT(outcome.passes, 5);
  }
}

TEST(SmoothSpline, ArrayFormChecksSizesAndIndexes) {
  // d holds 2 entries but the range 0 .. 2 needs 3, so the second call throws.
  fltMin1ArrObj x(3), y(3), dy(3), a(3), b(3), c(3), d(2);
  int passes = -1;
  EXPECT_FALSE(SmoothSpline(-1, 2, x, y, dy, 0.0, a, b, c, d, passes));
  EXPECT_THROW(SmoothSpline(0, 2, x, y, dy, 0.0, a, b, c, d, passes), ContainerFault);
}

TEST(LinearSegments, SkipsRepeatedParameters) {
  fltMin1ArrObj x(4), y(4), a(4), b(4), c(4), d(4);
  const double xs[] = {0, 1, 1, 3};
  const double ys[] = {0, 2, 5, 6};
  for (int i = 0; i < 4; ++i) {
    x.InsertAt(i, xs[i]);
    y.InsertAt(i, ys[i]);
  }
  // The 9s show that the call clears the quadratic and cubic terms.
  c[0] = c[1] = d[0] = 9;
  LinearSegments(0, 3, x, y, a, b, c, d);
  EXPECT_EQ(a[0], 0.0);
  EXPECT_EQ(b[0], 2.0);
  EXPECT_EQ(a[1], 2.0);
  EXPECT_EQ(b[1], 2.0);  // from (1, 2) to (3, 6); (1, 5) was skipped
  EXPECT_EQ(c[0], 0.0);
  EXPECT_EQ(c[1], 0.0);
  EXPECT_EQ(d[0], 0.0);
}

TEST(Cubic, ValuesStationaryPointsAndRoots) {
  // Coefficients in rising powers of u. The checks below run over derivative orders 0 to 3 at u =
  // 2: 1 - 6 + 8 = 3, -3 + 12 = 9, 6u = 12, 6. Orders 4 and -1 give NoValue.
  const cubicRec r{1, -3, 0, 1};  // 1 - 3u + u^3
  EXPECT_EQ(CubicValue(r, 0, 2), 3.0);
  EXPECT_EQ(CubicValue(r, 1, 2), 9.0);
  EXPECT_EQ(CubicValue(r, 2, 2), 12.0);
  EXPECT_EQ(CubicValue(r, 3, 2), 6.0);
  EXPECT_EQ(CubicValue(r, 4, 2), NoValue);
  EXPECT_EQ(CubicValue(r, -1, 2), NoValue);
  double r1 = 0, r2 = 0;
  // 3u^2 - 3 vanishes at u = 1 and u = -1.
  ASSERT_TRUE(CubicStationary(r, r1, r2));
  EXPECT_DOUBLE_EQ(std::max(r1, r2), 1.0);
  EXPECT_DOUBLE_EQ(std::min(r1, r2), -1.0);
  // The cubic is 3 at u = 2, so subtracting the target 3 leaves 0.
  EXPECT_EQ(CubicMinus(r, 3.0, 2.0), 0.0);

  // 1 - 3u + u^3 = 0 has a root near 0.347 in [0, 1].
  const double u = SolveCubic(r, 0.0, 1.0);
  // The root is checked by its residual and against its known value.
  EXPECT_NEAR(CubicValue(r, 0, u), 0.0, 1e-14);
  EXPECT_NEAR(u, 0.34729635533386, 1e-12);
  // a target the cubic never reaches gives h / 2
  const cubicRec flat{1, 0, 0, 0};
  // The flat cubic stays at 1 and never reaches the target 5, so the result is half of 0.8.
  EXPECT_EQ(SolveCubic(flat, 5.0, 0.8), 0.4);
  // an exact root at the lower end is returned without a round
  EXPECT_EQ(BisectRoot(r, 2.0, 5.0, 1e-12, 3.0), 2.0);
  // A bracket of zero width at 0.5 must be widened until it holds a root of the cubic.
  double lo = 0.5, hi = 0.5;
  EXPECT_TRUE(BracketRoot(r, lo, hi, 0.0));
  EXPECT_LT(lo, hi);
}

}  // namespace
}  // namespace curvix
