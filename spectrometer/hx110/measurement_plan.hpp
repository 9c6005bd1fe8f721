// The pure rules of an HX110 measurement that need no device: which mode a
// measurement runs in, how many passes it has, what a pass sends, how many
// bytes one channel's answer holds and how long a pass may wait for it.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "platform/timing.hpp"
#include "spectrometer/hx110/device_record.hpp"
#include "spectrometer/hx110/protocol.hpp"

namespace spectrometer::hx110 {

// Full scale of a count: the value of a saturated pixel.
inline constexpr std::uint16_t kFullScale = 0xFFFC;
// Sums of the first part of a device-averaged answer; the byte count above
// which a channel's sums come in two parts.
inline constexpr std::uint32_t kSumsPerPart = 1024;
inline constexpr std::uint32_t kFirstPartBytes = kSumsPerPart * kSumBytes;  // 4096
// The second-part number that asks for a channel's remaining sums, and the
// one a channel without remaining sums is asked with (a 7-byte answer).
inline constexpr std::uint16_t kSecondPart = 1;
inline constexpr std::uint16_t kNoSecondPart = 2;
inline constexpr std::uint32_t kNoSecondPartAnswerBytes = kDataAnswerHeaderBytes + 1;  // 7
// Device-averaged scans take at least this long each.
inline constexpr std::uint32_t kMinAveragedScanMs = 33;
// Store-to-RAM reads one scan per pass with this count in its start command.
inline constexpr std::uint16_t kSingleScan = 1;
// Device-averaged mode serves at most this many record channels.
inline constexpr std::uint32_t kMaxAveragedChannels = 2;

// Time-outs of a measurement (timing entries of the library "hx110").
// What a pass command's answer may take beyond the pass's own scan time.
inline constexpr platform::Timing kPassMargin{"hx110", "passMargin", 1000};
// The interval wait watches for a stop in slices of this length.
inline constexpr platform::Timing kIntervalSlice{"hx110", "intervalSlice", 1000};

struct ModeInputs {
  bool storeToRamArmed = false;
  bool averagingFirmware = false;
  std::uint32_t averages = 1;
  std::uint32_t recordChannels = 1;
  std::uint8_t saturationMode = saturation::kOff;
};

// Store-to-RAM when armed on averaging firmware; device-averaged when more
// than one scan is averaged on averaging firmware with at most two record
// channels and no re-measuring; normal otherwise.
std::uint8_t ChooseMode(const ModeInputs& in) noexcept;

// Passes of a measurement: the stored scans (store-to-RAM), 1 or 2 (device-
// averaged: 2 when a channel has more sums than the first part holds), or
// the averages (normal).
std::uint32_t PassCount(std::uint8_t mode, std::uint32_t averages, std::uint32_t storedScans,
                        std::uint32_t largestChannelValues) noexcept;

// The bytes of one channel's data answer (answer code included) in pass
// `pass` of the mode, for a channel delivering `values` values.
std::uint32_t ExpectedBytes(std::uint8_t mode, std::uint32_t pass, std::uint32_t values) noexcept;

// The part number a device-averaged second pass asks a channel for.
std::uint16_t SecondPartNumber(std::uint32_t values) noexcept;

// How long a pass command's answer may take: without limit (platform
// kInfinite) with the external trigger on or in store-to-RAM; else the
// scan time plus the pass margin (normal: the integration time;
// device-averaged: the averages times the integration time, each scan at
// least 33 ms).
std::uint32_t PassTimeoutMs(std::uint8_t mode, bool externalTrigger, std::uint32_t integrationMs,
                            std::uint32_t averages) noexcept;

// The integration time of a re-measure pass: 3 ms after 2 ms, else half the
// time rounded up, at least 2 ms.
std::uint16_t RemeasureMs(std::uint32_t integrationMs) noexcept;

// Whether a selection may be stored to RAM: at most one channel below
// `channels` selects pixels (start <= stop), and that channel is channel 0
// (stored scans are channel 0's).
bool StoreToRamSelection(
    const std::array<std::pair<std::uint32_t, std::uint32_t>, kMaxChannels>& selection,
    std::uint32_t channels) noexcept;

// Entries of the sums and values arrays: room for every channel's pixels
// and for `storedScans` scans of up to `pixels` values each.
std::size_t ValueArrayEntries(std::uint32_t pixels, std::uint32_t channels,
                              std::uint32_t storedScans) noexcept;

}  // namespace spectrometer::hx110
