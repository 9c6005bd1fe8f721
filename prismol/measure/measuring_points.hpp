// Measuring points of a sample spectrum: the values at one wavelength,
// interpolated by the cubic through the four nearest pixels, and the highest
// absorbance maxima of a range.  The same record carries the lines that the
// wavelength calibration finds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "prismol/list/spectrum.hpp"

namespace prismol {

// 72 bytes, natural alignment: the host's SpecMeasPoint is built from it.
struct MeasPoint {
  double absorbance;
  double transmittance;  // percent
  double counts;         // dark-corrected
  double countsRef;
  double countsDark;
  double wavelength;  // nm
  double saturated;   // 1.0 when a pixel used for the point is saturated
  std::int32_t pixel;
  std::int64_t time;  // ms since 1970 of the spectrum
};
static_assert(sizeof(MeasPoint) == 72);
static_assert(offsetof(MeasPoint, pixel) == 56);
static_assert(offsetof(MeasPoint, time) == 64);

// Least-squares polynomial of `terms` coefficients (lowest power first)
// through n points, by the normal equations, eliminated without pivoting
// except where a pivot is 0 (then the next row with the column moves up);
// a row whose entry is already 0 needs no elimination.  False
// (coefficients unusable) when a divisor of the back substitution is 0 or
// a coefficient is not finite; terms from 1 to 10.
bool DoPolynomRegession(int terms, int n, const double* x, const double* y, double* coeff);

// The values of the sample spectrum at wavelength x (0: a record that only
// carries the time stamp).
MeasPoint GetMeasPoint(Spectrum& sample, double x);

// The count highest maxima of the smoothed absorbance between the two
// wavelengths (or, for equal wavelengths and count 1, the values there);
// out[0..count-1] is always written.
void FindMaxima(Spectrum& sample, double startWL, double endWL, MeasPoint* out, int count);

// Inserts pixel at position into the descending candidate list of length
// count; the last entry drops out.
void PutMeasPoint(int pixel, int* list, int position, int count);

}  // namespace prismol
