// Refinement of calibration peaks by a cubic spline through their counts.
#pragma once

#include <cstdint>

#include "evaluation/calibrated/calibrated.h"

namespace calibrated {

// Peaks of this many pixels or more are not refined (refined = position).
constexpr std::int32_t kMaxSplinePixels = 500;
// The largest pixel number a peak bound may name.
constexpr std::int32_t kLastPixel = CALIB_PIXELS - 1;

// Refines peaks[0..] while the index is below nPeaks, the position is not
// 0.0 and the left bound is not kLastPixel: writes refined, splineMax,
// halfLeft and halfRight. counts is indexed with the peaks' pixel bounds.
void RefinePeaks(std::int32_t nPeaks, const float* counts, CalibPeak* peaks);

}  // namespace calibrated
