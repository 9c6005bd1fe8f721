#include "evaluation/calibrated/poly_regression.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace calibrated {

namespace {

constexpr double kNearlyZero = 1e-15;

bool NearlyZero(double v) { return std::fabs(v) < kNearlyZero; }

// Row-major square matrix of the normal equations.
struct NormalEquations {
  std::size_t n;
  std::vector<double> a;  // n * n
  std::vector<double> r;  // n
  double& at(std::size_t row, std::size_t col) { return a[row * n + col]; }
};

// Gaussian elimination with partial pivoting and back substitution; false
// when a pivot is nearly zero.
bool Solve(NormalEquations& eq, std::vector<double>& coef) {
  const std::size_t n = eq.n;
  coef.assign(n, 0.0);
  if (n == 1) {
    if (NearlyZero(eq.at(0, 0))) return false;
    coef[0] = eq.r[0] / eq.at(0, 0);
    return true;
  }
  for (std::size_t c = 0; c + 1 < n; ++c) {
    std::size_t p = c;
    for (std::size_t q = c + 1; q < n; ++q)
      if (std::fabs(eq.at(q, c)) > std::fabs(eq.at(p, c))) p = q;
    if (p != c) {
      for (std::size_t l = 0; l < n; ++l) std::swap(eq.at(p, l), eq.at(c, l));
      std::swap(eq.r[p], eq.r[c]);
    } else if (NearlyZero(eq.at(c, c))) {
      return false;
    }
    for (std::size_t q = c + 1; q < n; ++q) {
      if (NearlyZero(eq.at(q, c))) continue;
      const double factor = -eq.at(q, c) / eq.at(c, c);
      for (std::size_t l = c; l < n; ++l) eq.at(q, l) += factor * eq.at(c, l);
      eq.r[q] += factor * eq.r[c];
    }
  }
  if (NearlyZero(eq.at(n - 1, n - 1))) return false;
  for (std::size_t row = n; row-- > 0;) {
    double sum = eq.r[row];
    for (std::size_t l = row + 1; l < n; ++l) sum -= eq.at(row, l) * coef[l];
    coef[row] = sum / eq.at(row, row);
  }
  return true;
}

}  // namespace

RegressionError CheckCounts(std::int32_t nPoints, std::int32_t nTerms) {
  // A later test overwrites an earlier one.
  RegressionError error = kFitted;
  if (nPoints < 2) error = kTooFewPoints;
  if (nTerms <= 0) error = kBadTermCount;
  if (nPoints < nTerms) error = kFewerPointsThanTerms;
  // The caller's solution holds kMaxTerms coefficients.
  if (nTerms > kMaxTerms) error = kBadTermCount;
  return error;
}

RegressionError FitPolynomial(std::int32_t nPoints, std::int32_t nTerms, const double* x,
                              const double* y, const RegressionOutput& out) {
  std::fill(out.solution, out.solution + kMaxTerms, 0.0);
  if (const RegressionError error = CheckCounts(nPoints, nTerms); error != kFitted) return error;

  const std::size_t points = static_cast<std::size_t>(nPoints);
  const std::size_t terms = static_cast<std::size_t>(nTerms);

  // Map x onto [-1, 1]: u = m x + k. A single term needs no scaling (the
  // fit is the mean); with more, a constant or non-finite x leaves the
  // scaling undefined, which is reported as singular.
  double m = 0.0, k = 0.0;
  if (terms > 1) {
    if (!std::all_of(x, x + points, [](double v) { return std::isfinite(v); })) return kSingular;
    const auto [lo, hi] = std::minmax_element(x, x + points);
    if (!(*hi > *lo)) return kSingular;
    m = 2.0 / (*hi - *lo);
    k = -(*hi + *lo) * m / 2.0;
    if (!std::isfinite(m) || !std::isfinite(k)) return kSingular;
  }

  // Chebyshev polynomials of the first kind in u, per point.
  std::vector<double> basis(points * terms);
  for (std::size_t i = 0; i < points; ++i) {
    double* b = &basis[i * terms];
    const double u = m * x[i] + k;
    b[0] = 1.0;
    if (terms > 1) b[1] = u;
    for (std::size_t j = 2; j < terms; ++j) b[j] = 2.0 * u * b[j - 1] - b[j - 2];
  }

  NormalEquations eq{terms, std::vector<double>(terms * terms, 0.0),
                     std::vector<double>(terms, 0.0)};
  for (std::size_t j = 0; j < terms; ++j) {
    for (std::size_t l = 0; l < terms; ++l) {
      double sum = 0.0;
      for (std::size_t i = 0; i < points; ++i) sum += basis[i * terms + j] * basis[i * terms + l];
      eq.at(j, l) = sum;
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < points; ++i) sum += basis[i * terms + j] * y[i];
    eq.r[j] = sum;
  }

  std::vector<double> a;
  if (!Solve(eq, a)) return kSingular;

  double squares = 0.0;
  for (std::size_t i = 0; i < points; ++i) {
    double value = 0.0;
    for (std::size_t j = 0; j < terms; ++j) value += a[j] * basis[i * terms + j];
    out.fit[i] = value;
    out.residuals[i] = value - y[i];
    squares += out.residuals[i] * out.residuals[i];
  }
  *out.sumOfSquares = squares;
  *out.standardDeviation =
      points == terms ? 0.0 : std::sqrt(squares / static_cast<double>(points - terms));

  // Powers of x of T_j(m x + k): P_0 = 1, P_1 = k + m x,
  // P_j = 2 (k + m x) P_(j-1) - P_(j-2).
  std::vector<double> older(terms, 0.0), previous(terms, 0.0), current(terms, 0.0);
  for (std::size_t j = 0; j < terms; ++j) {
    if (j == 0) {
      current[0] = 1.0;
    } else if (j == 1) {
      current.assign(terms, 0.0);
      current[0] = k;
      current[1] = m;
    } else {
      for (std::size_t p = 0; p < terms; ++p)
        current[p] = 2.0 * k * previous[p] + (p > 0 ? 2.0 * m * previous[p - 1] : 0.0) - older[p];
    }
    for (std::size_t p = 0; p <= j; ++p) out.solution[p] += a[j] * current[p];
    older = previous;
    previous = current;
  }
  return kFitted;
}

}  // namespace calibrated
