// The four exported functions: argument checks, and every failure inside
// turned into the function's error result.
#include "evaluation/calibrated/calibrated.h"

#include "evaluation/calibrated/peak_search.hpp"
#include "evaluation/calibrated/poly_regression.hpp"
#include "evaluation/calibrated/spline_refine.hpp"
#include "evaluation/calibrated/wavelength_assign.hpp"

namespace {

// Runs body and returns its result; any exception becomes the given failure value, so with
// noexcept nothing escapes across the C interface.
template <typename Result, typename Body>
Result Guarded(Result failure, Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

}  // namespace

extern "C" {

int32_t findpeaks(int32_t maxPeaks, int32_t threshold, const float* counts, CalibPeak* peaks) {
  return Guarded<int32_t>(-1, [&] {
    // FindPeaks makes its own argument checks; the default rules give half-to-even rounding, the
    // truncated mean as last level and -1 for both failure codes.
    return calibrated::FindPeaks(counts, CALIB_PIXELS, maxPeaks, threshold, peaks,
                                 calibrated::PeakSearchRules{});
  });
}

int16_t splinepeaks(int32_t nPeaks, const float* counts, CalibPeak* peaks) {
  if (nPeaks > MAX_CALIBPOINTS) return -1;
  // A zero or negative nPeaks passes with null pointers, since RefinePeaks then refines nothing.
  if (nPeaks > 0 && (counts == nullptr || peaks == nullptr)) return -2;
  return Guarded<int16_t>(-2, [&] {
    calibrated::RefinePeaks(nPeaks, counts, peaks);
    return int16_t{0};
  });
}

int16_t findwavelengths(int32_t nPeaks, CalibPeak* peaks, const double* coef, const float* refs,
                        float tolerance, int32_t refCount) {
  if (nPeaks > MAX_CALIBPOINTS) return -1;
  // refs is not checked here.
  if (nPeaks > 0 && (peaks == nullptr || coef == nullptr)) return -3;
  return Guarded<int16_t>(-3, [&] {
    calibrated::AssignWavelengths(nPeaks, peaks, coef, refs, tolerance, refCount);
    return int16_t{0};
  });
}

int16_t calculateregression(int32_t nPoints, int32_t nTerms, const double* x, const double* y,
                            double* solution, double* fit, double* residuals,
                            double* standardDeviation, double* sumOfSquares, uint8_t* error) {
  // The error byte and the solution are always written, the data and the
  // other results only when the counts allow a fit.
  if (error == nullptr || solution == nullptr) return -4;
  // Only counts that allow a fit require the data and result pointers; otherwise FitPolynomial
  // clears the solution and returns the count error before reading them.
  if (calibrated::CheckCounts(nPoints, nTerms) == calibrated::kFitted &&
      (x == nullptr || y == nullptr || fit == nullptr || residuals == nullptr ||
       standardDeviation == nullptr || sumOfSquares == nullptr))
    return -4;
  // A failed fit still returns 0: with a singular system, *error becomes 4 and the return is 0; -4
  // comes only from an exception.
  return Guarded<int16_t>(-4, [&] {
    *error = calibrated::FitPolynomial(nPoints, nTerms, x, y,
                                       {solution, fit, residuals, standardDeviation, sumOfSquares});
    return int16_t{0};
  });
}

}  // extern "C"
