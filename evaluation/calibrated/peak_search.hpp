// The calibration peak search over any number of pixels.
//
// The library's findpeaks runs it over the whole detector; the spectrometer
// bridge runs the same search over a window around an expected line, with
// its own rounding, last level and failure codes, which are therefore
// parameters here.
#pragma once

#include <cstdint>

#include "evaluation/calibrated/calibrated.h"

namespace calibrated {

// Rounds a count to an integer level. Both forms are defined for every
// finite float: values beyond the integer range saturate.
using RoundCount = std::int64_t (*)(float);

// Nearest integer, halves to even, 64 bits (2.5 -> 2, 3.5 -> 4).
std::int64_t RoundHalfEven64(float value);
// Halves away from zero, 32 bits (2.5 -> 3, -2.5 -> -3).
std::int64_t RoundHalfAwayFromZero32(float value);

// Which levels the threshold passes visit, counting down from the threshold.
enum class LastLevel {
  TruncatedMean,  // down to the mean truncated toward zero, inclusive
  MeanAsReal,     // while the level is not below the mean as a real number
};

struct PeakSearchRules {
  RoundCount round = RoundHalfEven64;
  LastLevel lastLevel = LastLevel::TruncatedMean;
  std::int32_t tooManyPeaksCode = -1;  // maxPeaks above MAX_CALIBPOINTS
  std::int32_t invalidInputCode = -1;  // no pixels, null pointers, counts not finite
};

// Searches counts[0..pixels-1] for up to maxPeaks peaks and writes position,
// left, right and height of peaks[0..found-1]; other entries and fields stay
// as they are. Peaks come by decreasing level and, within a level, by pixel;
// the flanks of a found peak (down to the first rise on either side) cannot
// start another one. Returns 0, or one of the rules' failure codes (then
// nothing has been written).
std::int32_t FindPeaks(const float* counts, std::int32_t pixels, std::int32_t maxPeaks,
                       std::int32_t threshold, CalibPeak* peaks, const PeakSearchRules& rules);

}  // namespace calibrated
