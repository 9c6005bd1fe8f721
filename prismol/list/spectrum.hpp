// An embedded spectrum: its fields in the shared record, its buffers in
// this process's shadow.  Operations that differ by class dispatch on the
// kind stored in the block.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "prismol/list/layout.hpp"
#include "prismol/list/record_shadow.hpp"

namespace prismol {

// Spectrum types of a measurement.
inline constexpr std::int32_t kSpecDark = 0;
inline constexpr std::int32_t kSpecReference = 1;
inline constexpr std::int32_t kSpecSample = 2;
inline constexpr std::int32_t kSpecAutotime = 3;
inline constexpr std::int32_t kSpecIntensity = 4;
inline constexpr std::int32_t kSpecCalibration = 5;  // whole detector, no smoothing

// A host spectrum object as the bridge reads it, field by field; a field
// the object does not have stays empty.
struct HostSpectrum {
  std::optional<std::int16_t> specSize;
  std::optional<std::int32_t> average;
  std::optional<std::int32_t> channel;
  std::optional<std::int16_t> startPix;
  std::optional<std::int16_t> endPix;
  std::optional<float> intTime;
  std::optional<std::int16_t> smooth;
  std::optional<std::vector<double>> wavelength;
  std::optional<std::vector<double>> intensity;
  std::optional<std::vector<double>> saturated;
  std::optional<std::vector<double>> intensityDark;
};

class Spectrum {
 public:
  Spectrum(SpectrumBlock& block, SpectrumBuffers& buffers) noexcept
      : block_(block), buffers_(buffers) {}

  // Clears the measurement fields (offset and time stamp stay), releases
  // the buffers of the kind and, for n > 0, allocates n zeroed values each.
  void ResetData(std::uint16_t n);
  void Resize(std::uint16_t n) { ResetData(n); }

  // The dispatch by kind: a dark spectrum copies the counts unchanged; a
  // reference or sample subtracts its dark counts when asked and never
  // keeps a negative count.  Each copies at most `size` values and reads
  // at most what `source` holds (a shortfall stays 0).
  void SetCounts(std::span<const double> source, bool subtractDark);
  // Saturated where the device flags it, and for a reference or sample
  // also where `base` (the spectrum it was corrected with) is saturated at
  // index + offset.
  void SetSaturated(std::span<const std::int32_t> flags);
  void SetSaturated(std::span<const std::int32_t> flags, std::span<const std::uint8_t> base);
  // countsDark[i] = source[offset + i]; countsRef[i] likewise.
  void SetCountsDark(std::span<const double> source);
  void SetCountsRef(std::span<const double> source);
  void SetWavelength(std::span<const double> source);
  // Sample only: transmittance in percent within [0.01, 115], absorbance in
  // thousandths from it.
  void CalcTransmittance();
  void CalcAbsorbance();

  // The current time as seconds, milliseconds, minutes west of UTC and
  // daylight flag; the time stamp in milliseconds.
  void SetTimeStamp();
  std::int64_t TimeMs() const noexcept;

  SpectrumBlock& Block() noexcept { return block_; }
  SpectrumBuffers& Buffers() noexcept { return buffers_; }

 private:
  SpectrumBlock& block_;
  SpectrumBuffers& buffers_;
};

}  // namespace prismol
