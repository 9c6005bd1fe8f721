// Synthetic voltammograms for the peak tests: Gaussian peaks on a linear
// background, sampled at the points 1 .. n, with their exact derivative in
// curve units per point.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "ostrilo/core/engine_records.hpp"

namespace ostrilo::testing {

struct Gaussian {
  double centre;  // point position
  double sigma;   // points
  double height;
};

struct Synthetic {
  double offset = 0.0;
  double slope = 0.0;  // per point
  std::vector<Gaussian> peaks;

  double Value(double x) const {
    double v = offset + slope * x;
    for (const Gaussian& g : peaks) {
      double u = (x - g.centre) / g.sigma;
      v += g.height * std::exp(-0.5 * u * u);
    }
    return v;
  }
  double Slope(double x) const {
    double v = slope;
    for (const Gaussian& g : peaks) {
      double u = (x - g.centre) / g.sigma;
      v -= g.height * u / g.sigma * std::exp(-0.5 * u * u);
    }
    return v;
  }
  Curve Values(int n) const {
    Curve c;
    for (int i = 1; i <= n; ++i) c.AppendTo(Value(i));
    return c;
  }
  Curve Slopes(int n) const {
    Curve c;
    for (int i = 1; i <= n; ++i) c.AppendTo(Slope(i));
    return c;
  }
};

// A window in point units.
inline Substance Window(const std::wstring& name, double umid, double tol, double wmin, double wmax,
                        double ithr, int type = 1) {
  Substance w;
  w.name = name;
  w.Umid = umid;
  w.Tol = tol;
  w.WMin = wmin;
  w.WMax = wmax;
  w.Ithr = ithr;
  w.baseLineType = type;
  return w;
}

}  // namespace ostrilo::testing
