/*
 * Handles the data of one embedded spectrum. The fields live in the shared block and the arrays in
 * this process's buffers. ResetData sizes the buffers by kind. Every kind has wavelength, counts
 * and saturation buffers, reference and sample add dark counts, and sample also adds reference
 * counts, transmittance and absorbance. The setters then copy device data, bounded by both the
 * buffer and source sizes. CalcAbsorbance reads the transmittance, so it must run after
 * CalcTransmittance.
 */
#include "prismol/list/spectrum.hpp"

#include <time.h>

#include <algorithm>
#include <cmath>

#include "prismol/log/log_text.hpp"
#include "prismol/log/private_logger.hpp"

namespace prismol {

namespace {
constexpr double kPercent = 100.0;
// The lower clamp keeps log10 finite: at 0.01 % the absorbance is (2 - (-2)) * 1000 = 4000.
constexpr double kMinTransmittance = 0.01;
constexpr double kMaxTransmittance = 115.0;      // also the value of 0 / 0
constexpr double kAbsorbanceOfOnePercent = 2.0;  // log10 of 100 %
constexpr double kThousandths = 1000.0;
constexpr long kNanosecondsPerMs = 1000000;
constexpr std::int64_t kMsPerSecond = 1000;
constexpr long kSecondsPerMinute = 60;

// Copies destination[i] = transform(source[first + i]) for the indices that
// both hold.
template <class T, class S, class F>
void CopyFrom(std::vector<T>& destination, std::span<const S> source, std::size_t first,
              F transform) {
  // A start past the source's end copies nothing, and the destination keeps its values.
  if (first >= source.size()) return;
  // Example: destination 5, source 8, first 4 gives n = min(5, 4) = 4.
  const std::size_t n = std::min(destination.size(), source.size() - first);
  for (std::size_t i = 0; i < n; ++i) destination[i] = transform(source[first + i]);
}

template <class T>
void Reallocate(std::vector<T>& buffer, std::uint16_t n) {
  // Swapping with an empty vector frees the capacity, not only the elements; n == 0 leaves the
  // buffer empty.
  std::vector<T>().swap(buffer);
  if (n > 0) buffer.assign(n, T{});
}
}  // namespace

void Spectrum::ResetData(std::uint16_t n) {
  block_.specType = 0;
  block_.startPix = 0;
  block_.endPix = 0;
  block_.average = 0;
  block_.intTime = 0.0f;
  block_.channel = 0;
  block_.smooth = 0;
  block_.valid = 0;
  Reallocate(buffers_.wavelength, n);
  Reallocate(buffers_.counts, n);
  Reallocate(buffers_.saturated, n);
  if (n > 0) {
    PRISMOL_LOG(SpectrumLog(), LogLevel::kTrace,
                "resetData -- Spektrumgrösse WL, C, S auf %d Pixel alloziert", n);
  }
  // The kind decides which further buffers exist; a dark spectrum has none beyond the three above.
  const bool reference = block_.kind == kKindReference;
  const bool sample = block_.kind == kKindSample;
  if (reference || sample) {
    Reallocate(buffers_.countsDark, n);
    if (n > 0) {
      PRISMOL_LOG(reference ? ReferenceSpectrumLog() : SampleSpectrumLog(), LogLevel::kDebug,
                  "resetData -- Spektrumgrösse CD auf %d Pixel alloziert", n);
    }
  }
  if (sample) {
    Reallocate(buffers_.countsRef, n);
    Reallocate(buffers_.transmittance, n);
    Reallocate(buffers_.absorbance, n);
  }
  // size is set last, to the n that all buffers of the kind now hold.
  block_.size = n;
}

void Spectrum::SetCounts(std::span<const double> source, bool subtractDark) {
  std::vector<double>& counts = buffers_.counts;
  if (block_.kind == kKindDark) {
    CopyFrom(counts, source, 0, [](double v) { return v; });
    return;
  }
  const std::vector<double>& dark = buffers_.countsDark;
  const std::size_t n = std::min(counts.size(), source.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Dark counts are subtracted only where they exist; past dark.size() the raw value stays.
    // Example: 100 with dark 120 gives -20, stored as 0.
    const double value = subtractDark && i < dark.size() ? source[i] - dark[i] : source[i];
    counts[i] = value < 0.0 ? 0.0 : value;
  }
}

void Spectrum::SetSaturated(std::span<const std::int32_t> flags) {
  CopyFrom(buffers_.saturated, flags, 0,
           [](std::int32_t f) { return static_cast<std::uint8_t>(f != 0 ? 1 : 0); });
}

void Spectrum::SetSaturated(std::span<const std::int32_t> flags,
                            std::span<const std::uint8_t> base) {
  std::vector<std::uint8_t>& saturated = buffers_.saturated;
  const std::size_t n = std::min(saturated.size(), flags.size());
  for (std::size_t i = 0; i < n; ++i) {
    // base is read shifted by offset: offset 10 reads base[10] for i = 0; an index past base
    // counts as unsaturated.
    const std::size_t b = i + block_.offset;
    saturated[i] = flags[i] != 0 || (b < base.size() && base[b] != 0) ? 1 : 0;
  }
}

void Spectrum::SetCountsDark(std::span<const double> source) {
  // Example: offset 3 sets countsDark[0] = source[3].
  CopyFrom(buffers_.countsDark, source, block_.offset, [](double v) { return v; });
}

void Spectrum::SetCountsRef(std::span<const double> source) {
  CopyFrom(buffers_.countsRef, source, block_.offset, [](double v) { return v; });
}

void Spectrum::SetWavelength(std::span<const double> source) {
  CopyFrom(buffers_.wavelength, source, 0, [](double v) { return v; });
}

void Spectrum::CalcTransmittance() {
  const std::size_t n =
      std::min({buffers_.transmittance.size(), buffers_.counts.size(), buffers_.countsRef.size()});
  for (std::size_t i = 0; i < n; ++i) {
    // Example: 50 / 200 gives 25 %. A zero reference with positive counts gives infinity, which
    // the upper clamp turns into 115.
    double t = buffers_.counts[i] / buffers_.countsRef[i] * kPercent;
    if (std::isnan(t)) t = kMaxTransmittance;
    if (t < kMinTransmittance) t = kMinTransmittance;
    if (t > kMaxTransmittance) t = kMaxTransmittance;
    buffers_.transmittance[i] = t;
  }
}

void Spectrum::CalcAbsorbance() {
  const std::size_t n = std::min(buffers_.absorbance.size(), buffers_.transmittance.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Example: 10 % gives (2 - 1) * 1000 = 1000, and 100 % gives 0.
    buffers_.absorbance[i] =
        (kAbsorbanceOfOnePercent - std::log10(buffers_.transmittance[i])) * kThousandths;
  }
}

void Spectrum::SetTimeStamp() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The local broken-down time supplies the UTC offset and daylight flag for this instant.
  tm local{};
  const time_t seconds = now.tv_sec;
  ::localtime_r(&seconds, &local);
  block_.time = static_cast<std::int64_t>(now.tv_sec);
  // Nanoseconds to milliseconds, truncated: 999999999 gives 999.
  block_.millitm = static_cast<std::uint16_t>(now.tv_nsec / kNanosecondsPerMs);
  // tm_gmtoff is seconds east of UTC; negating and dividing gives minutes west, so +3600 becomes
  // -60.
  block_.timezone = static_cast<std::int16_t>(-local.tm_gmtoff / kSecondsPerMinute);
  block_.dstflag = static_cast<std::int16_t>(local.tm_isdst > 0 ? 1 : 0);
}

std::int64_t Spectrum::TimeMs() const noexcept {
  // Example: time 2 and millitm 345 give 2345.
  return block_.time * kMsPerSecond + block_.millitm;
}

}  // namespace prismol
