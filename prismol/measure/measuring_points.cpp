/*
 * Reads a sample spectrum at any wavelength and picks out its highest smoothed-absorbance pixels.
 * GetMeasPoint views the sample's buffers cut to their common length, then chooses by pixel count:
 * the one pixel, a line between two, the mean of three chords, or a cubic through a four-pixel
 * window fitted by DoPolynomRegession on rescaled wavelengths. FindMaxima smooths the absorbance
 * with five-point sums and keeps a ranked list of pixel indices, which PutMeasPoint inserts into.
 * It then reads each chosen pixel back through GetMeasPoint. Every returned point carries the
 * sample's time, even when nothing else is filled in.
 */
#include "prismol/measure/measuring_points.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "prismol/log/log_text.hpp"
#include "prismol/log/private_logger.hpp"

namespace prismol {

namespace {
// The largest fit DoPolynomRegession accepts; it sizes the fixed arrays there, whose power sums
// need at most 2*kMaxTerms-1 slots.
constexpr int kMaxTerms = 10;
// Four terms on four pixels, so the fit passes exactly through the whole window when its
// wavelengths differ.
constexpr int kCubicTerms = 4;
constexpr int kWindowPixels = 4;
constexpr int kSmoothingPixels = 5;  // the five-point sums need this many

// The quantities of a point in the order they are interpolated.
enum Quantity { kAbsorbance, kTransmittance, kCounts, kCountsDark, kCountsRef, kQuantityCount };

// Pointers from data() plus the common length n. They hold only while the sample's buffers are not
// resized or freed, so a view is built and used within one call.
struct SampleView {
  std::size_t n = 0;
  const double* w = nullptr;
  const std::uint8_t* saturated = nullptr;
  std::array<const double*, kQuantityCount> q{};
};

// The sample's buffers, cut to what all of them hold.
SampleView ViewOf(Spectrum& sample) {
  SpectrumBuffers& b = sample.Buffers();
  SampleView view;
  // The smallest of the block size and the seven buffer lengths, so every index below n is
  // readable in all of them. A single short buffer shortens the whole view.
  view.n = std::min({static_cast<std::size_t>(sample.Block().size), b.wavelength.size(),
                     b.saturated.size(), b.absorbance.size(), b.transmittance.size(),
                     b.counts.size(), b.countsDark.size(), b.countsRef.size()});
  view.w = b.wavelength.data();
  view.saturated = b.saturated.data();
  view.q = {b.absorbance.data(), b.transmittance.data(), b.counts.data(), b.countsDark.data(),
            b.countsRef.data()};
  return view;
}

void Store(MeasPoint& point, const std::array<double, kQuantityCount>& values) {
  point.absorbance = values[kAbsorbance];
  point.transmittance = values[kTransmittance];
  point.counts = values[kCounts];
  point.countsDark = values[kCountsDark];
  point.countsRef = values[kCountsRef];
}

double Linear(double x, double w0, double w1, double q0, double q1) {
  return ((w1 - x) * q0 + (x - w0) * q1) / (w1 - w0);
}

// True if any pixel in [first, first + count) has flag 1; other nonzero flag values do not count.
bool AnySaturated(const SampleView& v, std::size_t first, std::size_t count) {
  for (std::size_t i = first; i < first + count; ++i) {
    if (v.saturated[i] == 1) return true;
  }
  return false;
}

// The cubic through the window's four pixels at x.  The fit runs on
// u = (w - w_first) / h with h the window's mean spacing (u from about 0 to
// 3): on raw wavelengths of some hundred nm the normal equations would
// hold powers up to w^6 and lose the cubic term to rounding.
bool InterpolateCubic(const SampleView& v, std::size_t first, double x, MeasPoint& point) {
  const double wFirst = v.w[first];
  // h is the mean spacing of the window's four pixels; for wavelengths 500, 501, 502, 503 it is 1,
  // and u runs 0, 1, 2, 3.
  const double h = (v.w[first + kWindowPixels - 1] - wFirst) / (kWindowPixels - 1);
  // A zero, negative, NaN or infinite spacing ends the fit before anything is divided by h.
  if (!(h > 0.0) || !std::isfinite(h)) return false;
  std::array<double, kWindowPixels> u{};
  for (int k = 0; k < kWindowPixels; ++k) u[k] = (v.w[first + k] - wFirst) / h;
  const double ux = (x - wFirst) / h;
  std::array<double, kQuantityCount> values{};
  for (int q = 0; q < kQuantityCount; ++q) {
    std::array<double, kWindowPixels> y{};
    for (int k = 0; k < kWindowPixels; ++k) y[k] = v.q[q][first + k];
    std::array<double, kCubicTerms> a{};
    // A failed solve for any quantity gives up the whole point, not just that one value.
    if (!DoPolynomRegession(kCubicTerms, kWindowPixels, u.data(), y.data(), a.data())) return false;
    // Horner evaluation; a[0] is the constant term, because coefficients come lowest power first.
    values[q] = ((a[3] * ux + a[2]) * ux + a[1]) * ux + a[0];
  }
  Store(point, values);
  return true;
}
}  // namespace

bool DoPolynomRegession(int terms, int n, const double* x, const double* y, double* coeff) {
  const int m = terms;
  if (m < 1 || m > kMaxTerms || n < 0 || x == nullptr || y == nullptr || coeff == nullptr)
    return false;
  // s[k] collects the sum of x^k for k up to 2m-2, and t[k] the sum of x^k*y for k below m.
  std::array<double, 2 * kMaxTerms> s{};
  std::array<double, kMaxTerms> t{};
  // s[0] is the point count, which is why the loop skips k = 0 for s. With n = 0 every sum stays
  // zero, so the solve reports an unusable fit.
  s[0] = n;
  for (int i = 0; i < n; ++i) {
    double power = 1.0;
    for (int k = 0; k <= 2 * m - 2; ++k) {
      if (k > 0) s[k] += power;
      if (k < m) t[k] += power * y[i];
      power *= x[i];
    }
  }
  // a[r][c], 0-based: column c belongs to the power m-1-c, the last column
  // is the right-hand side.
  std::array<std::array<double, kMaxTerms + 1>, kMaxTerms> a{};
  for (int r = 0; r < m; ++r) {
    for (int c = 0; c < m; ++c) a[r][c] = s[r + (m - 1 - c)];
    a[r][m] = t[r];
  }
  for (int k = 0; k < m - 1; ++k) {
    // A zero pivot (odd power sums of centred points vanish) takes the next
    // row that has the column; other pivots stay where they are.
    for (int i = k + 1; i < m && a[k][k] == 0.0; ++i) {
      if (a[i][k] != 0.0) std::swap(a[k], a[i]);
    }
    for (int i = k + 1; i < m; ++i) {
      if (a[i][k] == 0.0) continue;  // nothing to eliminate in this row
      const double factor = a[k][k] / a[i][k];
      // Scales row i by the pivot over its own leading entry before subtracting, so the pivot is
      // never a divisor here. a[i][k] would become a[k][k] - a[k][k], and the next line sets it to
      // exactly 0.
      for (int c = k + 1; c <= m; ++c) a[i][c] = factor * a[i][c] - a[k][c];
      a[i][k] = 0.0;
    }
  }
  bool usable = true;
  for (int c = 0; c < m; ++c) {
    const int row = m - 1 - c;
    double sum = a[row][m];
    // After elimination, row m-1-c has entries only in the columns of powers 0 to c. Subtracting
    // the lower-power coefficients already found leaves coeff[c] alone.
    for (int j = 0; j < c; ++j) sum -= coeff[j] * a[row][m - 1 - j];
    const double divisor = a[row][row];
    // A zero divisor stores 0 and marks the fit unusable instead of dividing.
    coeff[c] = divisor == 0.0 ? 0.0 : sum / divisor;
    if (divisor == 0.0 || !std::isfinite(coeff[c])) usable = false;
  }
  // Logs only the first three coefficients, printing 0 where the fit has fewer terms.
  PRISMOL_LOG(SpectrumLog(), LogLevel::kTrace, "doPolynomRegession -- selfCalcCoeffs: %f, %f, %f",
              coeff[0], m > 1 ? coeff[1] : 0.0, m > 2 ? coeff[2] : 0.0);
  return usable;
}

// Returns the values interpolated at wavelength x. For x = 0, for an x outside the first and last
// wavelengths, for NaN and for a failed fit, only the time is set.
MeasPoint GetMeasPoint(Spectrum& sample, double x) {
  MeasPoint point{};
  point.time = sample.TimeMs();
  // FindMaxima passes 0.0 to get an empty point that carries only the sample's time.
  if (x == 0.0) return point;
  const SampleView v = ViewOf(sample);
  // NaN passes both range comparisons, hence the explicit isnan test.
  if (v.n == 0 || x < v.w[0] || x > v.w[v.n - 1] || std::isnan(x)) {
    PRISMOL_LOG(SampleSpectrumLog(), LogLevel::kError,
                "getMeasPoint -- %fnm nicht im Bereich von %f bis %f", x, v.n == 0 ? 0.0 : v.w[0],
                v.n == 0 ? 0.0 : v.w[v.n - 1]);
    return point;
  }
  std::array<double, kQuantityCount> values{};
  if (v.n == 1) {
    for (int q = 0; q < kQuantityCount; ++q) values[q] = v.q[q][0];
    Store(point, values);
    point.wavelength = v.w[0];
    point.saturated = AnySaturated(v, 0, 1) ? 1.0 : 0.0;
    point.pixel = 0;
  } else if (v.n == 2) {
    for (int q = 0; q < kQuantityCount; ++q)
      values[q] = Linear(x, v.w[0], v.w[1], v.q[q][0], v.q[q][1]);
    Store(point, values);
    point.wavelength = x;
    point.saturated = AnySaturated(v, 0, 2) ? 1.0 : 0.0;
    point.pixel = 0;
  } else if (v.n == 3) {
    // With three pixels the value is the mean of the three chords. For w = (0, 1, 2), q = (0, 1,
    // 4) and x = 1 they give 1, 2 and 1, so the result is 4/3.
    constexpr std::array<std::array<int, 2>, 3> kPairs = {{{0, 1}, {0, 2}, {1, 2}}};
    for (int q = 0; q < kQuantityCount; ++q) {
      double sum = 0.0;
      for (const auto& p : kPairs)
        sum += Linear(x, v.w[p[0]], v.w[p[1]], v.q[q][p[0]], v.q[q][p[1]]);
      values[q] = sum / static_cast<double>(kPairs.size());
    }
    Store(point, values);
    point.wavelength = x;
    point.saturated = AnySaturated(v, 0, 3) ? 1.0 : 0.0;
    point.pixel = 1;
  } else {
    // i becomes the first pixel above x; because x >= w[0], it is at least 1.
    std::size_t i = 0;
    while (i < v.n && !(v.w[i] > x)) ++i;
    if (i == v.n) return point;  // x is the last pixel's wavelength
    // The window takes two pixels below x and two above, moved inward at either end. With n = 10
    // and x between w[5] and w[6], i = 6 and the window is pixels 4 to 7; i = 9 moves it to pixels
    // 6 to 9.
    std::size_t first = i <= 2 ? 0 : i - 2;
    if (i > v.n - 3) first = v.n - kWindowPixels;
    // Works on a copy, so a failed fit returns the time-only point untouched.
    MeasPoint fitted = point;
    if (!InterpolateCubic(v, first, x, fitted)) {
      PRISMOL_LOG(SampleSpectrumLog(), LogLevel::kError,
                  "getMeasPoint -- %fnm nicht im Bereich von %f bis %f", x, v.w[0], v.w[v.n - 1]);
      return point;
    }
    point = fitted;
    point.wavelength = x;
    // pixel reports the first pixel above x, not the window's start.
    point.pixel = static_cast<std::int32_t>(i);
    point.saturated = AnySaturated(v, first, kWindowPixels) ? 1.0 : 0.0;
  }
  PRISMOL_LOG(SampleSpectrumLog(), LogLevel::kTrace,
              "getMeasPoint -- Messpunkt WL: %f, Abs: %f, Trans: %f, Counts: %f, C-Dark: %f, "
              "C-Ref: %f, Sat: %d",
              point.wavelength, point.absorbance, point.transmittance, point.counts,
              point.countsDark, point.countsRef, point.saturated != 0.0 ? 1 : 0);
  return point;
}

// Inserts pixel at position, shifting later entries down one and dropping the last. With count 3,
// {7, 4, 2} with pixel 9 at position 1 becomes {7, 9, 4}. A null list or an out-of-range position
// changes nothing.
void PutMeasPoint(int pixel, int* list, int position, int count) {
  if (list == nullptr || position < 0 || position >= count) return;
  PRISMOL_LOG(SpectrumLog(), LogLevel::kTrace,
              "putMeasPoint --  Pixel %d wird an Position %d eingefügt", pixel, position);
  for (int k = count - 1; k > position; --k) list[k] = list[k - 1];
  list[position] = pixel;
}

void FindMaxima(Spectrum& sample, double startWL, double endWL, MeasPoint* out, int count) {
  if (out == nullptr || count < 0) return;
  // Every out slot holds the sample's time, even when the search stops early.
  const MeasPoint empty = GetMeasPoint(sample, 0.0);
  std::fill(out, out + count, empty);
  const SampleView v = ViewOf(sample);
  const std::size_t n = v.n;
  // A start below the first wavelength is allowed and clamped below; an end past the last
  // wavelength is refused.
  if (endWL < startWL || n == 0 || endWL > v.w[n - 1]) {
    PRISMOL_LOG(
        SampleSpectrumLog(), LogLevel::kWarn,
        "getMeasPoint --  Gesuchter Bereich (%f - %fnm) ausserhalb des Spektrums (%f - %fnm)",
        startWL, endWL, n == 0 ? 0.0 : v.w[0], n == 0 ? 0.0 : v.w[n - 1]);
    return;
  }
  if (count == 0) return;
  if (startWL == endWL && count == 1) {
    out[0] = GetMeasPoint(sample, startWL);
    return;
  }
  PRISMOL_LOG(SampleSpectrumLog(), LogLevel::kDebug,
              "getMeasPoint --  Suche %d Maxima im Bereich von %fnm bis %fnm", count, startWL,
              endWL);
  // Unnormalised five-point sums; a spectrum too short for them is
  // searched unsmoothed.
  const double* a = v.q[kAbsorbance];
  std::vector<double> f(a, a + n);
  if (n >= static_cast<std::size_t>(kSmoothingPixels)) {
    // Each smoothed value sums five absorbances. At the ends, repeats of the end pixel take the
    // place of missing neighbours, so every sum still has total weight five. Only comparisons
    // follow, so no division is needed.
    f[0] = 2 * a[0] + a[1] + a[2] + a[3];
    f[1] = a[0] + a[1] + a[2] + a[3] + a[4];
    for (std::size_t i = 2; i + 2 < n; ++i) f[i] = a[i - 2] + a[i - 1] + a[i] + a[i + 1] + a[i + 2];
    f[n - 2] = a[n - 4] + a[n - 3] + a[n - 2] + 2 * a[n - 1];
    f[n - 1] = a[n - 3] + a[n - 2] + 3 * a[n - 1];
  }
  const double start = std::max(startWL, v.w[0]);
  // No pixel above the start (start at the last wavelength): the last pixel.
  std::size_t first = n - 1;
  // first is the pixel just below the first wavelength above the start, so a start between pixels
  // 3 and 4 begins at pixel 3.
  for (std::size_t i = 0; i < n; ++i) {
    if (v.w[i] > start) {
      first = i > 0 ? i - 1 : 0;
      break;
    }
  }
  std::size_t last = 0;
  // last is one past the highest pixel below endWL, capped at n-1. If endWL is at or below w[1],
  // last stays 0 and the search loop below runs no step.
  for (std::size_t i = n - 1; i >= 1; --i) {
    if (endWL > v.w[i]) {
      last = i < n - 1 ? i + 1 : i;
      break;
    }
  }
  PRISMOL_LOG(SampleSpectrumLog(), LogLevel::kTrace, "getMeasPoint --  Suche von Pixel %d bis %d",
              static_cast<int>(first), static_cast<int>(last));
  std::vector<int> m(static_cast<std::size_t>(count), 0);
  // For count >= 2, slots 0 and 1 hold first after the insert and the rest hold pixel 0; those
  // slots compare through f[0].
  m[0] = static_cast<int>(first);
  PutMeasPoint(static_cast<int>(first), m.data(), 0, count);
  // Each pixel whose smoothed value rises from its left neighbour is a candidate. It goes in ahead
  // of the first listed pixel with a smaller smoothed value; a candidate below all listed pixels
  // is not added.
  for (std::size_t p = first + 1; p < last; ++p) {
    if (!(f[p] > f[p - 1])) continue;
    for (int j = 0; j < count; ++j) {
      if (f[static_cast<std::size_t>(m[j])] < f[p]) {
        PutMeasPoint(static_cast<int>(p), m.data(), j, count);
        break;
      }
    }
  }
  for (int j = 0; j < count; ++j) {
    PRISMOL_LOG(SampleSpectrumLog(), LogLevel::kTrace, "getMeasPoint --  Maximum bei Pixel %d",
                m[j]);
    // Each result is read at its pixel's own wavelength, so it carries that pixel's interpolated
    // values and its window's saturation.
    out[j] = GetMeasPoint(sample, v.w[m[j]]);
  }
}

}  // namespace prismol
