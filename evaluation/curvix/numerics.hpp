// Floating-point constants and the small numeric routines the spline units
// rely on: sign tests, an overflow-safe hypotenuse, clamping, the between test
// of an interval and the real roots of a quadratic.
#pragma once

#include <limits>

namespace curvix {

// The spacing of doubles at 1, found the way the arithmetic itself shows it:
// halve e until 1 + e rounds to 1, then take twice the last e.
constexpr double MachineEpsilon() {
  double e = 1.0;
  while (1.0 + e / 2.0 != 1.0) e /= 2.0;
  return e;
}

inline constexpr double EpsDouble = MachineEpsilon();  // 2^-52
inline constexpr double MaxDouble = std::numeric_limits<double>::max();
extern const double SqrtMaxDouble;  // sqrt(MaxDouble)
// The marker for a value that cannot be formed; it reaches the host unchanged.
inline constexpr double NoValue = -MaxDouble;

// 0 for x = 0 (either zero), 1 for x > 0, -1 otherwise.
int SignOf(double x);
// True when exactly one of a and b has its sign bit set (+0 positive, -0 negative).
bool SignsDiffer(double a, double b);
// sqrt(a^2 + b^2) without overflow in the squares.
double Hypot(double a, double b);
// x below lo becomes lo, above hi becomes hi (lo is tested first).
void Clamp(double lo, double hi, double& x);
// x strictly between the bounds (either order) or equal to the first bound;
// equal to the second bound only when the first bound lies below it.
bool Between(double first, double second, double x);
// Real roots of a x^2 + b x + c = 0, the larger-magnitude root first; false
// (both roots NoValue) when there is none.
bool QuadRoots(double a, double b, double c, double& r1, double& r2);

// The highest degree that PolyRootsIn takes.
inline constexpr int kMaxPolyDegree = 5;
// c[0] + c[1] x + ... + c[n] x^n.
double PolyValue(const double* c, int n, double x);
// The real roots in [lo, hi] of the polynomial of degree n <= kMaxPolyDegree
// with coefficients c[0 .. n], ascending, written to roots (room for n);
// returns their number.  Each stretch between the roots of the derivative
// (found the same way) is monotone and holds at most one root, whose
// bracket bisection narrows until its ends are adjacent doubles, or 200
// times at most (one more for every power of two by which an end exceeds
// 2^60).  So a root comes out to the last bit where it is no smaller than
// about 2^-147 of the bracket's width, and only within 2^-200 of the width
// otherwise: the root 1e-300 of 1e300 x - 1 comes out as 3.1e-61 within
// [0, 1], as 1.4e-42 within (-MaxDouble, MaxDouble).  The nearest point
// passes one interval of its curve, where a root that near its start is
// its start.  A root where the polynomial only touches zero without
// changing sign is found only where it is exactly zero.  An infinite end
// stands for the largest double of its sign; a NaN end gives no roots.
int PolyRootsIn(const double* c, int n, double lo, double hi, double* roots);

}  // namespace curvix
