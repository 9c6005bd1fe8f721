// Least-squares polynomial fit in a Chebyshev basis over the data's range.
#pragma once

#include <cstdint>

namespace calibrated {

// Terms that the caller's solution vector holds.
constexpr std::int32_t kMaxTerms = 10;

enum RegressionError : std::uint8_t {
  kFitted = 0,
  kTooFewPoints = 1,  // fewer than 2 points
  kBadTermCount = 2,  // fewer than 1 or more than kMaxTerms terms
  kFewerPointsThanTerms = 3,
  kSingular = 4,  // the normal equations (or the scaling) cannot be solved
};

struct RegressionOutput {
  double* solution;   // kMaxTerms coefficients, lowest power of x first
  double* fit;        // nPoints fitted values
  double* residuals;  // nPoints, fit - y
  double* standardDeviation;
  double* sumOfSquares;
};

// The error that the counts alone decide (kFitted when they allow a fit).
RegressionError CheckCounts(std::int32_t nPoints, std::int32_t nTerms);

// Fits a polynomial of nTerms coefficients to (x[i], y[i]), i < nPoints.
// The solution is always cleared first; fit, residuals, standard deviation
// and sum of squares are written only when the fit succeeds.
RegressionError FitPolynomial(std::int32_t nPoints, std::int32_t nTerms, const double* x,
                              const double* y, const RegressionOutput& out);

}  // namespace calibrated
