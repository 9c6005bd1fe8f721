/* The C interface of the calibrated library: the peak search, spline
 * refinement, wavelength assignment and polynomial regression of a
 * spectrometer's wavelength calibration.
 *
 * All four functions catch every failure inside and report it as a result
 * code; none of them keeps state between calls. */
#ifndef CALIBRATED_H
#define CALIBRATED_H

#include <stddef.h>
#include <stdint.h>

#include "platform/export.hpp"

#ifdef __cplusplus
extern "C" {
#endif

/* Peaks in one array; a peak whose position is 0.0 ends a list. */
#define MAX_CALIBPOINTS 60
/* Pixels of the detector that findpeaks searches. */
#define CALIB_PIXELS 3648

/* One calibration peak, 40 bytes, little-endian, no padding. The caller
 * allocates and zeroes the array; each function writes only its fields. */
typedef struct CalibPeak {
  float position;   /* pixel of the peak maximum (findpeaks) */
  float refined;    /* pixel of the spline maximum (splinepeaks) */
  int32_t left;     /* first pixel of the peak (findpeaks) */
  int32_t right;    /* last pixel of the peak (findpeaks) */
  float wavelength; /* wavelength of the refined position in nm (findwavelengths) */
  float reference;  /* reference wavelength assigned to the peak in nm (findwavelengths) */
  int32_t height;   /* counts at the peak pixel, rounded (findpeaks) */
  float splineMax;  /* maximum of the spline, counts (splinepeaks) */
  float halfLeft;   /* where the spline falls to half its maximum, left (splinepeaks) */
  float halfRight;  /* the same on the right (splinepeaks) */
} CalibPeak;

#ifdef __cplusplus
#define CALIBRATED_ASSERT static_assert
#else
#define CALIBRATED_ASSERT _Static_assert
#endif
CALIBRATED_ASSERT(sizeof(CalibPeak) == 40, "CalibPeak is 40 bytes");
CALIBRATED_ASSERT(offsetof(CalibPeak, position) == 0, "position at 0");
CALIBRATED_ASSERT(offsetof(CalibPeak, refined) == 4, "refined at 4");
CALIBRATED_ASSERT(offsetof(CalibPeak, left) == 8, "left at 8");
CALIBRATED_ASSERT(offsetof(CalibPeak, right) == 12, "right at 12");
CALIBRATED_ASSERT(offsetof(CalibPeak, wavelength) == 16, "wavelength at 16");
CALIBRATED_ASSERT(offsetof(CalibPeak, reference) == 20, "reference at 20");
CALIBRATED_ASSERT(offsetof(CalibPeak, height) == 24, "height at 24");
CALIBRATED_ASSERT(offsetof(CalibPeak, splineMax) == 28, "splineMax at 28");
CALIBRATED_ASSERT(offsetof(CalibPeak, halfLeft) == 32, "halfLeft at 32");
CALIBRATED_ASSERT(offsetof(CalibPeak, halfRight) == 36, "halfRight at 36");
#undef CALIBRATED_ASSERT

/* Finds up to maxPeaks peaks in the CALIB_PIXELS counts, by decreasing
 * rounded height from threshold down to the truncated mean of the counts.
 * 0 done; -1 when maxPeaks > MAX_CALIBPOINTS, a count is not finite, a
 * pointer is null or a failure occurred inside. */
API_EXPORT int32_t findpeaks(int32_t maxPeaks, int32_t threshold, const float* counts,
                             CalibPeak* peaks);

/* Refines each listed peak to the maximum of a cubic spline through its
 * counts and finds its half-maximum positions.
 * 0 done; -1 when nPeaks > MAX_CALIBPOINTS; -2 after a failure inside. */
API_EXPORT int16_t splinepeaks(int32_t nPeaks, const float* counts, CalibPeak* peaks);

/* Computes each peak's wavelength from the five coefficients (c0 first) at
 * its refined position and assigns the nearest free reference line within
 * tolerance. 0 done; -1 when nPeaks > MAX_CALIBPOINTS; -3 after a failure
 * inside. */
API_EXPORT int16_t findwavelengths(int32_t nPeaks, CalibPeak* peaks, const double* coef,
                                   const float* refs, float tolerance, int32_t refCount);

/* Least-squares polynomial of nTerms coefficients (at most 10, lowest power
 * first in solution) through nPoints (x, y) pairs. The outcome is in *error:
 * 0 fitted, 1 fewer than 2 points, 2 fewer than 1 or more than 10 terms,
 * 3 fewer points than terms, 4 singular. Returns 0, or -4 after a failure
 * inside (a null error or solution pointer, or a null data or result
 * pointer when the counts allow a fit). */
API_EXPORT int16_t calculateregression(int32_t nPoints, int32_t nTerms, const double* x,
                                       const double* y, double* solution, double* fit,
                                       double* residuals, double* standardDeviation,
                                       double* sumOfSquares, uint8_t* error);

#ifdef __cplusplus
}
#endif

#endif /* CALIBRATED_H */
