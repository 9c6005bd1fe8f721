/*
 * Gives calibration peaks their wavelengths and reference lines in two passes. First, every peak
 * with non-zero position gets the quartic of coef at its refined position. Then the peaks, in
 * index order, each take their nearest unused line when it lies within tolerance and no later
 * peak's wavelength is strictly closer to it.
 */
#include "evaluation/calibrated/wavelength_assign.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace calibrated {

namespace {

double Polynomial(const double* coef, double x) {
  const double x2 = x * x, x3 = x2 * x, x4 = x3 * x;
  return coef[0] + coef[1] * x + coef[2] * x2 + coef[3] * x3 + coef[4] * x4;
}

// The number of usable lines: up to refCount and 100, before the first value
// that is not positive.
std::int32_t UsableLines(const float* refs, std::int32_t refCount) {
  if (refs == nullptr) return 0;
  const std::int32_t limit = std::min(refCount, kMaxReferenceLines);
  std::int32_t n = 0;
  while (n < limit && refs[n] > 0.0f) ++n;
  return n;
}

}  // namespace

void AssignWavelengths(std::int32_t nPeaks, CalibPeak* peaks, const double* coef, const float* refs,
                       float tolerance, std::int32_t refCount) {
  // All wavelengths are set before matching, because the uniqueness test reads the wavelengths of
  // later peaks.
  for (std::int32_t i = 0; i < nPeaks; ++i)
    if (peaks[i].position != 0.0f)
      peaks[i].wavelength = static_cast<float>(Polynomial(coef, peaks[i].refined));

  const std::int32_t lines = UsableLines(refs, refCount);
  std::array<bool, kMaxReferenceLines> used{};
  for (std::int32_t i = 0; i < nPeaks; ++i) {
    if (peaks[i].position == 0.0f) continue;
    const float wavelength = peaks[i].wavelength;
    float best = 10000.0f;
    std::int32_t chosen = -1;  // only a free line can be assigned
    for (std::int32_t r = 0; r < lines; ++r) {
      const float d = std::fabs(wavelength - refs[r]);
      if (d < best && !used[r]) {
        best = d;
        chosen = r;
      }
    }
    if (chosen < 0 || !(best <= tolerance)) continue;
    bool unique = true;
    // A tie with a later peak keeps the line for this one.
    for (std::int32_t j = i + 1; j < nPeaks && unique; ++j)
      if (peaks[j].position != 0.0f && std::fabs(refs[chosen] - peaks[j].wavelength) < best)
        unique = false;
    if (!unique) continue;
    used[chosen] = true;
    peaks[i].reference = refs[chosen];
  }
}

}  // namespace calibrated
