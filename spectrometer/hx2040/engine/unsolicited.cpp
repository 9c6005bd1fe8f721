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
              SampleWidth width, std::uint32_t pixels, const ScanStart& start) {
  using link::HasMark;
  using link::LinkMark;
  Scan scan;
  const std::size_t expected = ScanBytes(width, pixels);
  scan.expected = expected;
  std::vector<std::uint8_t> raw;  // the scan's bytes as collected, header included
  raw.reserve(expected);
  bool first = true;
  link::LossCount firstLosses;  // the loss count the first message carried
  std::size_t firstBytes = 0;   // what the first message brought
  link::LossCount lastLosses = start.since;
  // What may still come of the scan: its size less what it has and `lost`.
  const auto stillToCome = [&](std::size_t lost) {
    const std::size_t had = raw.size() + lost;
    return had < expected ? expected - had : std::size_t{0};
  };
  // Refuses the scan with the messages before `used`; what may still come
  // of it is counted from `from`.
  const auto refuse = [&](std::size_t used, std::size_t rest, bool exact,
                          const link::LossCount& from) {
    scan.result = kScanWrongSize;
    scan.collected = raw.size();
    scan.messagesUsed = used;
    scan.bytesStillToCome = rest;
    scan.restExact = exact;
    scan.restFrom = from;
    return scan;
  };
  for (std::size_t at = 0; at < messages.size(); ++at) {
    const link::Message* message = messages[at];
    scan.messagesUsed = at + 1;
    if (message == nullptr) continue;
    const std::vector<std::uint8_t> bytes = AllBytes(*message);
    const LinkMark mark = message->Mark();
    const link::LossCount& losses = message->Losses();
    if (first) {
      first = false;
      firstLosses = losses;
      if (bytes.empty() || bytes[0] != expectedId) {
        // An error report has the report's size: a longer message with its
        // id after a loss is a piece whose first sample's high byte is 0xB5.
        const auto code = ReadErrorReport(*message);
        const bool report = code && bytes.size() == kErrorReportSize;
        const link::LossesBetween lost = link::Between(start.since, losses);
        const bool counted = losses != start.since;
        const bool lostBefore = lost.UnsolicitedBytesLost() || start.headMayBeLost ||
                                (!counted && mark != LinkMark::kClean) ||
                                HasMark(mark, LinkMark::kIncomplete);
        if (!report && lostBefore) {
          // Bytes were lost right before it: a piece of a scan whose first
          // message is gone.  That head had its header at least, or the
          // unsolicited bytes the link counted lost when nothing else was.
          raw.assign(bytes.begin(),
                     bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), expected)));
          const bool sized = lost.unsized == 0 && !start.headMayBeLost && counted;
          const std::size_t head =
              sized ? lost.unsolicitedBytes
                    : std::max<std::size_t>(lost.unsolicitedBytes, HeaderSize(width));
          scan.afterUnsizedLoss = lost.unsized != 0;
          return refuse(at + 1, stillToCome(head), sized, losses);
        }
        scan.errorReport = code;
        scan.result = kScanWrongId;
        scan.messagesUsed = messages.size();
        // An error report right after a loss may as well be a piece of the
        // size of one, of a scan whose head that loss took: where the line
        // stands is not known.
        scan.afterUnsizedLoss = report && lostBefore;
        return scan;
      }
      firstBytes = std::min(bytes.size(), expected);
      raw.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(firstBytes));
      const link::LossesBetween lost = link::Between(start.since, losses);
      if (lost.UnsolicitedBytesLost()) {
        // Unsolicited bytes were lost right before it while no scan was
        // being collected: they may have been this scan's head, and this a
        // piece of it that begins with a sample byte equal to the id.
        const bool sized = lost.unsized == 0;
        const std::size_t head =
            sized ? lost.unsolicitedBytes
                  : std::max<std::size_t>(lost.unsolicitedBytes, HeaderSize(width));
        // More was lost than this scan can miss ahead of this message: an
        // earlier scan lost its end or went whole, and this message is taken
        // for the head it may well be (its rest what it misses).
        if (sized && head > expected - firstBytes)
          return refuse(at + 1, expected - firstBytes, true, losses);
        scan.afterUnsizedLoss = !sized;
        return refuse(at + 1, stillToCome(head), sized, losses);
      }
    } else {
      const link::LossesBetween lost = link::Between(firstLosses, losses);
      const bool counted = losses != firstLosses;
      if (lost.UnsolicitedBytesLost() || (!counted && HasMark(mark, LinkMark::kLossBefore))) {
        // Not the rest of this scan: bytes of it may be gone.  Where more
        // was lost (sized) than it still missed, what it missed is all it
        // lost; the bytes beyond were lost ahead of this message, of the
        // scan it belongs to.
        link::LossCount from = losses;
        const std::size_t missing = stillToCome(0);
        if (lost.unsized == 0 && lost.unsolicitedBytes > missing)
          from.unsolicitedBytes -= static_cast<std::uint32_t>(lost.unsolicitedBytes - missing);
        scan.afterUnsizedLoss = lost.unsized != 0;
        return refuse(at, stillToCome(lost.unsolicitedBytes), lost.unsized == 0, from);
      }
      if (bytes.size() == firstBytes && std::equal(bytes.begin(), bytes.end(), raw.begin()) &&
          raw.size() == firstBytes) {
        // The first message sent twice (its id, sequence and time label
        // repeat, and every byte after them), whatever the sizes: the copy
        // is no piece of it but starts the scan again, read as a first
        // message; nothing else of this one is to come.
        return refuse(at, 0, true, lastLosses);
      }
      if (!bytes.empty() && bytes[0] == expectedId && raw.size() <= start.earlierRestBound) {
        // The first message may have been a piece of the earlier scan and
        // this one the next scan's head: a scan so collected is no scan.
        // What may still come is this scan's rest, or the earlier one's.
        const std::size_t earlier = start.earlierRestBound - raw.size();
        return refuse(at, std::max(stillToCome(0), earlier), false, lastLosses);
      }
      if (bytes.size() > expected - raw.size() && HasMark(mark, LinkMark::kIncomplete)) {
        // A frame of this scan that ran into the frames behind it (its end
        // was lost): where the line stands is not known.
        scan.afterUnsizedLoss = true;
        return refuse(at + 1, 0, false, losses);
      }
      if (bytes.size() > expected - raw.size()) {
        // The next scan's first message: what was collected may hold bytes
        // not of this scan (a piece sent twice), so only its first message
        // bounds what may still come of it.
        return refuse(at, expected - firstBytes, false, lastLosses);
      }
      raw.insert(raw.end(), bytes.begin(), bytes.end());
    }
    lastLosses = losses;
    if (HasMark(mark, LinkMark::kIncomplete)) {
      // A frame that brought more than the scan has ran into the frames
      // behind it (its end was lost): where the line stands is not known.
      scan.afterUnsizedLoss = bytes.size() > expected;
      return refuse(at + 1, stillToCome(0), true, losses);
    }
    if (raw.size() == expected) break;
  }
  scan.collected = raw.size();
  if (raw.size() != expected) {
    // Pieces still missing: what may come of it once it is refused, when its
    // pieces stopped, is no longer counted on.
    scan.result = kScanWrongSize;
    scan.awaitingPieces = !first;
    scan.restFrom = lastLosses;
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
