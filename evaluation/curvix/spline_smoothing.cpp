#include "evaluation/curvix/spline_smoothing.hpp"

#include <cmath>
#include <vector>

namespace curvix {

namespace {

// A work array with indices -1 .. size - 2, zero at the start.
class WorkArray {
 public:
  explicit WorkArray(std::int32_t size) : store_(static_cast<std::size_t>(size) + 1, 0.0) {}
  double& operator[](std::int32_t i) { return store_[static_cast<std::size_t>(i + 1)]; }

 private:
  std::vector<double> store_;
};

double Sq(double v) { return v * v; }

}  // namespace

bool SmoothSpline(std::int32_t n1, std::int32_t n2, const double* x, const double* y,
                  const double* dy, double s, double* a, double* b, double* c, double* d,
                  SmoothOutcome& outcome, int maxPasses) {
  outcome = SmoothOutcome{};
  if (n1 < 0 || n2 <= n1) return false;
  const std::int32_t size = n2 + 2;
  WorkArray R(size), R1(size), R2(size), T(size), T1(size), U(size), V(size);
  double p = 0.0;
  const std::int32_t m1 = n1 + 1;
  const std::int32_t m2 = n2 - 1;

  double h = x[m1] - x[n1];
  double f = (y[m1] - y[n1]) / h;
  double g = 0.0;
  double e = 0.0;
  for (std::int32_t i = m1; i <= m2; ++i) {
    g = h;
    h = x[i + 1] - x[i];
    e = f;
    f = (y[i + 1] - y[i]) / h;
    a[i] = f - e;
    T[i] = 2.0 * (g + h) / 3.0;
    T1[i] = h / 3.0;
    R[i] = dy[i - 1] / g;
    R2[i] = dy[i + 1] / h;
    R1[i] = -dy[i] / g - dy[i] / h;
  }
  for (std::int32_t i = m1; i <= m2; ++i) {
    b[i] = Sq(R[i]) + Sq(R1[i]) + Sq(R2[i]);
    c[i] = R1[i] * R[i + 1] + R2[i] * R1[i + 1];
    d[i] = R2[i] * R[i + 2];
  }

  int passes = 0;
  double F2 = -s;
  for (;;) {
    if (++passes > maxPasses) {
      outcome.passes = passes - 1;
      return false;
    }
    for (std::int32_t i = m1; i <= m2; ++i) {
      double w = p * b[i] + T[i] - Sq(R1[i - 1]) - Sq(R2[i - 2]);
      if (w < 0.0) w = std::fabs(w);
      R[i] = 1.0 / std::sqrt(w);
      R1[i] = (p * c[i] + T1[i] - R1[i - 1] * R2[i - 1]) * R[i];
      R2[i] = p * d[i] * R[i];
    }
    for (std::int32_t i = m1; i <= m2; ++i)
      U[i] = (a[i] - R1[i - 1] * U[i - 1] - R2[i - 2] * U[i - 2]) * R[i];
    for (std::int32_t i = m2; i >= m1; --i)
      U[i] = (U[i] - R1[i] * U[i + 1] - R2[i] * U[i + 2]) * R[i];
    e = 0.0;
    h = 0.0;
    for (std::int32_t i = n1; i <= m2; ++i) {
      g = h;
      h = (U[i + 1] - U[i]) / (x[i + 1] - x[i]);
      V[i] = (h - g) * Sq(dy[i]);
      e += V[i] * (h - g);
    }
    V[n2] = -h * Sq(dy[n2]);
    e -= V[n2] * h;

    // A NaN never meets either stopping test: the run has failed.
    if (std::isnan(p) || std::isnan(e)) {
      outcome.passes = passes;
      return false;
    }
    g = F2;
    F2 = (p >= SqrtMaxDouble || e >= SqrtMaxDouble) ? NoValue : e * p * p;
    if (F2 >= s || F2 <= g) break;

    f = 0.0;
    h = (V[m1] - V[n1]) / (x[m1] - x[n1]);
    for (std::int32_t i = m1; i <= m2; ++i) {
      g = h;
      h = (V[i + 1] - V[i]) / (x[i + 1] - x[i]);
      const double w = (h - g - R1[i - 1] * R[i - 1] - R2[i - 2] * R[i - 2]) * R[i];
      f += w * w;
      R[i] = w;
    }
    const double hh = e - p * f;
    if (hh <= 0.0) break;
    p += (s - F2) / ((std::sqrt(s / e) + p) * hh);
  }

  for (std::int32_t i = n1; i <= n2; ++i) {
    a[i] = y[i] - p * V[i];
    c[i] = U[i];
  }
  for (std::int32_t i = n1; i <= m2; ++i) {
    h = x[i + 1] - x[i];
    d[i] = (c[i + 1] - c[i]) / (3.0 * h);
    b[i] = (a[i + 1] - a[i]) / h - (h * d[i] + c[i]) * h;
  }
  outcome.passes = passes;
  outcome.p = p;
  outcome.residual = F2;
  for (std::int32_t i = n1; i <= n2; ++i) {
    if (!std::isfinite(a[i]) || !std::isfinite(c[i])) return false;
    if (i < n2 && (!std::isfinite(b[i]) || !std::isfinite(d[i]))) return false;
  }
  return true;
}

bool SmoothSpline(std::int32_t n1, std::int32_t n2, const fltMin1ArrObj& x, const fltMin1ArrObj& y,
                  const fltMin1ArrObj& dy, double s, fltMin1ArrObj& a, fltMin1ArrObj& b,
                  fltMin1ArrObj& c, fltMin1ArrObj& d, int& passes, SmoothOutcome* outcome,
                  int maxPasses) {
  passes = 0;
  if (n1 < 0) return false;
  const fltMin1ArrObj* arrays[] = {&x, &y, &dy, &a, &b, &c, &d};
  for (const fltMin1ArrObj* arr : arrays) {
    if (arr->Capacity() <= n2) throw ContainerFault("smoothing arrays too small");
  }
  SmoothOutcome local;
  const bool ok = SmoothSpline(n1, n2, x.Base(), y.Base(), dy.Base(), s, a.Base(), b.Base(),
                               c.Base(), d.Base(), local, maxPasses);
  passes = local.passes;
  if (outcome) *outcome = local;
  return ok;
}

void LinearSegments(std::int32_t first, std::int32_t last, const fltMin1ArrObj& x,
                    const fltMin1ArrObj& y, fltMin1ArrObj& a, fltMin1ArrObj& b, fltMin1ArrObj& c,
                    fltMin1ArrObj& d) {
  std::int32_t k = first;
  double tp = x[first];
  double yp = y[first];
  for (std::int32_t i = first + 1; i <= last; ++i) {
    if (std::fabs(x[i] - tp) > 0.0) {
      a[k] = yp;
      b[k] = (y[i] - yp) / (x[i] - tp);
      c[k] = 0.0;
      d[k] = 0.0;
      ++k;
      tp = x[i];
      yp = y[i];
    }
  }
}

double CubicValue(const cubicRec& r, int k, double u) {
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

bool CubicStationary(const cubicRec& r, double& r1, double& r2) {
  return QuadRoots(3.0 * r.d, 2.0 * r.c, r.b, r1, r2);
}

cubicRec GetCubic(std::int32_t i, const fltMin1ArrObj& a, const fltMin1ArrObj& b,
                  const fltMin1ArrObj& c, const fltMin1ArrObj& d) {
  return {a[i], b[i], c[i], d[i]};
}

double CubicMinus(const cubicRec& r, double target, double u) {
  return ((r.d * u + r.c) * u + r.b) * u + r.a - target;
}

bool BracketRoot(const cubicRec& rec, double& lo, double& hi, double target) {
  if (lo == hi) {
    lo = lo / (2.0 * EpsDouble + 1.0) - EpsDouble;
    hi = EpsDouble + hi * (2.0 * EpsDouble + 1.0);
  }
  double f1 = CubicMinus(rec, target, lo);
  double f2 = CubicMinus(rec, target, hi);
  for (int round = 0; round < 50; ++round) {
    if (f1 * f2 > 0.0) {
      if (std::fabs(f1) >= std::fabs(f2)) {
        hi += 1.6 * (hi - lo);
        f2 = CubicMinus(rec, target, hi);
      } else {
        lo += 1.6 * (lo - hi);
        f1 = CubicMinus(rec, target, lo);
      }
      continue;
    }
    if (f1 == 0.0) hi = lo;
    if (f2 == 0.0) lo = hi;
    return true;
  }
  return false;
}

double BisectRoot(const cubicRec& rec, double lo, double hi, double tol, double target) {
  const double fh = CubicMinus(rec, target, hi);
  const double fl = CubicMinus(rec, target, lo);
  if (fl * fh >= 0.0) {
    if (fl == 0.0) return lo;
    return fh != 0.0 ? (lo + hi) / 2.0 : hi;
  }
  double r, dx;
  if (fl >= 0.0) {
    r = hi;
    dx = lo - hi;
  } else {
    r = lo;
    dx = hi - lo;
  }
  for (int round = 0; round < 53; ++round) {
    dx /= 2.0;
    const double m = r + dx;
    const double fm = CubicMinus(rec, target, m);
    if (fm <= 0.0) r = m;
    if (std::fabs(dx) < tol || fm == 0.0) break;
  }
  return r;
}

double SolveCubic(const cubicRec& rec, double target, double h) {
  double lo = 0.0;
  double hi = h;
  if (!BracketRoot(rec, lo, hi, target)) return h / 2.0;
  const double tol = std::fabs((lo + hi) * EpsDouble / 2.0);
  return BisectRoot(rec, lo, hi, tol, target);
}

}  // namespace curvix
