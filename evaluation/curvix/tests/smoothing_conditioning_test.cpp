// The smoothing spline where its system is ill-conditioned: knots very close
// in t (a repeated reading) and a large multiplier p (more smoothing asked
// for than the noise needs, on many knots).  Through the spline object, each
// coordinate's curve is compared with the same smoothing spline at the same p
// computed independently here: the penta-diagonal matrix T + p Q' D^2 Q
// written out and solved by a banded LDL' decomposition in binary128.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "evaluation/curvix/spline_object.hpp"
#include "evaluation/curvix/tests/test_curves.hpp"

namespace curvix {
namespace {

using Quad = __float128;
using curvix::testing::AddNoisySine;
using curvix::testing::Gauss;

const SmoothSetting kDefaultX{0, 3, 0.002};
const SmoothSetting kDefaultY{0, 3, 1.0};

// Values at the knots and half second derivatives of the smoothing spline of
// (x, y) with weights dy at the multiplier p: u solves (T + p Q' D^2 Q) u =
// Q' y, and the values are y - p D^2 Q u.
struct Reference {
  std::vector<double> value, halfSecond;
  double residual = 0;  // sum of ((value - y) / dy)^2
};

Reference ReferenceSpline(const std::vector<double>& x, const std::vector<double>& y,
                          const std::vector<double>& dy, double pd) {
  const int n = static_cast<int>(x.size());
  const int m = n - 2;  // unknowns: u at the knots 1 .. n - 2
  const Quad p = pd;
  std::vector<Quad> h(n - 1);
  for (int i = 0; i + 1 < n; ++i) h[i] = Quad(x[i + 1]) - Quad(x[i]);
  // Q(r, j): the second divided difference at knot j takes value r
  auto Q = [&](int r, int j) -> Quad {
    if (j < 1 || j > n - 2) return 0;
    if (r == j - 1) return 1 / h[j - 1];
    if (r == j) return -1 / h[j - 1] - 1 / h[j];
    if (r == j + 1) return 1 / h[j];
    return 0;
  };
  // the three bands of the symmetric matrix, row k for knot k + 1
  std::vector<Quad> band0(m), band1(m, 0), band2(m, 0), rhs(m);
  for (int k = 0; k < m; ++k) {
    const int j = k + 1;
    band0[k] = 2 * (h[j - 1] + h[j]) / 3;
    if (k + 1 < m) band1[k] = h[j] / 3;
    for (int r = j - 1; r <= j + 1; ++r) {
      const Quad w = p * Quad(dy[r]) * Quad(dy[r]);
      band0[k] += w * Q(r, j) * Q(r, j);
      if (k + 1 < m) band1[k] += w * Q(r, j) * Q(r, j + 1);
      if (k + 2 < m) band2[k] += w * Q(r, j) * Q(r, j + 2);
    }
    rhs[k] = (Quad(y[j + 1]) - Quad(y[j])) / h[j] - (Quad(y[j]) - Quad(y[j - 1])) / h[j - 1];
  }
  std::vector<Quad> D(m), L1(m, 0), L2(m, 0);
  for (int k = 0; k < m; ++k) {
    Quad dk = band0[k];
    if (k >= 1) dk -= L1[k - 1] * L1[k - 1] * D[k - 1];
    if (k >= 2) dk -= L2[k - 2] * L2[k - 2] * D[k - 2];
    D[k] = dk;
    Quad off = band1[k];
    if (k >= 1) off -= L1[k - 1] * L2[k - 1] * D[k - 1];
    L1[k] = off / dk;
    L2[k] = band2[k] / dk;
  }
  std::vector<Quad> z(rhs);
  for (int k = 0; k < m; ++k) {
    if (k >= 1) z[k] -= L1[k - 1] * z[k - 1];
    if (k >= 2) z[k] -= L2[k - 2] * z[k - 2];
  }
  for (int k = 0; k < m; ++k) z[k] /= D[k];
  for (int k = m - 1; k >= 0; --k) {
    if (k + 1 < m) z[k] -= L1[k] * z[k + 1];
    if (k + 2 < m) z[k] -= L2[k] * z[k + 2];
  }
  std::vector<Quad> u(n, 0);
  for (int k = 0; k < m; ++k) u[k + 1] = z[k];
  Reference ref;
  Quad residual = 0;
  for (int r = 0; r < n; ++r) {
    Quad qu = 0;
    for (int j = std::max(r - 1, 1); j <= std::min(r + 1, n - 2); ++j) qu += Q(r, j) * u[j];
    const Quad deviation = p * Quad(dy[r]) * Quad(dy[r]) * qu;
    ref.value.push_back(static_cast<double>(Quad(y[r]) - deviation));
    ref.halfSecond.push_back(static_cast<double>(u[r]));
    residual += (deviation / Quad(dy[r])) * (deviation / Quad(dy[r]));
  }
  ref.residual = static_cast<double>(residual);
  return ref;
}

// Value at the middle of interval i of the reference's cubic.
double ReferenceMidValue(const Reference& ref, const std::vector<double>& t, size_t i) {
  const double h = t[i + 1] - t[i];
  const double d = (ref.halfSecond[i + 1] - ref.halfSecond[i]) / (3 * h);
  const double b = (ref.value[i + 1] - ref.value[i]) / h - (h * d + ref.halfSecond[i]) * h;
  const double u = h / 2;
  return ref.value[i] + u * (b + u * (ref.halfSecond[i] + u * d));
}

// The largest distance, in the coordinate's normalised units, between the
// object's curve and the reference, at the knots and the intervals' middles,
// as a share of the range of the coordinate's knot values; and the p the
// object's calculation arrived at.
struct Comparison {
  double deviation = 0;
  double p = 0;
  SmoothArithmetic arithmetic = SmoothArithmetic::kDouble;
};

Comparison CompareWithReference(const splParObj& s, const smoothParams& params,
                                const fltMin1RngArrObj& knotValues, double weight) {
  const size_t n = static_cast<size_t>(s.knotCount);
  std::vector<double> t(n), v(n), dy(n, weight);
  for (size_t i = 0; i < n; ++i) {
    t[i] = s.knotT[static_cast<std::int32_t>(i)];
    v[i] = knotValues[static_cast<std::int32_t>(i)];
  }
  const SmoothOutcome& outcome = params.smoothing;
  const Reference ref = ReferenceSpline(t, v, dy, outcome.p);
  // the iteration judged its p by the residual of the curve it had
  EXPECT_NEAR(outcome.residual, ref.residual, 1e-6 * ref.residual);
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  const double range = *hi - *lo;
  double most = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto k = static_cast<std::int32_t>(i);
    most = std::max(most, std::fabs(params.a[k] - ref.value[i]));
    if (i + 1 < n) {
      const cubicRec cubic = GetCubic(k, params.a, params.b, params.c, params.d);
      const double mid = CubicValue(cubic, 0, (t[i + 1] - t[i]) / 2);
      most = std::max(most, std::fabs(mid - ReferenceMidValue(ref, t, i)));
    }
  }
  return {most / range, outcome.p, outcome.arithmetic};
}

void ExpectTheSmoothingSpline(splParObj& s, const SmoothSetting& x, const SmoothSetting& y) {
  s.SetSmoothParams(x, y);
  ASSERT_TRUE(s.Recalc());
  const Comparison cx = CompareWithReference(s, s.xParams, s.knotX, kWeightX);
  const Comparison cy = CompareWithReference(s, s.yParams, s.knotY, kWeightY);
  EXPECT_LT(cx.deviation, 1e-3) << "x, p " << cx.p;
  EXPECT_LT(cy.deviation, 1e-3) << "y, p " << cy.p;
}

// Ten readings of a noisy sine, each repeated gap further in x.
void AddRepeatedReadings(splParObj& s, double gap, std::vector<double>& data) {
  std::mt19937 generator(7);
  for (int i = 0; i < 10; ++i) {
    const double x = 2 * std::numbers::pi * i / 9;
    const double y = std::sin(x) + 0.3 * Gauss(generator);
    ASSERT_TRUE(s.AddPt(x, y));
    ASSERT_TRUE(s.AddPt(x + gap, y));
    data.insert(data.end(), {y, y});
  }
}

// Readings repeated 1e-8 further in x: the knots of each pair lie about
// 1.6e-9 apart in t.
TEST(IllConditionedSmoothing, RepeatedReadingsAtTheDefaultSettings) {
  splParObj s(20);
  std::vector<double> data;
  AddRepeatedReadings(s, 1e-8, data);
  ExpectTheSmoothingSpline(s, kDefaultX, kDefaultY);
  ASSERT_EQ(s.knotCount, 20);
  for (int i = 0; i < s.knotCount; ++i) {
    EXPECT_NEAR(s.RealY(s.yParams.a[i]), data[static_cast<size_t>(i)], 0.6) << i;
  }
}

// Readings repeated 1e-14 further in x (knots 1.6e-15 apart in t): no
// arithmetic of the calculation holds the system, and the calculation fails
// instead of handing on a curve it did not compute.
TEST(IllConditionedSmoothing, ReadingsRepeatedTooCloseFailTheCalculation) {
  splParObj s(20);
  std::vector<double> data;
  AddRepeatedReadings(s, 1e-14, data);
  ASSERT_EQ(data.size(), 20u);
  s.SetSmoothParams(kDefaultX, kDefaultY);
  EXPECT_FALSE(s.Recalc());
  EXPECT_FALSE(s.isCalculated);
  EXPECT_EQ(s.knotCount, 20);
  EXPECT_EQ(s.xParams.smoothing.arithmetic, SmoothArithmetic::kDoubleDouble);
}

// A noisy sine of 2,001 points with one reading repeated gap further in x
// (the same y).
void AddSineWithRepeatedReading(splParObj& s, double sigma, std::uint32_t seed, int repeated,
                                double gap) {
  constexpr int n = 2001;
  std::mt19937 generator(seed);
  for (int i = 0; i < n; ++i) {
    const double x = 2 * std::numbers::pi * i / (n - 1);
    const double y = std::sin(x) + sigma * Gauss(generator);
    ASSERT_TRUE(s.AddPt(x, y));
    if (i == repeated) {
      ASSERT_TRUE(s.AddPt(x + gap, y));
    }
  }
}

// At a condition far beyond double's (and extended's) precision the
// refinement's first correction looks small although the factorisation has
// lost the system: one of its pivots cancels to far below its diagonal.
// Such a curve is computed in a wider arithmetic or the calculation fails;
// a curve handed on is the smoothing spline.
TEST(IllConditionedSmoothing, OneReadingRepeatedInANoisySine) {
  struct Case {
    std::uint32_t seed;
    int repeated;
    double gap;
  };
  const Case cases[] = {
      {1, 700, 1e-12},   // the double run's y once passed 4e-3 of the range off
      {3, 3, 2e-14},     // 1.3e-2 off in double
      {3, 400, 1e-13},   // 1e-2 off in double
      {3, 1000, 1e-12},  // 2.9e-3 off in extended
      {2, 1300, 5e-13},  // 6.5e-3 off in extended
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "seed " << c.seed << ", reading " << c.repeated
                                      << " repeated " << c.gap << " further");
    splParObj s(2002);
    AddSineWithRepeatedReading(s, 0.02, c.seed, c.repeated, c.gap);
    s.SetSmoothParams(kDefaultX, kDefaultY);
    if (!s.Recalc()) continue;
    EXPECT_EQ(s.yParams.smoothing.arithmetic, SmoothArithmetic::kDoubleDouble);
    const Comparison cx = CompareWithReference(s, s.xParams, s.knotX, kWeightX);
    const Comparison cy = CompareWithReference(s, s.yParams, s.knotY, kWeightY);
    EXPECT_LT(cx.deviation, 1e-3) << "x, p " << cx.p;
    EXPECT_LT(cy.deviation, 1e-3) << "y, p " << cy.p;
  }
}

// A reading repeated 1e-9 further: too close for double, within what
// extended arithmetic holds.
TEST(IllConditionedSmoothing, RepeatedReadingComputedInExtended) {
  splParObj s(2002);
  AddSineWithRepeatedReading(s, 0.1, 1, 700, 1e-9);
  ExpectTheSmoothingSpline(s, kDefaultX, kDefaultY);
  EXPECT_EQ(s.xParams.smoothing.arithmetic, SmoothArithmetic::kExtended);
}

// A noisy sine of 40,000 knots at y setting 5 (p near 1e13).
TEST(IllConditionedSmoothing, NoisySineSmoothedMoreThanItsNoiseNeeds) {
  const int n = 40000;
  splParObj s(n);
  AddNoisySine(s, n, 0.05, 11);
  ExpectTheSmoothingSpline(s, kDefaultX, SmoothSetting{0, 3, 5.0});
}

// A spiral of three turns, its y read with noise, at the default settings
// (p near 7e8).
TEST(IllConditionedSmoothing, NoisySpiralAtTheDefaultSettings) {
  const int n = 70000;
  splParObj s(n);
  std::mt19937 generator(5);
  for (int i = 0; i < n; ++i) {
    const double angle = 6 * std::numbers::pi * i / (n - 1);
    const double r = 1 + angle;
    ASSERT_TRUE(s.AddPt(r * std::cos(angle), r * std::sin(angle) + 0.05 * Gauss(generator)));
  }
  ExpectTheSmoothingSpline(s, kDefaultX, kDefaultY);
}

}  // namespace
}  // namespace curvix
