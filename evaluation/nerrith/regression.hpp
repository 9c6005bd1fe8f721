// Unweighted straight-line regression over flagged point records.
#pragma once

#include <cstdint>

namespace nerrith {

struct RegressionPoint {
  int32_t use;  // non-zero when the point takes part
  double x;
  double y;
};

void SetPoint(RegressionPoint& p, double x, double y) noexcept;
void ClearPoints(RegressionPoint* p, int32_t n) noexcept;
int32_t CountPoints(const RegressionPoint* p, int32_t n) noexcept;

// Fits y = slope * x + intercept over the records in use.  1 on success;
// 0 with fewer than 2 records in use, when all their x or all their y are
// equal, or when the fit is not finite: slope, intercept and correlation
// then stay as they were and both variances become 0.  The variances are
// the mean squared residuals in y and in x over m - 2 (0 for m = 2).
int LinearRegression(const RegressionPoint* p, int32_t n, double* slope, double* intercept,
                     double* correlation, double* varianceX, double* varianceY) noexcept;

}  // namespace nerrith
