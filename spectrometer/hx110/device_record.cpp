/*
 * Converts the 326-byte device record between raw bytes and the packed struct, reads floats and
 * the serial from it, and checks that its counts keep answers within their blocks.
 */
#include "spectrometer/hx110/device_record.hpp"

#include <bit>
#include <cstring>

namespace spectrometer::hx110 {

// The bits pass unchanged, so bytes 00 00 80 3F give 0x3F800000, which is 1.0f.
float GetFloat(const std::uint8_t (&b)[4]) noexcept { return std::bit_cast<float>(GetU32(b)); }

void PutFloat(std::uint8_t (&b)[4], float v) noexcept {
  PutU32(b, std::bit_cast<std::uint32_t>(v));
}

DeviceRecord DecodeRecord(std::span<const std::uint8_t, kRecordBytes> bytes) noexcept {
  DeviceRecord r;
  // A plain copy is enough because the struct is packed byte arrays whose size equals
  // kRecordBytes.
  std::memcpy(&r, bytes.data(), kRecordBytes);
  return r;
}

std::array<std::uint8_t, kRecordBytes> EncodeRecord(const DeviceRecord& record) noexcept {
  std::array<std::uint8_t, kRecordBytes> bytes;
  std::memcpy(bytes.data(), &record, kRecordBytes);
  return bytes;
}

bool HasAveragingFirmware(const DeviceRecord& r) noexcept {
  return std::string_view(r.firmware, sizeof r.firmware) == kAveragingFirmware;
}

std::string SerialText(const DeviceRecord& r) {
  // A serial filling all 9 bytes has no zero, so the text then runs to the field's end.
  const char* end = static_cast<const char*>(std::memchr(r.serial, 0, sizeof r.serial));
  return std::string(r.serial, end != nullptr ? end : r.serial + sizeof r.serial);
}

RecordCheck CheckRecord(const DeviceRecord& r) noexcept {
  const std::uint32_t pixels = Pixels(r);
  const std::uint32_t channels = Channels(r);
  if (pixels < 1 || pixels > kMaxPixels) return RecordCheck::kPixelCount;
  // Checking channels first keeps c inside the 8-entry channel array below.
  if (channels < 1 || channels > kMaxChannels) return RecordCheck::kChannelCount;
  if (IsIlx(r.detectorType) && pixels < static_cast<std::uint32_t>(kIlxLeadingValues))
    return RecordCheck::kIlxTooShort;
  for (std::uint32_t c = 0; c < channels; ++c) {
    const std::uint32_t start = StartPixel(r, c);
    const std::uint32_t stop = StopPixel(r, c);
    // A channel with start > stop counts as unused; with 2048 pixels, stop 2048 fails.
    if (start <= stop && stop >= pixels) return RecordCheck::kPixelRange;
  }
  return RecordCheck::kValid;
}

}  // namespace spectrometer::hx110
