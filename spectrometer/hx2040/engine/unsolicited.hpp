// Readers of the device's unsolicited messages: scans (one or several
// messages), the end of a store-to-RAM run and the error report.
//
// A scan with 16-bit samples: bytes 2-5 the u32 time label, from byte 6 one
// u16 sample per pixel (2 x pixels + 6 bytes).  With 32-bit sums: bytes 2-5
// the time label, bytes 6-7 the u16 number of averages, from byte 8 one u32
// sum per pixel (4 x pixels + 8 bytes).  All big-endian; the sensor's extra
// pixels come first.  The layout follows the sample width the measurement
// was prepared with, not the id.  A scan may be split: the first message
// carries id, sequence and header, the following ones continue the samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "spectrometer/link/message.hpp"

namespace spectrometer::hx2040 {

enum class SampleWidth { k16Bit, k32Bit };

// Results of a scan read.
inline constexpr int kScanOk = 0;
inline constexpr int kScanWrongSize = -8;  // the expected id, but not the expected size
inline constexpr int kScanWrongId = -16;

// Extra pixels ahead of the selected range, by SensorType: 3 and 10: 18;
// 5: 13; 9: 8; any other: 0.
std::uint32_t SensorExtraPixels(std::uint8_t sensorType) noexcept;

// Pixels of a scan: the selected range (0 when stop < start) plus the extra
// pixels.
std::uint32_t ScanPixels(std::uint16_t startPixel, std::uint16_t stopPixel,
                         std::uint8_t sensorType) noexcept;

// Bytes of a whole scan, header included.
std::uint32_t ScanBytes(SampleWidth width, std::uint32_t pixels) noexcept;

// What reading a scan out of the received messages found, the samples
// aside.
struct ScanReading {
  int result = kScanWrongSize;
  std::uint32_t timeLabel = 0;
  std::uint16_t averages = 0;                // 1 with 16-bit samples
  std::size_t collected = 0;                 // bytes taken, header included
  std::size_t expected = 0;                  // bytes of the whole scan, header included
  std::optional<std::uint16_t> errorReport;  // the code of an 0xB5 message in place of the scan
  // The id matched and bytes are still missing (result kScanWrongSize):
  // the scan's further pieces may yet come.
  bool awaitingPieces = false;
  // The messages that belong to the scan, from the first on: those it took
  // (complete, or awaiting pieces) or those it was refused with.  The
  // messages after them are read again: the next scan, or what is left of
  // a refused one.
  std::size_t messagesUsed = 0;
  // A scan refused with kScanWrongSize: the most bytes of it that may still
  // come after its messages (its size less every byte collected of it and
  // every byte the link counted lost of it).
  std::size_t bytesStillToCome = 0;
  // Whether bytesStillToCome is the scan's rest itself (every loss of it
  // sized) rather than a bound of it.
  bool restExact = false;
  // A scan refused after a loss of unknown size (unsized): where the line
  // stands is not known, so what follows may still be what that loss broke.
  bool afterUnsizedLoss = false;
  // The link's loss count from which what still comes of a refused scan is
  // counted (the losses up to it were the scan's); none where nothing of
  // the scan may still come.
  std::optional<link::LossCount> restFrom;
};

// What is known of the line before the first message of a scan.
struct ScanStart {
  link::LossCount since;       // the loss count of the message before it
  bool headMayBeLost = false;  // bytes that are no scan's head may come first
  // At most this many bytes of an earlier scan may still come from the
  // first message on (a bound, not the rest itself): a first message with
  // the id may be a piece of that scan that begins with a sample byte equal
  // to the id, and the next scan's head may then follow within the bound.
  std::size_t earlierRestBound = 0;
};

struct Scan : ScanReading {
  std::vector<std::uint32_t> samples;  // every pixel, the extra ones first (complete scans only)
};

// Reads one scan of `pixels` pixels out of `messages`.  The first message's
// id must be `expectedId` (0xB0 + kind - 1 for an unsolicited scan, the
// command code + 0x80 for a stored scan); the messages after it continue the
// samples (continuations carry no id).  A first message longer than the
// scan is cut to it.  The scan is refused (kScanWrongSize, awaiting nothing,
// its messages up to there used) where its pieces cannot all be its own:
// - a continuation longer than the bytes still missing (it is left, to be
//   read again as a first message);
// - a continuation after a loss of unsolicited bytes the link counted (or
//   marked) since the first message (left likewise);
// - a message of the scan the link marked incomplete (used);
// - a continuation with the id that begins within `start.earlierRestBound`
//   (left likewise): the first message may have been a piece of the
//   earlier scan, and this continuation the next scan's head;
// - a continuation that repeats the first message whole (left likewise,
//   nothing else of the scan to come): the head sent twice starts the scan
//   again.
// Where more unsolicited bytes were lost (sized) before a continuation than
// the scan still missed, the loss count the rest is counted from leaves the
// excess to the message after.  A refusal that rests on a loss of unknown
// size, or on a frame that brought more than the scan has (it ran into the
// frames behind it), is marked afterUnsizedLoss, and so is an error report
// right after a loss (it may be a piece of a report's size and id).
// A first message of another id is kScanWrongId (every message used), unless
// bytes were lost before it (the link's mark, its loss count since
// `start.since`, or `start.headMayBeLost`): then it is the rest of a scan
// whose head was lost, kScanWrongSize with that message used (a message of
// an error report's id and size is refused as a report, kScanWrongId, but
// with what may still come of such a scan bounded as for a piece: it may be
// one).  So is a
// first message with the id after unsolicited bytes the link counted lost
// since `start.since`: what was lost may have been the head of its scan
// (where more was lost than it can miss, it is taken for a head: its rest is
// what it misses).  kScanOk when exactly the
// scan's size was collected; kScanWrongSize awaiting pieces when bytes are still missing;
// kScanWrongSize awaiting nothing for an empty list.
Scan ReadScan(std::span<const link::Message* const> messages, std::uint8_t expectedId,
              SampleWidth width, std::uint32_t pixels, const ScanStart& start = {});

// The completion value of an end-of-store-to-RAM message: the u32 at bytes
// 2-5 when the message has at least 6 bytes and id 0xB2; else nothing.
std::optional<std::uint32_t> ReadStoreToRamEnd(const link::Message& message) noexcept;

// The u16 code at bytes 2-3 of an error report (id 0xB5); else nothing.
std::optional<std::uint16_t> ReadErrorReport(const link::Message& message) noexcept;

}  // namespace spectrometer::hx2040
