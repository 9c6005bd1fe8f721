// Wavelength calibration of a spectrometer from a line-lamp spectrum (the
// record's intensity spectrum): a window around each expected line, the
// shared calibration peak search with the bridge's rules, the spline
// refinement of the calibration library, and a cubic fitted through the
// refined pixel positions and the expected wavelengths.
#pragma once

#include <cstdint>
#include <string>

#include "evaluation/calibrated/calibrated.h"
#include "prismol/list/spectrometer.hpp"
#include "prismol/list/spectrometer_list.hpp"
#include "prismol/measure/measuring_points.hpp"

namespace prismol {

inline constexpr std::int32_t kCalibrationThreshold = 16384;
inline constexpr int kCalibrationTerms = 4;  // a cubic

// The calibration library's file name, looked for beside the bridge.
inline constexpr const char* kCalibrationLibraryFile = "libcalibrated.so";

using SplinePeaksFunction = std::int16_t (*)(std::int32_t, const float*, CalibPeak*);
using FindWavelengthsFunction = std::int16_t (*)(std::int32_t, CalibPeak*, const double*,
                                                 const float*, float, std::int32_t);

// Loads the calibration library from `directory` once per process and
// keeps it; later calls hand out the same entry points.  False with the log
// or console line of the step that failed (nothing is kept then).
bool LoadCalibrateDLL(const std::string& directory, CalibrationEntryPoints& entryPoints);
// Writes the log lines only: the library stays loaded for the process.
void UnloadCalibrateDLL(const CalibrationEntryPoints& entryPoints);

// The bridge's peak search over n counts; 0 or -1.
int FindPeaks(int n, int maxPeaks, int threshold, const float* counts, CalibPeak* peaks);

// peaks[0..count-1] for the expected wavelengths; false when a point failed
// (its wavelength is then 0) or the peak search failed.
bool CalculateCalibrationMaxima(Spectrometer& record, int count, const float* expected,
                                float tolerance, CalibPeak* peaks);
// out[0..count-1]: per line its spline maximum, pixel, wavelength and time.
void FindCalibrationMaxima(Spectrometer& record, MeasPoint* out, int count, const float* expected,
                           float tolerance);
// New coefficients (c0 first, out[4] = 0) from count lines; false when the
// calibration failed.
bool Calibrate(Spectrometer& record, int count, const float* expected, float tolerance,
               float out[5]);

}  // namespace prismol
