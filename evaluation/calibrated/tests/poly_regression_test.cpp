/*
 * Tests calculateregression, a polynomial least-squares fit, against several references: exact
 * polynomials, an independent Householder QR fit in long double, its error codes and its
 * null-pointer refusals. Regress wraps every call and presets each output to a sentinel, so a test
 * can see which outputs the call actually wrote. In the shown cases a failed fit still returns 0
 * and reports the failure through error. Only null required pointers make the call return -4.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "evaluation/calibrated/calibrated.h"

namespace {

struct Fit {
  int16_t result = 0;
  uint8_t error = 0xFF;
  // Ten slots match the ten coefficients the tests read; presetting them to 7.0 lets the zero
  // checks prove the call clears the unused powers.
  std::vector<double> solution = std::vector<double>(10, 7.0);
  std::vector<double> fit, residuals;
  double sd = -1.0, squares = -1.0;
};

Fit Regress(const std::vector<double>& x, const std::vector<double>& y, int terms) {
  Fit f;
  f.fit.assign(x.size(), -1.0);
  f.residuals.assign(x.size(), -1.0);
  // data() on an empty vector may return null; none keeps the pointers non-null, so a zero-point
  // call reaches the count checks instead of the -4 refusal.
  double none[1] = {0.0};  // no points still come with valid pointers
  auto data = [&](auto& v) { return v.empty() ? none : v.data(); };
  f.result = calculateregression(static_cast<int32_t>(x.size()), terms, data(x), data(y),
                                 f.solution.data(), data(f.fit), data(f.residuals), &f.sd,
                                 &f.squares, &f.error);
  return f;
}

// An independent least-squares fit: Householder QR in long double of the
// Vandermonde matrix in t = x / scale; returns the coefficients in powers of x.
std::vector<long double> QrFit(const std::vector<double>& x, const std::vector<double>& y,
                               int terms, long double scale) {
  const std::size_t n = x.size(), m = static_cast<std::size_t>(terms);
  std::vector<std::vector<long double>> a(n, std::vector<long double>(m));
  std::vector<long double> b(y.begin(), y.end());
  for (std::size_t i = 0; i < n; ++i) {
    // Dividing by scale keeps the powers near 1. For example, x = 3648 with scale 3648 gives t³ =
    // 1 instead of about 4.9e10, which keeps the columns comparable for QR.
    long double t = x[i] / scale, power = 1.0L;
    for (std::size_t j = 0; j < m; ++j, power *= t) a[i][j] = power;
  }
  for (std::size_t c = 0; c < m; ++c) {
    long double norm = 0.0L;
    for (std::size_t i = c; i < n; ++i) norm += a[i][c] * a[i][c];
    norm = std::sqrt(norm);
    // Giving alpha the opposite sign to the diagonal entry makes v[c] = a[c][c] - alpha a sum
    // rather than a difference, avoiding cancellation.
    const long double alpha = a[c][c] > 0 ? -norm : norm;
    std::vector<long double> v(n, 0.0L);
    for (std::size_t i = c; i < n; ++i) v[i] = a[i][c];
    v[c] -= alpha;
    long double vv = 0.0L;
    for (std::size_t i = c; i < n; ++i) vv += v[i] * v[i];
    // Applies the reflection I - 2vvᵀ/(vᵀv) to rows c..n-1 of one column. The lambda yields a
    // reference, so the same code updates matrix columns and the right-hand side b.
    auto reflect = [&](auto&& column) {
      long double dot = 0.0L;
      for (std::size_t i = c; i < n; ++i) dot += v[i] * column(i);
      for (std::size_t i = c; i < n; ++i) column(i) -= 2.0L * dot / vv * v[i];
    };
    for (std::size_t j = c; j < m; ++j)
      reflect([&](std::size_t i) -> long double& { return a[i][j]; });
    reflect([&](std::size_t i) -> long double& { return b[i]; });
  }
  std::vector<long double> coef(m);
  // Back substitution on the upper triangle from the last row up; the r-- > 0 form stops at 0
  // without wrapping the unsigned index.
  for (std::size_t r = m; r-- > 0;) {
    long double s = b[r];
    for (std::size_t j = r + 1; j < m; ++j) s -= a[r][j] * coef[j];
    coef[r] = s / a[r][r];
  }
  // The fit gives d_j for powers of x/scale, and d_j·(x/scale)^j = (d_j/scale^j)·x^j. For example,
  // d_1 = 2 with scale 10 becomes 0.2 per unit of x.
  for (std::size_t j = 0; j < m; ++j) coef[j] /= std::pow(scale, static_cast<long double>(j));
  return coef;
}

// Deterministic noise in [-1, 1].
double Noise(int i) { return std::sin(12.9898 * i + 78.233) * 0.5 + std::cos(4.1414 * i) * 0.5; }

void ExpectAgreesWithQr(const std::vector<double>& x, const std::vector<double>& y, int terms,
                        long double scale, double relative) {
  const Fit f = Regress(x, y, terms);
  ASSERT_EQ(f.result, 0);
  ASSERT_EQ(f.error, 0);
  const auto qr = QrFit(x, y, terms, scale);
  for (int j = 0; j < terms; ++j)
    EXPECT_NEAR(f.solution[j], static_cast<double>(qr[j]),
                relative * std::fabs(static_cast<double>(qr[j])))
        << "power " << j;
  // Coefficients beyond the term count must be zero, not the 7.0 preset.
  for (int j = terms; j < 10; ++j) EXPECT_EQ(f.solution[j], 0.0);
  double squares = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    long double value = 0.0L, power = 1.0L;
    for (int j = 0; j < terms; ++j, power *= x[i]) value += qr[j] * power;
    EXPECT_NEAR(f.fit[i], static_cast<double>(value), 1e-9 * std::fabs(y[i]) + 1e-9);
    // Residuals are taken as fitted value minus measurement, in that order.
    EXPECT_DOUBLE_EQ(f.residuals[i], f.fit[i] - y[i]);
    squares += f.residuals[i] * f.residuals[i];
  }
  EXPECT_NEAR(f.squares, squares, 1e-12 * squares);
  // The standard deviation divides the residual sum of squares by the points left after the terms,
  // n - terms.
  EXPECT_NEAR(f.sd, std::sqrt(squares / static_cast<double>(x.size() - terms)), 1e-12);
}

TEST(CalculateRegression, ReproducesAnExactPolynomial) {
  std::vector<double> x, y;
  for (int i = 0; i < 10; ++i) {
    x.push_back(i);
    y.push_back(1.0 + 2.0 * i + 3.0 * i * i);
  }
  const Fit f = Regress(x, y, 3);
  ASSERT_EQ(f.result, 0);
  ASSERT_EQ(f.error, 0);
  EXPECT_NEAR(f.solution[0], 1.0, 1e-10);
  EXPECT_NEAR(f.solution[1], 2.0, 1e-10);
  EXPECT_NEAR(f.solution[2], 3.0, 1e-10);
  for (int j = 3; j < 10; ++j) EXPECT_EQ(f.solution[j], 0.0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    EXPECT_NEAR(f.fit[i], y[i], 1e-9);
    EXPECT_NEAR(f.residuals[i], 0.0, 1e-9);
  }
  EXPECT_NEAR(f.sd, 0.0, 1e-9);
  EXPECT_NEAR(f.squares, 0.0, 1e-18);
}

// With four points and four terms no degree of freedom remains; sd must come back as exactly 0,
// not the 0/0 of the formula the agreement check uses.
TEST(CalculateRegression, AsManyPointsAsTermsInterpolates) {
  const Fit f = Regress({1.0, 2.0, 4.0, 7.0}, {3.0, -1.0, 2.0, 5.0}, 4);
  ASSERT_EQ(f.error, 0);
  EXPECT_EQ(f.sd, 0.0);
  for (double r : f.residuals) EXPECT_NEAR(r, 0.0, 1e-12);
}

TEST(CalculateRegression, AgreesWithAnIndependentFit) {
  // A calibration cubic through 60 noisy lines (more than 50 points).
  std::vector<double> x, y;
  for (int i = 0; i < 60; ++i) {
    x.push_back(150.0 + 55.3 * i + 7.0 * Noise(i));
    y.push_back(180.0 + 0.21 * x.back() - 3.1e-6 * x.back() * x.back() +
                4.0e-10 * x.back() * x.back() * x.back() + 0.05 * Noise(i + 100));
  }
  // A scale near the largest x, about 3413 here, keeps t in [0, 1.07].
  ExpectAgreesWithQr(x, y, 4, 3648.0L, 1e-8);
}

// Every pixel is used with scale 3647, the last pixel, so t runs from 0 to 1 for a fourth-degree
// fit.
TEST(CalculateRegression, FourthDegreeOnRawPixelPositions) {
  std::vector<double> x, y;
  for (int i = 0; i < CALIB_PIXELS; ++i) {
    const double p = i;
    x.push_back(p);
    y.push_back(200.0 + 0.25 * p - 2.0e-5 * p * p + 3.0e-9 * p * p * p - 1.5e-13 * p * p * p * p +
                0.02 * Noise(i));
  }
  ExpectAgreesWithQr(x, y, 5, 3647.0L, 1e-8);
}

// Per the table: a term count outside 1..10 gives 2, even when there are also too few points (5
// points, 11 terms); fewer points than terms gives 3; one point with one term gives 1. Each still
// returns 0 and clears the solution.
TEST(CalculateRegression, ErrorCodes) {
  struct Case {
    int points, terms;
    uint8_t error;
  } cases[] = {
      {3, 4, 3},  {2, 0, 2},  {1, 5, 3},   {1, 1, 1},
      {0, 0, 2},  {5, -1, 2}, {20, 11, 2},  // the solution holds ten coefficients
      {5, 11, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.points << " points, " << c.terms << " terms");
    std::vector<double> x(static_cast<std::size_t>(c.points)), y(x.size());
    // x = y = i so only the counts, not the data, can cause the failure.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = y[i] = static_cast<double>(i);
    const Fit f = Regress(x, y, c.terms);
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(f.error, c.error);
    for (double s : f.solution) EXPECT_EQ(s, 0.0);
    EXPECT_EQ(f.sd, -1.0);
    EXPECT_EQ(f.squares, -1.0);
  }
}

TEST(CalculateRegression, XWithoutASpread) {
  // With two or more terms the scaling cannot be formed: singular, nothing
  // but the cleared solution written.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Equal x values, or a NaN among them, leave no spread; error 4 is reported and fit keeps its -1
  // preset.
  for (const auto& x : {std::vector<double>{5.0, 5.0, 5.0}, std::vector<double>{1.0, nan, 3.0}}) {
    const Fit f = Regress(x, {1.0, 2.0, 4.0}, 2);
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(f.error, 4);
    for (double s : f.solution) EXPECT_EQ(s, 0.0);
    for (double v : f.fit) EXPECT_EQ(v, -1.0);
    EXPECT_EQ(f.sd, -1.0);
  }
  // With one term the fit is the mean.
  const Fit mean = Regress({5.0, 5.0, 5.0}, {1.0, 2.0, 6.0}, 1);
  ASSERT_EQ(mean.error, 0);
  EXPECT_DOUBLE_EQ(mean.solution[0], 3.0);
  EXPECT_DOUBLE_EQ(mean.fit[2], 3.0);
  EXPECT_DOUBLE_EQ(mean.residuals[2], -3.0);
  EXPECT_DOUBLE_EQ(mean.squares, 14.0);
  EXPECT_DOUBLE_EQ(mean.sd, std::sqrt(7.0));
}

TEST(CalculateRegression, NullPointersAreRefused) {
  double x[2] = {0, 1}, y[2] = {0, 1}, solution[10], fit[2], residuals[2], sd, squares;
  uint8_t error = 0xFF;
  EXPECT_EQ(calculateregression(2, 2, nullptr, y, solution, fit, residuals, &sd, &squares, &error),
            -4);
  EXPECT_EQ(calculateregression(2, 2, x, y, solution, fit, residuals, &sd, &squares, nullptr), -4);
  EXPECT_EQ(calculateregression(2, 2, x, y, nullptr, fit, residuals, &sd, &squares, &error), -4);
  EXPECT_EQ(calculateregression(2, 2, x, y, solution, fit, nullptr, &sd, &squares, &error), -4);
  // The refusals above leave error untouched.
  EXPECT_EQ(error, 0xFF);
  // Counts that allow no fit need no data.
  EXPECT_EQ(calculateregression(0, 1, nullptr, nullptr, solution, nullptr, nullptr, nullptr,
                                nullptr, &error),
            0);
  EXPECT_EQ(error, 3);  // fewer points than terms overwrites fewer than two
}

}  // namespace
