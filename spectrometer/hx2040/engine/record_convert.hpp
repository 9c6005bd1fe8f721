// Conversion between the caller's form (little-endian) and the device's form
// (big-endian) of MeasConfig and DeviceConfig.  The conversion reverses the
// bytes of every multi-byte number field by field, so one routine serves
// both directions.  Floats and doubles are handled as their raw 4- and
// 8-byte patterns (never through a floating-point value), so every bit
// pattern, NaNs included, comes back unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "spectrometer/hx2040/engine/records.hpp"

namespace spectrometer::hx2040 {

// `count` consecutive numbers of `width` bytes starting at `offset`, each of
// which has its bytes reversed.  Bytes outside every run stay as they are.
struct ReversedRun {
  std::size_t offset;
  std::size_t width;
  std::size_t count;
};

// Reverses the bytes of every number of `runs` in `record` (runs that do not
// fit the record are skipped).
void ReverseRuns(std::span<std::uint8_t> record, std::span<const ReversedRun> runs) noexcept;

// Caller form <-> device form, in place.
void ConvertByteOrder(MeasConfig& config) noexcept;
void ConvertByteOrder(DeviceConfig& config) noexcept;

// The same on raw records (e.g. a message payload); false, changing nothing,
// when the size is not the record's.
bool ConvertMeasConfigBytes(std::span<std::uint8_t> bytes) noexcept;
bool ConvertDeviceConfigBytes(std::span<std::uint8_t> bytes) noexcept;

}  // namespace spectrometer::hx2040
