#include "evaluation/calibrated/spline_refine.hpp"

#include <cmath>
#include <cstddef>
#include <vector>

namespace calibrated {

namespace {

// An end derivative above this selects the natural end condition.
constexpr double kNaturalEnd = 0.99e30;

// Second derivatives of the cubic spline through (x[i], y[i]) with the first
// derivatives d1 at the start and dn at the end (tridiagonal elimination).
std::vector<double> SecondDerivatives(const std::vector<double>& x, const std::vector<double>& y,
                                      double d1, double dn) {
  const std::size_t n = x.size();
  std::vector<double> y2(n, 0.0), u(n, 0.0);
  if (d1 <= kNaturalEnd) {
    y2[0] = -0.5;
    u[0] = (3.0 / (x[1] - x[0])) * ((y[1] - y[0]) / (x[1] - x[0]) - d1);
  }
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
    const double p = sig * y2[i - 1] + 2.0;
    y2[i] = (sig - 1.0) / p;
    u[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
    u[i] = (6.0 * u[i] / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
  }
  double qn = 0.0, un = 0.0;
  if (dn <= kNaturalEnd) {
    qn = 0.5;
    un = (3.0 / (x[n - 1] - x[n - 2])) * (dn - (y[n - 1] - y[n - 2]) / (x[n - 1] - x[n - 2]));
  }
  y2[n - 1] = (un - qn * u[n - 2]) / (qn * y2[n - 2] + 1.0);
  for (std::size_t k = n - 1; k-- > 0;) y2[k] = y2[k] * y2[k + 1] + u[k];
  return y2;
}

// The spline's grid: x = p + s/10 for the pixels p from the first to the
// second-to-last knot and s = 0..9.
struct Grid {
  std::vector<double> x, y;
};

Grid Evaluate(const std::vector<double>& x, const std::vector<double>& y,
              const std::vector<double>& y2) {
  Grid grid;
  const std::size_t intervals = x.size() - 1;
  grid.x.reserve(10 * intervals);
  grid.y.reserve(10 * intervals);
  std::size_t lo = 0;
  for (std::size_t p = 0; p < intervals; ++p) {
    for (int s = 0; s < 10; ++s) {
      const double at = x[0] + static_cast<double>(p) + s / 10.0;
      while (at > x[lo + 1]) ++lo;  // the grid only moves up
      const std::size_t hi = lo + 1;
      const double h = x[hi] - x[lo];
      const double a = (x[hi] - at) / h;
      const double b = (at - x[lo]) / h;
      grid.x.push_back(at);
      grid.y.push_back(a * y[lo] + b * y[hi] +
                       ((a * a * a - a) * y2[lo] + (b * b * b - b) * y2[hi]) * (h * h) / 6.0);
    }
  }
  return grid;
}

// Where the grid falls to half of max walking from best in direction step;
// 0 when the walk leaves the grid before. The crossing lies between the
// point found and its neighbour towards best; on the left it is measured
// from that neighbour, on the right from the point found.
double HalfMaximum(const Grid& grid, std::size_t best, float max, int step) {
  const double half = max / 2.0f;
  const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(grid.y.size());
  for (std::ptrdiff_t k = static_cast<std::ptrdiff_t>(best); k >= 0 && k < size; k += step) {
    if (!(grid.y[k] <= half)) continue;
    const std::ptrdiff_t inner = k - step;  // the neighbour towards best
    if (inner < 0 || inner >= size) return 0.0;
    const double yk = grid.y[k], yi = grid.y[inner];
    const double xk = grid.x[k], xi = grid.x[inner];
    if (std::fabs(yk - yi) <= 0.001) return (xk + xi) / 2.0;
    if (step < 0) return xi + (xk - xi) * (half - yi) / (yk - yi);
    return xk + (xi - xk) * (half - yk) / (yi - yk);
  }
  return 0.0;
}

void Refine(const float* counts, CalibPeak& peak) {
  const std::int32_t left = peak.left, right = peak.right;
  // A peak whose bounds do not name at least two detector pixels is
  // treated like one that is too wide.
  if (left < 0 || right <= left || right > kLastPixel || right - left + 1 >= kMaxSplinePixels) {
    peak.refined = peak.position;
    return;
  }
  const std::size_t m = static_cast<std::size_t>(right - left + 1);
  const double d1 = static_cast<double>(counts[left + 1]) - counts[left];
  const double dn = static_cast<double>(counts[right]) - counts[right - 1];

  std::vector<double> x(m), y(m);
  for (std::size_t k = 0; k < m; ++k) {
    x[k] = static_cast<double>(left) + static_cast<double>(k);
    y[k] = counts[left + static_cast<std::int32_t>(k)];
  }
  const Grid grid = Evaluate(x, y, SecondDerivatives(x, y, d1, dn));

  // The first of equal maxima wins; a spline that never exceeds 1.0 keeps
  // the first grid point.
  std::size_t best = 0;
  float max = 1.0f;
  for (std::size_t k = 0; k < grid.y.size(); ++k) {
    if (grid.y[k] > max) {
      max = static_cast<float>(grid.y[k]);
      best = k;
    }
  }
  peak.halfLeft = static_cast<float>(HalfMaximum(grid, best, max, -1));
  peak.halfRight = static_cast<float>(HalfMaximum(grid, best, max, +1));
  peak.refined = static_cast<float>(grid.x[best]);
  peak.splineMax = max;
}

}  // namespace

void RefinePeaks(std::int32_t nPeaks, const float* counts, CalibPeak* peaks) {
  for (std::int32_t i = 0; i < nPeaks && peaks[i].position != 0.0f && peaks[i].left != kLastPixel;
       ++i)
    Refine(counts, peaks[i]);
}

}  // namespace calibrated
