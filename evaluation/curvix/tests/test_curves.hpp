// Curves and settings for the tests of the evaluation, the nearest point and
// the tangents: smoothing settings without smoothing, noisy samples
// of a sine with a seeded, fully specified generator, and the pixel scales of
// a graph in the host's units.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>

#include "evaluation/curvix/spline_object.hpp"

namespace curvix::testing {

// Smoothing settings without smoothing: interpolating cubics, and straight
// pieces between the points.
inline const SmoothSetting kInterpolate{0, 3, 0.0};
inline const SmoothSetting kPolygon{0, 1, 0.0};

// A standard normal deviate by the Box-Muller transform of two uniform
// deviates in (0, 1); std::mt19937 gives the same numbers everywhere, unlike
// the library's normal distributions.
inline double Gauss(std::mt19937& generator) {
  const double u1 = (generator() + 1.0) / 4294967297.0;
  const double u2 = (generator() + 1.0) / 4294967297.0;
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

// n points of sin(x) on 0 .. 2 pi with Gaussian noise of deviation sigma.
inline void AddNoisySine(splParObj& s, int n, double sigma, std::uint32_t seed) {
  std::mt19937 generator(seed);
  for (int i = 0; i < n; ++i) {
    const double x = 2.0 * std::numbers::pi * i / (n - 1);
    s.AddPt(x, std::sin(x) + sigma * Gauss(generator));
  }
}

// The graph of noisy sines: x -0.5 .. 6.8 over 800 pixels, y -1.4 .. 1.4
// over 600.
inline const GraphAxis kSineX{-0.5, 6.8, 800};
inline const GraphAxis kSineY{-1.4, 1.4, 600};

// A uniform deviate in lo .. hi from the generator's next number.
inline double Uniform(std::mt19937& g, double lo, double hi) {
  return lo + (hi - lo) * (g() / 4294967296.0);
}

// Pixels per unit of the host along one axis of the graph.
inline double PixelsPerUnit(const GraphAxis& axis) {
  return axis.pix / (axis.maxWld - axis.minWld);
}

}  // namespace curvix::testing
