// The 326-byte device record that every HX110 spectrometer keeps: the
// identification answer delivers it after the answer code, 0x02 writes it
// back.  The struct is the record byte for byte (packed, every field a byte
// array), so it is read and written as it travels; numbers go through the
// little-endian converters below, floats as their raw 4 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "spectrometer/hx110/protocol.hpp"

namespace spectrometer::hx110 {

inline constexpr std::size_t kMaxChannels = 8;
inline constexpr std::size_t kMaxPixels = 2048;
inline constexpr std::size_t kCoefficients = 5;

// The firmware identifier of the devices that average, store scans to RAM
// and take the saturation level command.
inline constexpr std::string_view kAveragingFirmware = "IE3A";

#pragma pack(push, 1)
struct ChannelRecord {
  std::uint8_t coefficients[kCoefficients][4];  // float32 c0..c4
  std::uint8_t gain[4];                         // i32
  std::uint8_t offset[4];                       // i32
  std::uint8_t startPixel[2];                   // u16
  std::uint8_t stopPixel[2];                    // u16
};

struct DeviceRecord {
  char firmware[4];
  char serial[9];
  std::uint8_t reserved1[12];  // not interpreted
  char idNumber[2];
  std::uint8_t reserved2[39];  // not interpreted
  std::uint8_t channels;       // 1 to 8
  std::uint8_t pixels[2];      // u16, 1 to 2048
  std::uint8_t detectorType;
  ChannelRecord channel[kMaxChannels];
};
#pragma pack(pop)

static_assert(sizeof(ChannelRecord) == 32);
static_assert(sizeof(DeviceRecord) == kRecordBytes);
static_assert(offsetof(DeviceRecord, firmware) == 0);
static_assert(offsetof(DeviceRecord, serial) == 4);
static_assert(offsetof(DeviceRecord, reserved1) == 13);
static_assert(offsetof(DeviceRecord, idNumber) == 25);
static_assert(offsetof(DeviceRecord, reserved2) == 27);
static_assert(offsetof(DeviceRecord, channels) == 66);
static_assert(offsetof(DeviceRecord, pixels) == 67);
static_assert(offsetof(DeviceRecord, detectorType) == 69);
static_assert(offsetof(DeviceRecord, channel) == 70);
static_assert(offsetof(ChannelRecord, gain) == 20);
static_assert(offsetof(ChannelRecord, offset) == 24);
static_assert(offsetof(ChannelRecord, startPixel) == 28);
static_assert(offsetof(ChannelRecord, stopPixel) == 30);

// Little-endian converters over the record's byte fields.
inline std::uint16_t GetU16(const std::uint8_t (&b)[2]) noexcept {
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
inline std::uint32_t GetU32(const std::uint8_t (&b)[4]) noexcept {
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}
inline std::int32_t GetI32(const std::uint8_t (&b)[4]) noexcept {
  return static_cast<std::int32_t>(GetU32(b));
}
inline void PutU16(std::uint8_t (&b)[2], std::uint16_t v) noexcept {
  b[0] = static_cast<std::uint8_t>(v);
  b[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32(std::uint8_t (&b)[4], std::uint32_t v) noexcept {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutI32(std::uint8_t (&b)[4], std::int32_t v) noexcept {
  PutU32(b, static_cast<std::uint32_t>(v));
}
// A float32 from its 4 little-endian bytes, and back (the bits unchanged).
float GetFloat(const std::uint8_t (&b)[4]) noexcept;
void PutFloat(std::uint8_t (&b)[4], float v) noexcept;

// The record from its 326 bytes, and its bytes.
DeviceRecord DecodeRecord(std::span<const std::uint8_t, kRecordBytes> bytes) noexcept;
std::array<std::uint8_t, kRecordBytes> EncodeRecord(const DeviceRecord& record) noexcept;

// Field readers.
inline std::uint32_t Pixels(const DeviceRecord& r) noexcept { return GetU16(r.pixels); }
inline std::uint32_t Channels(const DeviceRecord& r) noexcept { return r.channels; }
inline std::uint32_t StartPixel(const DeviceRecord& r, std::size_t c) noexcept {
  return GetU16(r.channel[c].startPixel);
}
inline std::uint32_t StopPixel(const DeviceRecord& r, std::size_t c) noexcept {
  return GetU16(r.channel[c].stopPixel);
}
// Whether the firmware identifier is the averaging firmware's.
bool HasAveragingFirmware(const DeviceRecord& r) noexcept;
// The serial number (9 characters, cut at a zero byte) and the firmware and
// identification texts as the getters hand them out.
std::string SerialText(const DeviceRecord& r);

// What makes a record unusable.
enum class RecordCheck {
  kValid,
  kPixelCount,    // pixels outside 1 to 2048
  kChannelCount,  // channels outside 1 to 8
  kPixelRange,    // a used channel's stop pixel not below the pixels
  kIlxTooShort,   // an ILX detector with fewer pixels than its leading values
};

// The record is usable when pixels are 1 to 2048, channels 1 to 8, every
// channel below the channel count whose start <= stop has stop < pixels, and
// an ILX detector has at least 14 pixels.  Then no channel delivers more
// values than the detector has pixels, so answers fit their blocks.
RecordCheck CheckRecord(const DeviceRecord& r) noexcept;

}  // namespace spectrometer::hx110
