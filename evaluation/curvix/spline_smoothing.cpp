#include "evaluation/curvix/spline_smoothing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "evaluation/curvix/double_double.hpp"

namespace curvix {

namespace {

// A work array with indices -1 .. size - 1, zero at the start.
template <class Real>
class WorkArray {
 public:
  explicit WorkArray(std::int32_t size) : store_(static_cast<std::size_t>(size) + 1, Real(0)) {}
  Real& operator[](std::int32_t i) { return store_[static_cast<std::size_t>(i + 1)]; }
  Real operator[](std::int32_t i) const { return store_[static_cast<std::size_t>(i + 1)]; }

 private:
  std::vector<Real> store_;
};

template <class Real>
Real Sq(Real v) {
  return v * v;
}

template <class Real>
Real Abs(Real v) {
  return v < Real(0) ? -v : v;
}

template <class Real>
Real Sqrt(Real v) {
  return std::sqrt(v);
}

template <class Real>
Real InvSqrt(Real v) {
  return Real(1) / std::sqrt(v);
}

template <>
DoubleDouble InvSqrt(DoubleDouble v) {
  return InvSqrtDD(v);
}

template <>
DoubleDouble Sqrt(DoubleDouble v) {
  return v > 0.0 && static_cast<double>(v) <= MaxDouble ? v * InvSqrtDD(v) : v;
}

// Between the arithmetics: a plain cast where the language has one.
template <class To, class From>
To Convert(From v) {
  return static_cast<To>(v);
}

template <>
DoubleDouble Convert(long double v) {
  return DoubleDouble::FromLongDouble(v);
}

template <>
long double Convert(DoubleDouble v) {
  return v.ToLongDouble();
}

// A pivot of the factorisation that cancels to below this share of its
// diagonal keeps only some six digits of a double: the run fails and a wider
// arithmetic takes over.  The refinement's check cannot see that loss where
// the system's condition lies far beyond the arithmetic's precision (its
// first correction then looks small whatever precision its residual is
// formed in).  Extended arithmetic fails at the share that leaves it as many
// digits; double-double, the last arithmetic, only where a pivot is not
// positive.
inline constexpr double kLeastDoublePivotShare = 1e-10;
template <class Real>
inline constexpr double kLeastPivotShare = 0.0;
template <>
inline constexpr double kLeastPivotShare<double> = kLeastDoublePivotShare;
template <>
inline constexpr double kLeastPivotShare<long double> = kLeastDoublePivotShare*(
    std::numeric_limits<long double>::epsilon() / std::numeric_limits<double>::epsilon());

template <class Real>
bool IsNan(Real v) {
  return !(v == v);
}

// How one run of the iteration ended.
enum class RunEnd {
  kSettled,         // a stopping test of the iteration met
  kIllConditioned,  // a pivot came out zero or negative, or the curve failed the accuracy check
  kNotSettled,      // the pass cap, or a NaN that no stopping test meets
};

// The data of one smoothing run: the knots, values and weights as given,
// indices n1 .. n2.
struct Data {
  std::int32_t n1, n2;
  const double* x;
  const double* y;
  const double* dy;
};

// Reinsch's iteration in the arithmetic Real: the penta-diagonal system
// (T + p Q' D^2 Q) u = Q' y for the half second derivatives u, factorised by
// a square-root Cholesky decomposition, and Newton's steps on p towards a
// weighted residual of s.
template <class Real>
class ReinschRun {
 public:
  // a, b, c, d: the caller's coefficient arrays, which a run in double also
  // uses for its set-up until it writes the coefficients.
  ReinschRun(const Data& data, double* a, double* b, double* c, double* d)
      : n1(data.n1),
        n2(data.n2),
        m1(n1 + 1),
        m2(n2 - 1),
        x_(data.x),
        y_(data.y),
        dy_(data.dy),
        R(n2 + 2),
        R1(n2 + 2),
        R2(n2 + 2),
        T(n2 + 2),
        T1(n2 + 2),
        U(n2 + 2),
        V(n2 + 2),
        qy_(nullptr),
        gb_(nullptr),
        gc_(nullptr),
        gd_(nullptr) {
    if constexpr (std::is_same_v<Real, double>) {
      qy_ = a;
      gb_ = b;
      gc_ = c;
      gd_ = d;
    } else {
      const std::size_t size = static_cast<std::size_t>(n2) + 1;
      own_.assign(4 * size, Real(0));
      qy_ = own_.data();
      gb_ = qy_ + size;
      gc_ = gb_ + size;
      gd_ = gc_ + size;
    }
    if constexpr (!std::is_same_v<Real, double>) {
      for (std::int32_t i = n1; i < n2; ++i) invStep_.push_back(Real(1) / (X(i + 1) - X(i)));
    }
    Real h = X(m1) - X(n1);
    Real f = (Y(m1) - Y(n1)) / h;
    Real g = 0;
    Real e = 0;
    for (std::int32_t i = m1; i <= m2; ++i) {
      g = h;
      h = X(i + 1) - X(i);
      e = f;
      f = (Y(i + 1) - Y(i)) / h;
      qy_[i] = f - e;
      T[i] = Real(2) * (g + h) / Real(3);
      T1[i] = h / Real(3);
      R[i] = Dy(i - 1) / g;
      R2[i] = Dy(i + 1) / h;
      R1[i] = -Dy(i) / g - Dy(i) / h;
    }
    for (std::int32_t i = m1; i <= m2; ++i) {
      gb_[i] = Sq(R[i]) + Sq(R1[i]) + Sq(R2[i]);
      gc_[i] = R1[i] * R[i + 1] + R2[i] * R1[i + 1];
      gd_[i] = R2[i] * R[i + 2];
    }
  }

  RunEnd Iterate(double sd, int maxPasses, int& passes) {
    const Real s = sd;
    passes = 0;
    Real F2 = -s;
    for (;;) {
      if (++passes > maxPasses) {
        passes -= 1;
        return RunEnd::kNotSettled;
      }
      if (!Factor()) return RunEnd::kIllConditioned;
      Solve(U, [&](std::int32_t i) { return qy_[i]; });
      Real e = 0;
      Real h = 0;
      Real g = 0;
      for (std::int32_t i = n1; i <= m2; ++i) {
        g = h;
        h = Slope(U[i + 1] - U[i], i);
        V[i] = (h - g) * Sq(Dy(i));
        e += V[i] * (h - g);
      }
      V[n2] = -h * Sq(Dy(n2));
      e -= V[n2] * h;

      // A NaN never meets either stopping test: the run has failed.
      if (IsNan(p) || IsNan(e)) return RunEnd::kNotSettled;
      g = F2;
      F2 = (p >= Real(SqrtMaxDouble) || e >= Real(SqrtMaxDouble)) ? Real(NoValue) : e * p * p;
      residual = F2;
      if (F2 >= s || F2 <= g) return RunEnd::kSettled;

      Real f = 0;
      h = Slope(V[m1] - V[n1], n1);
      for (std::int32_t i = m1; i <= m2; ++i) {
        g = h;
        h = Slope(V[i + 1] - V[i], i);
        const Real w = (h - g - R1[i - 1] * R[i - 1] - R2[i - 2] * R[i - 2]) * R[i];
        f += w * w;
        R[i] = w;
      }
      const Real hh = e - p * f;
      if (hh <= Real(0)) return RunEnd::kSettled;
      p += (s - F2) / ((Sqrt(s / e) + p) * hh);
    }
  }

  // The coefficients of the curve from the last pass's solution.
  void Finish(double* a, double* b, double* c, double* d) const {
    auto value = [&](std::int32_t i) { return Y(i) - p * V[i]; };
    for (std::int32_t i = n1; i <= n2; ++i) {
      a[i] = static_cast<double>(value(i));
      c[i] = static_cast<double>(U[i]);
    }
    for (std::int32_t i = n1; i <= m2; ++i) {
      const Real h = X(i + 1) - X(i);
      const Real di = (U[i + 1] - U[i]) / (Real(3) * h);
      d[i] = static_cast<double>(di);
      b[i] = static_cast<double>((value(i + 1) - value(i)) / h - (h * di + U[i]) * h);
    }
  }

  // How far the last pass's curve may lie from the exact smoothing spline at
  // its p, as estimated by two steps of iterative refinement whose residuals
  // are formed in the arithmetic Acc: true when the first correction moves
  // no value of the curve by more than tol and the second is clearly smaller
  // (the refinement converges, so the correction measures the error).
  template <class Acc>
  bool Accurate(double tol) {
    if (m1 > m2) return true;
    if (!Factor()) return false;
    // The set-up's right-hand side is no longer needed: its store holds the
    // first correction.
    Real* correction = qy_;
    for (std::int32_t i = n1; i <= n2; ++i) correction[i] = Real(0);
    WorkArray<Real> delta(n2 + 2);
    double previous = 0.0;
    for (int round = 0; round < 2; ++round) {
      Residual<Acc>(correction, delta);
      Solve(delta, [&](std::int32_t i) { return delta[i]; });
      const double moved = ValueChange(delta);
      if (IsNan(moved)) return false;
      if (round == 0) {
        if (moved > tol) return false;
        previous = moved;
        for (std::int32_t i = m1; i <= m2; ++i) correction[i] = delta[i];
      } else if (moved > std::max(0.25 * previous, 1e-3 * tol)) {
        return false;
      }
    }
    return true;
  }

  Real p = 0;
  Real residual = 0;

 private:
  Real X(std::int32_t i) const { return static_cast<Real>(x_[i]); }
  Real Y(std::int32_t i) const { return static_cast<Real>(y_[i]); }
  Real Dy(std::int32_t i) const { return static_cast<Real>(dy_[i]); }
  std::size_t Ix(std::int32_t i) const { return static_cast<std::size_t>(i - n1); }

  // diff / (x[i + 1] - x[i]); the wider arithmetics, whose division is
  // slow, multiply by the inverse step found once.
  Real Slope(Real diff, std::int32_t i) const {
    if constexpr (std::is_same_v<Real, double>) {
      return diff / (X(i + 1) - X(i));
    } else {
      return diff * invStep_[Ix(i)];
    }
  }

  // The square-root Cholesky factor of T + p Q' D^2 Q into R, R1, R2; false
  // when a pivot is not positive (the rounding has broken the factorisation
  // of a positive definite matrix) or has cancelled below the least share of
  // its diagonal that the arithmetic holds.
  bool Factor() {
    for (std::int32_t i = m1; i <= m2; ++i) {
      const Real diagonal = p * gb_[i] + T[i];
      const Real w = diagonal - Sq(R1[i - 1]) - Sq(R2[i - 2]);
      if constexpr (kLeastPivotShare < Real >> 0.0) {
        if (!(w > Real(kLeastPivotShare<Real>) * diagonal)) return false;
      } else if (!(w > Real(0))) {
        return false;
      }
      R[i] = InvSqrt(w);
      R1[i] = (p * gc_[i] + T1[i] - R1[i - 1] * R2[i - 1]) * R[i];
      R2[i] = p * gd_[i] * R[i];
    }
    return true;
  }

  // z := (T + p Q' D^2 Q)^-1 rhs by the factor; rhs(i) may read z[i]
  // itself, which is written only after it is read.
  template <class Rhs>
  void Solve(WorkArray<Real>& z, Rhs rhs) const {
    for (std::int32_t i = m1; i <= m2; ++i)
      z[i] = (rhs(i) - R1[i - 1] * z[i - 1] - R2[i - 2] * z[i - 2]) * R[i];
    for (std::int32_t i = m2; i >= m1; --i)
      z[i] = (z[i] - R1[i] * z[i + 1] - R2[i] * z[i + 2]) * R[i];
  }

  // r = Q' y - (T + p Q' D^2 Q) u in Acc for u = U + correction, which is
  // Q' a - T u with the curve's values a = y - p D^2 Q u: the natural spline
  // condition of the values against their second derivatives.  One sweep,
  // each knot's value formed once.
  template <class Acc>
  void Residual(const Real* correction, WorkArray<Real>& r) const {
    const Acc pa = Convert<Acc>(p);
    auto u = [&](std::int32_t i) { return Convert<Acc>(U[i]) + Convert<Acc>(correction[i]); };
    auto step = [&](std::int32_t i) {
      return static_cast<Acc>(x_[i + 1]) - static_cast<Acc>(x_[i]);
    };
    auto value = [&](std::int32_t i, Acc slopeBefore, Acc slopeAfter) {
      const Acc w = static_cast<Acc>(dy_[i]);
      return static_cast<Acc>(y_[i]) - pa * w * w * (slopeAfter - slopeBefore);
    };
    // at knot i: u, the steps and the values at i - 1, i and i + 1, and the
    // slope of u after i
    Acc uBefore = u(n1), uHere = u(m1), uAfter = u(m1 + 1);
    Acc hBefore = step(n1), hAfter = step(m1);
    const Acc slopeFirst = (uHere - uBefore) / hBefore;
    Acc slopeAfter = (uAfter - uHere) / hAfter;
    Acc aBefore = value(n1, Acc(0), slopeFirst);
    Acc aHere = value(m1, slopeFirst, slopeAfter);
    for (std::int32_t i = m1; i <= m2; ++i) {
      Acc uNext = 0, hNext = 0, slopeNext = 0;
      if (i + 1 < n2) {
        uNext = u(i + 2);
        hNext = step(i + 1);
        slopeNext = (uNext - uAfter) / hNext;
      }
      const Acc aAfter = value(i + 1, slopeAfter, slopeNext);
      const Acc qa = (aAfter - aHere) / hAfter - (aHere - aBefore) / hBefore;
      const Acc tu = (hBefore * uBefore + 2 * (hBefore + hAfter) * uHere + hAfter * uAfter) / 3;
      r[i] = Convert<Real>(qa - tu);
      uBefore = uHere;
      uHere = uAfter;
      uAfter = uNext;
      hBefore = hAfter;
      hAfter = hNext;
      slopeAfter = slopeNext;
      aBefore = aHere;
      aHere = aAfter;
    }
    r[n1] = r[n2] = Real(0);
  }

  // The largest change that a correction delta of u makes to the curve: to
  // the values, p D^2 Q delta, and between the knots delta h^2.
  double ValueChange(const WorkArray<Real>& delta) const {
    Real most = 0;
    Real slopeBefore = 0;
    for (std::int32_t i = n1; i <= n2; ++i) {
      const Real h = i < n2 ? X(i + 1) - X(i) : Real(0);
      const Real slopeAfter = i < n2 ? Slope(delta[i + 1] - delta[i], i) : Real(0);
      const Real change = Abs(p * Sq(Dy(i)) * (slopeAfter - slopeBefore));
      if (IsNan(change)) return std::nan("");
      most = std::max(most, change);
      if (i < n2) most = std::max(most, std::max(Abs(delta[i]), Abs(delta[i + 1])) * h * h);
      slopeBefore = slopeAfter;
    }
    return static_cast<double>(most);
  }

  const std::int32_t n1, n2, m1, m2;
  const double* x_;
  const double* y_;
  const double* dy_;
  // The factor's bands R, R1, R2, the bands T, T1 of T, the solution U and
  // the scaled second differences V; R also carries a pass's Newton sums.
  WorkArray<Real> R, R1, R2, T, T1, U, V;
  Real* qy_;  // Q' y, the divided differences of the values
  Real* gb_;  // the bands of Q' D^2 Q
  Real* gc_;
  Real* gd_;
  std::vector<Real> own_;      // their store in the wider arithmetics
  std::vector<Real> invStep_;  // 1 / (x[i + 1] - x[i]), wider arithmetics only
};

}  // namespace

namespace {

// One run of the iteration in Real, its result checked with residuals in
// Acc; the coefficients are written only for a run that settled and whose
// curve the check finds accurate.
template <class Real, class Acc>
RunEnd SmoothIn(const Data& data, double s, int maxPasses, double tol, double* a, double* b,
                double* c, double* d, SmoothOutcome& outcome) {
  ReinschRun<Real> run(data, a, b, c, d);
  RunEnd end = run.Iterate(s, maxPasses, outcome.passes);
  if (end != RunEnd::kSettled) return end;
  if (!run.template Accurate<Acc>(tol)) return RunEnd::kIllConditioned;
  run.Finish(a, b, c, d);
  outcome.p = static_cast<double>(run.p);
  outcome.residual = static_cast<double>(run.residual);
  return end;
}

}  // namespace

bool SmoothSpline(std::int32_t n1, std::int32_t n2, const double* x, const double* y,
                  const double* dy, double s, double* a, double* b, double* c, double* d,
                  SmoothOutcome& outcome, int maxPasses) {
  outcome = SmoothOutcome{};
  if (n1 < 0 || n2 <= n1) return false;
  const Data data{n1, n2, x, y, dy};
  const auto [lo, hi] = std::minmax_element(y + n1, y + n2 + 1);
  const double tol = kSmoothTolerance * (*hi - *lo);

  // Double arithmetic serves nearly every curve; where the system is too
  // ill-conditioned for it (knots very close in t, a very large p), the
  // same iteration runs again in extended and then in double-double
  // arithmetic.
  RunEnd end = SmoothIn<double, long double>(data, s, maxPasses, tol, a, b, c, d, outcome);
  outcome.arithmetic = SmoothArithmetic::kDouble;
  if (end == RunEnd::kIllConditioned) {
    end = SmoothIn<long double, DoubleDouble>(data, s, maxPasses, tol, a, b, c, d, outcome);
    outcome.arithmetic = SmoothArithmetic::kExtended;
  }
  if (end == RunEnd::kIllConditioned) {
    end = SmoothIn<DoubleDouble, DoubleDouble>(data, s, maxPasses, tol, a, b, c, d, outcome);
    outcome.arithmetic = SmoothArithmetic::kDoubleDouble;
  }
  if (end != RunEnd::kSettled) return false;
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

bool CubicStationary(const cubicRec& r, double& r1, double& r2) {
  return QuadRoots(3.0 * r.d, 2.0 * r.c, r.b, r1, r2);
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
