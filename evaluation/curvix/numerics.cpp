#include "evaluation/curvix/numerics.hpp"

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

}  // namespace curvix
