// Buffer curves: the pH of one calibration buffer at 0, 5, 10, ..., 95 degC.
#pragma once

#include <array>

namespace tamsel {

inline constexpr int kPointCount = 20;        // point k holds the pH at 5 * k degC
inline constexpr float kPointSpacing = 5.0f;  // degC between two points
inline constexpr int kBuiltInCurveCount = 65;

// A value of 0 (for the evaluation: any value that is not above 0) means
// that the buffer has no value at that temperature.
using BufferCurve = std::array<float, kPointCount>;

// The built-in curves 0 to 64, generated from data/ph_buffer_curves.tsv.
extern const std::array<BufferCurve, kBuiltInCurveCount> kBuiltInCurves;

}  // namespace tamsel
