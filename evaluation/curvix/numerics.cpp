#include "evaluation/curvix/numerics.hpp"

#include <algorithm>
#include <cmath>

namespace curvix {

const double SqrtMaxDouble = std::sqrt(MaxDouble);

int SignOf(double x) {
  if (x == 0.0) return 0;
  return x > 0.0 ? 1 : -1;
}

bool SignsDiffer(double a, double b) { return std::signbit(a) != std::signbit(b); }

double Hypot(double a, double b) {
  const double p = std::fabs(a);
  const double q = std::fabs(b);
  if (p >= q) {
    if (p == 0.0) return 0.0;
    const double r = q / p;
    return p * std::sqrt(r * r + 1.0);
  }
  const double r = p / q;
  return q * std::sqrt(r * r + 1.0);
}

void Clamp(double lo, double hi, double& x) {
  if (x < lo) {
    x = lo;
  } else if (x > hi) {
    x = hi;
  }
}

bool Between(double first, double second, double x) {
  if (first - x == 0.0) return true;
  return SignsDiffer(second - x, first - x);
}

bool QuadRoots(double a, double b, double c, double& r1, double& r2) {
  if (a != 0.0) {
    const double D = b * b - 4.0 * a * c;
    if (D >= 0.0) {
      double s = std::sqrt(D);
      if (b < 0.0) s = -s;
      const double q = -0.5 * (b + s);
      r1 = q / a;
      r2 = c / q;
      return true;
    }
    r1 = r2 = NoValue;
    return false;
  }
  if (b != 0.0) {
    r1 = r2 = -c / b;
    return true;
  }
  r1 = r2 = NoValue;
  return false;
}

double PolyValue(const double* c, int n, double x) {
  double v = 0.0;
  for (int k = n; k >= 0; --k) v = v * x + c[k];
  return v;
}

namespace {

// Halvings that take any bracket of doubles of the unit range down to
// adjacent doubles; a bracket whose ends reach beyond 2^60 gets one more for
// every further power of two.
constexpr int kMaxHalvings = 200;
constexpr int kHalvingsExponent = 60;

// The root of c in [a, b], where fa and fb have different signs.
double BisectPoly(const double* c, int n, double a, double b, double fa) {
  const int size = std::ilogb(std::max(std::fabs(a), std::fabs(b)));
  const int halvings = kMaxHalvings + std::max(0, size - kHalvingsExponent);
  for (int round = 0;; ++round) {
    // b - a overflows for ends of different signs far apart, a + b for ends
    // of one sign.
    const double m = std::signbit(a) != std::signbit(b) ? (a + b) / 2.0 : a + (b - a) / 2.0;
    if (!(m > a && m < b) || round == halvings) return m;
    const double fm = PolyValue(c, n, m);
    if (fm == 0.0) return m;
    if (SignsDiffer(fm, fa)) {
      b = m;
    } else {
      a = m;
      fa = fm;
    }
  }
}

}  // namespace

int PolyRootsIn(const double* c, int n, double lo, double hi, double* roots) {
  while (n > 0 && c[n] == 0.0) --n;
  if (n <= 0 || n > kMaxPolyDegree || !(lo <= hi)) return 0;
  // Every root is finite: an infinite end stands for the largest double of
  // its sign, and the bisection's count of halvings stays that of a finite
  // bracket.
  lo = std::clamp(lo, -MaxDouble, MaxDouble);
  hi = std::clamp(hi, -MaxDouble, MaxDouble);
  // The stretches between lo, the roots of the derivative inside and hi.
  double points[kMaxPolyDegree + 1];
  int m = 0;
  points[m++] = lo;
  if (n >= 2) {
    double derivative[kMaxPolyDegree];
    for (int k = 1; k <= n; ++k) derivative[k - 1] = k * c[k];
    double critical[kMaxPolyDegree];
    const int found = PolyRootsIn(derivative, n - 1, lo, hi, critical);
    for (int j = 0; j < found; ++j) {
      if (critical[j] > points[m - 1] && critical[j] < hi) points[m++] = critical[j];
    }
  }
  points[m++] = hi;
  int count = 0;
  double fa = PolyValue(c, n, points[0]);
  if (fa == 0.0) roots[count++] = points[0];
  for (int j = 1; j < m && count < n; ++j) {
    const double fb = PolyValue(c, n, points[j]);
    if (fb == 0.0) {
      roots[count++] = points[j];
    } else if (fa != 0.0 && SignsDiffer(fa, fb)) {
      roots[count++] = BisectPoly(c, n, points[j - 1], points[j], fa);
    }
    fa = fb;
  }
  return count;
}

}  // namespace curvix
