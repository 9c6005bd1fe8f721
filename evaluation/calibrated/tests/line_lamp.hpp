// Synthetic line-lamp spectra for the calibration tests: Gaussian lines on a
// baseline that rises and falls a little, so that the flank walks of the peak
// search stop at the floor's first rise instead of running across it.
#pragma once

#include <cmath>
#include <numbers>
#include <vector>

#include "evaluation/calibrated/calibrated.h"

namespace calibrated_test {

struct Line {
  double centre;  // pixel
  double amplitude;
  double sigma;
};

inline double Baseline(double x) {
  return 100.0 + 3.0 * std::sin(2.0 * std::numbers::pi * x / 23.0) + 0.002 * x;
}

// The continuous model that the spectrum samples.
inline double Model(const std::vector<Line>& lines, double x) {
  double value = Baseline(x);
  for (const Line& line : lines) {
    const double d = (x - line.centre) / line.sigma;
    value += line.amplitude * std::exp(-0.5 * d * d);
  }
  return value;
}

inline std::vector<float> Spectrum(const std::vector<Line>& lines, int pixels = CALIB_PIXELS) {
  std::vector<float> counts(pixels);
  for (int i = 0; i < pixels; ++i) counts[i] = static_cast<float>(Model(lines, i));
  return counts;
}

// Where the model crosses level between a (below) and b (above), by bisection.
inline double Crossing(const std::vector<Line>& lines, double level, double a, double b) {
  for (int i = 0; i < 200; ++i) {
    const double mid = (a + b) / 2.0;
    ((Model(lines, mid) < level) ? a : b) = mid;
  }
  return (a + b) / 2.0;
}

}  // namespace calibrated_test
