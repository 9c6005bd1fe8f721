// An independent least-squares oracle for the calibration fit, in long
// double over the values as the evaluation stores them: the model
// concentrations of every mode, the best line at a fixed term, and the
// optimum over E0, S and the term by a dense search of the term.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "evaluation/nerrith/mathext.hpp"
#include "evaluation/nerrith/nerrith_fit.hpp"

namespace nerrith::oracle {

using Real = long double;

// One calibration as the host hands it over.
struct Calibration {
  int mode;
  std::vector<double> potential, concentration, volume;
  double startSlope;
};

inline State StateOf(const Calibration& c) {
  State s{};
  s.mode = c.mode;
  s.n = static_cast<uint16_t>(c.potential.size());
  for (std::size_t i = 0; i < c.potential.size(); ++i) {
    s.potential[i] = ToSingle(c.potential[i]);
    s.concentration[i] = ToSingle(c.concentration[i]);
    s.volume[i] = ToSingle(c.volume[i]);
  }
  s.slope = c.startSlope;
  return s;
}

struct Model {
  int mode;
  std::vector<Real> u, c, v, added;
  explicit Model(const State& s) : mode(s.mode) {
    for (int i = 0; i < s.n && i < NERRITH_MAX_POINTS; ++i) {
      u.push_back(s.potential[i]);
      c.push_back(s.concentration[i]);
      v.push_back(s.volume[i]);
      added.push_back(i == 0 ? 0 : added.back() + v.back());
    }
  }
  explicit Model(const Calibration& cal) : Model(StateOf(cal)) {}
  // Concentration of point i when the fitted term is cb.
  Real At(std::size_t i, Real cb) const {
    if (mode == 0) return c[i] + cb;
    Real d = Added(i);
    if (mode == 1 || mode == 3) return (Sign() * c[1] * d + v[0] * cb) / (v[0] + d);
    return (Sign() * cb * d + c[0] * v[0]) / (v[0] + d);
  }
  // Its derivative with respect to cb.
  Real Rate(std::size_t i) const {
    if (mode == 0) return 1;
    Real d = Added(i);
    return (mode == 1 || mode == 3) ? v[0] / (v[0] + d) : Sign() * d / (v[0] + d);
  }
  // Volume added up to point i.
  Real Added(std::size_t i) const { return added[i]; }
  Real Sign() const { return (mode == 3 || mode == 4) ? -1 : 1; }
};

struct Fit {
  Real cb, slope, e0, quality, residualSum;
};

// Straight line through (log10 C, U) at a fixed term: the best E0 and S.
// A term that leaves a point without concentration is out of the model's
// range: infinite quality.
inline Fit LineAt(const Model& m, Real cb) {
  std::size_t count = m.u.size();
  Real x[NERRITH_MAX_POINTS], n = count, mx = 0, my = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!(m.At(i, cb) > 0)) return {cb, 0, 0, INFINITY, 0};
    x[i] = std::log10(m.At(i, cb));
    mx += x[i], my += m.u[i];
  }
  mx /= n, my /= n;
  Real sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < count; ++i)
    sxx += (x[i] - mx) * (x[i] - mx), sxy += (x[i] - mx) * (m.u[i] - my);
  Fit f{cb, sxy / sxx, 0, 0, 0};
  f.e0 = my - f.slope * mx;
  for (std::size_t i = 0; i < count; ++i) {
    Real r = f.e0 + f.slope * x[i] - m.u[i];
    f.quality += r * r, f.residualSum += r / m.At(i, cb);
  }
  return f;
}

// Sum of squares at (E0, S, cb); infinite where a point has no concentration.
inline Real SquaresAt(const Model& m, Real e0, Real slope, Real cb) {
  Real q = 0;
  for (std::size_t i = 0; i < m.u.size(); ++i) {
    Real ci = m.At(i, cb);
    if (!(ci > 0)) return INFINITY;
    Real r = e0 + slope * std::log10(ci) - m.u[i];
    q += r * r;
  }
  return q;
}

// The range of sample concentrations that leaves every point a positive
// concentration: above the standard removed (mode 3), below the ion that
// the sample can remove (mode 4).
inline void UsableTerms(const Model& m, Real& lo, Real& hi) {
  lo = 0, hi = INFINITY;
  Real last = m.Added(m.u.size() - 1);
  if (m.mode == 3) lo = m.c[1] * last / m.v[0];
  if (m.mode == 4) hi = m.c[0] * m.v[0] / last;
}

struct Optimum {
  Fit fit;
  bool interior;         // a minimum inside the range searched, not at its end
  Real seSlope, seTerm;  // standard errors at the optimum for noise sigma
};

// The least-squares optimum over E0, S and cb within [from, to] and the
// usable range: the best line at each term on a grid of the given number of
// steps that is logarithmic in the term and in its distance to a bound of
// the usable range, then a golden section between the grid neighbours of
// the best.
inline Optimum OptimumBetween(const Model& m, Real from, Real to, int steps, Real sigma) {
  Real lo, hi;
  UsableTerms(m, lo, hi);
  std::vector<Real> grid;
  from = std::max(from, lo), to = std::min(to, hi);
  for (int i = 0; i <= steps; ++i) grid.push_back(from * std::pow(to / from, Real(i) / steps));
  for (Real e = -9; e <= -0.2; e += 0.1) {
    if (lo > 0) grid.push_back(lo * (1 + std::pow(10.0L, e)));
    if (std::isfinite(hi)) grid.push_back(hi * (1 - std::pow(10.0L, e)));
  }
  std::sort(grid.begin(), grid.end());
  std::size_t best = 0;
  std::vector<Real> q;
  for (Real cb : grid) q.push_back(LineAt(m, cb).quality);
  for (std::size_t i = 1; i < grid.size(); ++i)
    if (q[i] < q[best]) best = i;
  Optimum o{};
  o.interior = best > 0 && best + 1 < grid.size() && std::isfinite(q[best]);
  if (!o.interior) return o;
  Real l = grid[best - 1], r = grid[best + 1];
  const Real g = (std::sqrt(5.0L) - 1) / 2;
  for (int i = 0; i < 90; ++i) {
    Real x1 = r - g * (r - l), x2 = l + g * (r - l);
    if (LineAt(m, x1).quality < LineAt(m, x2).quality)
      r = x2;
    else
      l = x1;
  }
  o.fit = LineAt(m, (l + r) / 2);
  // Standard errors from the Jacobian (1, log10 C, dE/dcb) at the optimum.
  Real a[3][3] = {};
  for (std::size_t i = 0; i < m.u.size(); ++i) {
    Real ci = m.At(i, o.fit.cb);
    Real row[3] = {1, std::log10(ci), o.fit.slope * m.Rate(i) / (ci * std::log(10.0L))};
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) a[j][k] += row[j] * row[k];
  }
  auto cof = [&](int r0, int c0) {
    int r1 = (r0 + 1) % 3, r2 = (r0 + 2) % 3, c1 = (c0 + 1) % 3, c2 = (c0 + 2) % 3;
    return a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1];
  };
  Real det = a[0][0] * cof(0, 0) + a[0][1] * cof(0, 1) + a[0][2] * cof(0, 2);
  o.seSlope = sigma * std::sqrt(std::fabs(cof(1, 1) / det));
  o.seTerm = sigma * std::sqrt(std::fabs(cof(2, 2) / det));
  return o;
}

// The optimum within [near / 1000, near * 1000] on a grid of 300 steps.
inline Optimum GlobalOptimum(const Model& m, Real near, Real sigma) {
  return OptimumBetween(m, near / 1000, near * 1000, 300, sigma);
}

}  // namespace nerrith::oracle
