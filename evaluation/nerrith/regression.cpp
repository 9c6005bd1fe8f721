// Straight-line regression (see regression.hpp).
#include "evaluation/nerrith/regression.hpp"

#include <cmath>

namespace nerrith {

// Marks the record as taking part; ClearPoints takes whole arrays out again.
void SetPoint(RegressionPoint& p, double x, double y) noexcept {
  p.use = 1;
  p.x = x;
  p.y = y;
}

void ClearPoints(RegressionPoint* p, int32_t n) noexcept {
  for (int32_t i = 0; p != nullptr && i < n; ++i) p[i].use = 0;
}

// A null array counts as 0 records in use, as ClearPoints does nothing with it.
int32_t CountPoints(const RegressionPoint* p, int32_t n) noexcept {
  int32_t count = 0;
  for (int32_t i = 0; p != nullptr && i < n; ++i)
    if (p[i].use != 0) ++count;
  return count;
}

// Works in two passes: one for the raw sums, then, on success, one for the residuals of the fitted
// line.
int LinearRegression(const RegressionPoint* p, int32_t n, double* slope, double* intercept,
                     double* correlation, double* varianceX, double* varianceY) noexcept {
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  int32_t m = 0;
  // Equal values are recognised by comparing them, not from the sums of
  // squares, whose cancellation leaves a tiny spread for equal values.
  bool xDiffer = false, yDiffer = false;
  // The first record in use is the reference for both equality checks, so one comparison per later
  // record is enough.
  const RegressionPoint* first = nullptr;
  for (int32_t i = 0; p != nullptr && i < n; ++i) {
    if (p[i].use == 0) continue;
    if (first == nullptr)
      first = &p[i];
    else {
      xDiffer = xDiffer || p[i].x != first->x;
      yDiffer = yDiffer || p[i].y != first->y;
    }
    sx += p[i].x;
    sy += p[i].y;
    sxx += p[i].x * p[i].x;
    syy += p[i].y * p[i].y;
    sxy += p[i].x * p[i].y;
    ++m;
  }
  double Sxx = 0, Syy = 0, Sxy = 0, b = 0, a = 0;
  bool ok = m >= 2 && xDiffer && yDiffer;
  if (ok) {
    // The centred sums follow from the raw ones: for (0,1), (1,3), (2,5) with m = 3, Sxx = 5 - 9/3
    // = 2 and Sxy = 13 - 27/3 = 4, so b = 2 and a = 3 - 2 = 1.
    Sxx = sxx - sx * sx / m;
    Syy = syy - sy * sy / m;
    Sxy = sxy - sx * sy / m;
    b = Sxy / Sxx;
    a = sy / m - b * sx / m;
    // Both spreads must be non-zero because the correlation below divides by the root of their
    // product.
    ok = Sxx != 0 && Syy != 0 && std::isfinite(b) && std::isfinite(a);
  }
  if (!ok) {
    *varianceX = 0;
    *varianceY = 0;
    return 0;
  }
  *slope = b;
  *intercept = a;
  *correlation = Sxy / std::sqrt(std::fabs(Sxx * Syy));
  double ex2 = 0, ey2 = 0;
  // The vertical residual ey and the horizontal residual ex of each record in use, measured
  // against the fitted line.
  for (int32_t i = 0; i < n; ++i) {
    if (p[i].use == 0) continue;
    double ey = b * p[i].x + a - p[i].y;
    double ex = (p[i].y - a) / b - p[i].x;
    ey2 += ey * ey;
    ex2 += ex * ex;
  }
  *varianceY = m > 2 ? ey2 / (m - 2) : 0;
  *varianceX = m > 2 ? ex2 / (m - 2) : 0;
  return 1;
}

}  // namespace nerrith
