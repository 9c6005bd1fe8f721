// One coordinate of the spline curve as a function of the curve parameter:
// Reinsch's smoothing spline (a natural cubic spline within a weighted
// distance of the data) or straight segments, and the operations on one
// cubic piece a + b u + c u^2 + d u^3 that the evaluation units use.
#pragma once

#include <cstdint>

#include "evaluation/curvix/containers.hpp"

namespace curvix {

struct cubicRec {
  double a = 0.0;
  double b = 0.0;
  double c = 0.0;
  double d = 0.0;
};

// The iteration never needs nearly this many passes when it converges; it
// only stops a run whose numbers no longer lead anywhere.
inline constexpr int kMaxSmoothPasses = 10000;

// The arithmetic that computed a smoothing spline.  The iteration runs in
// double; where its factorisation cancels a pivot to below the share of its
// diagonal that the arithmetic holds, or its curve does not pass the
// accuracy check, it runs again in extended (64-bit significand) and then in
// double-double (106 bits).
enum class SmoothArithmetic { kDouble, kExtended, kDoubleDouble };

// A curve is taken when two steps of iterative refinement of its system move
// none of its values by more than this share of the values' range (and the
// second step moves them clearly less than the first).
inline constexpr double kSmoothTolerance = 1e-7;

// What one smoothing run ended with.
struct SmoothOutcome {
  int passes = 0;         // of the run in the arithmetic that gave the result
  double p = 0.0;         // the multiplier of the fit term (lambda = p / 2)
  double residual = 0.0;  // sum of ((a[i] - y[i]) / dy[i])^2, as the iteration saw it
  SmoothArithmetic arithmetic = SmoothArithmetic::kDouble;
};

// Smoothing spline over indices n1 .. n2 (at least two, x strictly
// increasing): writes a and c at n1 .. n2, b and d at n1 .. n2 - 1.  With
// s <= 0 it interpolates (natural cubic spline).  False when the iteration
// does not settle (pass cap, NaN), when its system is too ill-conditioned
// for the curve to be computed even in double-double arithmetic (a pivot of the
// factorisation not positive, or the accuracy check failed), or when a
// coefficient is not finite.
bool SmoothSpline(std::int32_t n1, std::int32_t n2, const fltMin1ArrObj& x, const fltMin1ArrObj& y,
                  const fltMin1ArrObj& dy, double s, fltMin1ArrObj& a, fltMin1ArrObj& b,
                  fltMin1ArrObj& c, fltMin1ArrObj& d, int& passes, SmoothOutcome* outcome = nullptr,
                  int maxPasses = kMaxSmoothPasses);

// The same on plain arrays indexed from element 0 (each a..d has n2 + 1 elements).
bool SmoothSpline(std::int32_t n1, std::int32_t n2, const double* x, const double* y,
                  const double* dy, double s, double* a, double* b, double* c, double* d,
                  SmoothOutcome& outcome, int maxPasses = kMaxSmoothPasses);

// Straight segments between consecutive points (a point with the parameter of
// the previous one is skipped); writes first .. last - 1.
void LinearSegments(std::int32_t first, std::int32_t last, const fltMin1ArrObj& x,
                    const fltMin1ArrObj& y, fltMin1ArrObj& a, fltMin1ArrObj& b, fltMin1ArrObj& c,
                    fltMin1ArrObj& d);

// k = 0 value, 1 first, 2 second, 3 third derivative; NoValue otherwise.
// Inline, with GetCubic: the nearest-point search and its index evaluate
// cubics in their innermost loops.
inline double CubicValue(const cubicRec& r, int k, double u) {
  switch (k) {
    case 0:
      return r.a + u * (r.b + u * (r.c + u * r.d));
    case 1:
      return r.b + u * (2.0 * r.c + 3.0 * r.d * u);
    case 2:
      return 2.0 * r.c + 6.0 * r.d * u;
    case 3:
      return 6.0 * r.d;
    default:
      return NoValue;
  }
}

// Roots of the first derivative.
bool CubicStationary(const cubicRec& rec, double& r1, double& r2);

inline cubicRec GetCubic(std::int32_t i, const fltMin1ArrObj& a, const fltMin1ArrObj& b,
                         const fltMin1ArrObj& c, const fltMin1ArrObj& d) {
  return {a[i], b[i], c[i], d[i]};
}

double CubicMinus(const cubicRec& rec, double target, double u);
bool BracketRoot(const cubicRec& rec, double& lo, double& hi, double target);
double BisectRoot(const cubicRec& rec, double lo, double hi, double tol, double target);
// u with cubic(u) = target, searched from [0, h]; h / 2 when no bracket is
// found; the result may lie outside [0, h].
double SolveCubic(const cubicRec& rec, double target, double h);

}  // namespace curvix
