// Narrowing of the host's doubles to the single precision the recognition
// computes in, without the undefined behaviour of a plain cast for values
// beyond the float range.
#pragma once

#include <cmath>
#include <limits>

namespace tamsel {

// The float nearest to x, as an IEEE conversion rounds it: magnitudes up to
// half an ulp above the largest float give the largest float, larger ones
// infinity; NaN stays NaN.
inline float NarrowToFloat(double x) {
  constexpr double kLargest = std::numeric_limits<float>::max();
  if (std::isnan(x) || std::fabs(x) <= kLargest) return static_cast<float>(x);
  constexpr double kOverflowBound = kLargest + 0x1p103;  // half an ulp above the largest float
  const float magnitude = std::fabs(x) < kOverflowBound ? std::numeric_limits<float>::max()
                                                        : std::numeric_limits<float>::infinity();
  return std::signbit(x) ? -magnitude : magnitude;
}

}  // namespace tamsel
