#include "spectrometer/hx2040/engine/unsolicited.hpp"

#include <algorithm>
#include <array>

#include "spectrometer/hx2040/engine/byte_order.hpp"
#include "spectrometer/hx2040/engine/protocol.hpp"

namespace spectrometer::hx2040 {

namespace {

constexpr std::size_t kFirstFieldOffset = 2;  // the first number after id and sequence
constexpr std::size_t kAveragesOffset = 6;
constexpr std::size_t kHeader16 = 6;
constexpr std::size_t kHeader32 = 8;
constexpr std::size_t kStoreToRamEndSize = 6;
constexpr std::size_t kErrorReportSize = 4;

struct SensorExtra {
  std::uint8_t sensorType;
  std::uint32_t pixels;
};
constexpr std::array<SensorExtra, 4> kSensorExtraPixels{{{3, 18}, {10, 18}, {5, 13}, {9, 8}}};

std::size_t HeaderSize(SampleWidth width) {
  return width == SampleWidth::k32Bit ? kHeader32 : kHeader16;
}
std::size_t SampleSize(SampleWidth width) { return width == SampleWidth::k32Bit ? 4 : 2; }

std::vector<std::uint8_t> AllBytes(const link::Message& message) {
  std::vector<std::uint8_t> bytes(message.Length());
  bytes.resize(message.Read(bytes.data(), bytes.size(), 0));
  return bytes;
}

}  // namespace

std::uint32_t SensorExtraPixels(std::uint8_t sensorType) noexcept {
  for (const auto& entry : kSensorExtraPixels) {
    if (entry.sensorType == sensorType) return entry.pixels;
  }
  return 0;
}

std::uint32_t ScanPixels(std::uint16_t startPixel, std::uint16_t stopPixel,
                         std::uint8_t sensorType) noexcept {
  const std::uint32_t range =
      stopPixel < startPixel ? 0u : static_cast<std::uint32_t>(stopPixel - startPixel) + 1;
  return range + SensorExtraPixels(sensorType);
}

std::uint32_t ScanBytes(SampleWidth width, std::uint32_t pixels) noexcept {
  return static_cast<std::uint32_t>(SampleSize(width) * pixels + HeaderSize(width));
}

Scan ReadScan(std::span<const link::Message* const> messages, std::uint8_t expectedId,
              SampleWidth width, std::uint32_t pixels) {
  using link::HasMark;
  using link::LinkMark;
  Scan scan;
  const std::size_t expected = ScanBytes(width, pixels);
  scan.expected = expected;
  std::vector<std::uint8_t> raw;  // the scan's bytes as collected, header included
  raw.reserve(expected);
  bool first = true;
  std::size_t firstBytes = 0;  // what the first message brought
  // Refuses the scan with the messages before `used`.
  const auto refuse = [&](std::size_t used) {
    scan.result = kScanWrongSize;
    scan.collected = raw.size();
    scan.messagesUsed = used;
    scan.bytesStillToCome = expected - firstBytes;
    return scan;
  };
  for (std::size_t at = 0; at < messages.size(); ++at) {
    const link::Message* message = messages[at];
    scan.messagesUsed = at + 1;
    if (message == nullptr) continue;
    const std::vector<std::uint8_t> bytes = AllBytes(*message);
    const LinkMark mark = message->Mark();
    if (first) {
      first = false;
      if (bytes.empty() || bytes[0] != expectedId) {
        if (const auto code = ReadErrorReport(*message)) scan.errorReport = code;
        if (!scan.errorReport && mark != LinkMark::kClean) {
          // Bytes were lost right before it: a piece of a scan whose first
          // message is gone.
          raw.assign(bytes.begin(),
                     bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), expected)));
          firstBytes = raw.size();
          return refuse(at + 1);
        }
        scan.result = kScanWrongId;
        scan.messagesUsed = messages.size();
        return scan;
      }
      firstBytes = std::min(bytes.size(), expected);
      raw.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(firstBytes));
    } else {
      if (bytes.size() > expected - raw.size() || HasMark(mark, LinkMark::kLossBefore)) {
        return refuse(at);  // not the rest of this scan
      }
      raw.insert(raw.end(), bytes.begin(), bytes.end());
    }
    if (HasMark(mark, LinkMark::kIncomplete)) return refuse(at + 1);
    if (raw.size() == expected) break;
  }
  scan.collected = raw.size();
  if (raw.size() != expected) {
    scan.result = kScanWrongSize;
    scan.awaitingPieces = !first;
    scan.bytesStillToCome = expected - firstBytes;
    return scan;
  }
  const std::span<const std::uint8_t> data(raw);
  scan.timeLabel = GetU32(data, kFirstFieldOffset);
  scan.averages = width == SampleWidth::k32Bit ? GetU16(data, kAveragesOffset) : std::uint16_t{1};
  const std::size_t header = HeaderSize(width);
  const std::size_t size = SampleSize(width);
  scan.samples.resize(pixels);
  for (std::uint32_t i = 0; i < pixels; ++i) {
    scan.samples[i] = static_cast<std::uint32_t>(GetBigEndian(data, header + i * size, size));
  }
  scan.result = kScanOk;
  return scan;
}

std::optional<std::uint32_t> ReadStoreToRamEnd(const link::Message& message) noexcept {
  std::array<std::uint8_t, kStoreToRamEndSize> bytes{};
  if (message.Read(bytes.data(), bytes.size(), 0) != bytes.size() || bytes[0] != kUnsolStRamId) {
    return std::nullopt;
  }
  return GetU32(bytes, kFirstFieldOffset);
}

std::optional<std::uint16_t> ReadErrorReport(const link::Message& message) noexcept {
  std::array<std::uint8_t, kErrorReportSize> bytes{};
  if (message.Read(bytes.data(), bytes.size(), 0) != bytes.size() ||
      bytes[0] != kUnsolErrorReportId) {
    return std::nullopt;
  }
  return GetU16(bytes, kErrorCodeOffset);
}

}  // namespace spectrometer::hx2040
