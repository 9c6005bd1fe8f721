// Assignment of reference lines to calibration peaks.
#pragma once

#include <cstdint>

#include "evaluation/calibrated/calibrated.h"

namespace calibrated {

// Reference lines beyond this many are not used.
constexpr std::int32_t kMaxReferenceLines = 100;

// For the peaks among peaks[0..nPeaks-1] whose position is not 0.0: sets the
// wavelength from coef (c0 first) at the refined position, then gives each,
// in order, its nearest free reference line when no later peak lies strictly
// closer to that line and it is within tolerance. The reference list ends at
// refCount, at the first value that is not positive, or after 100 lines.
void AssignWavelengths(std::int32_t nPeaks, CalibPeak* peaks, const double* coef, const float* refs,
                       float tolerance, std::int32_t refCount);

}  // namespace calibrated
