/*
 * Implements the device-free measurement rules as pure functions with no shared state. The mode
 * from ChooseMode then steers the pass count, each channel's answer size, the second-part request
 * and the pass time-out. StoreToRamSelection and ValueArrayEntries check a selection and size the
 * value arrays from the geometry alone.
 */
#include "spectrometer/hx110/measurement_plan.hpp"

#include <algorithm>

#include "platform/sync.hpp"

namespace spectrometer::hx110 {

std::uint8_t ChooseMode(const ModeInputs& in) noexcept {
  // Store-to-RAM is checked first, so an armed store wins over any averaging settings; without
  // averaging firmware neither special mode is chosen.
  if (in.storeToRamArmed && in.averagingFirmware) return mode::kStoreToRam;
  // Example: 4 averages, 2 record channels and saturation kDetect on averaging firmware give
  // device-averaged; the same with kCorrect, or with 3 record channels, gives normal.
  if (in.averages > 1 && in.recordChannels <= kMaxAveragedChannels && in.averagingFirmware &&
      in.saturationMode < saturation::kCorrect) {
    return mode::kDeviceAveraged;
  }
  return mode::kNormal;
}

std::uint32_t PassCount(std::uint8_t mode, std::uint32_t averages, std::uint32_t storedScans,
                        std::uint32_t largestChannelValues) noexcept {
  switch (mode) {
    case mode::kStoreToRam:
      return storedScans;
    case mode::kDeviceAveraged:
      // Example: a channel of 1500 values has more sums than the 1024 of the first part, so 2
      // passes; 1024 values fit in 1.
      return largestChannelValues > kSumsPerPart ? 2 : 1;
    default:
      return averages;
  }
}

std::uint32_t ExpectedBytes(std::uint8_t mode, std::uint32_t pass, std::uint32_t values) noexcept {
  // Normal and store-to-RAM answers carry 2-byte counts: 100 values give 200 + 6 = 206 bytes.
  if (mode != mode::kDeviceAveraged) return values * kCountBytes + kDataAnswerHeaderBytes;
  const std::uint32_t sumBytes = values * kSumBytes;
  // Sums are 4 bytes: 1500 values are 6000 sum bytes, so pass 0 expects 4096 + 6 = 4102 and pass 1
  // the remaining 1904 + 6 = 1910; a channel that fits in the first part gets the 7-byte answer in
  // pass 1.
  if (pass == 0) {
    return sumBytes > kFirstPartBytes ? kFirstPartBytes + kDataAnswerHeaderBytes
                                      : sumBytes + kDataAnswerHeaderBytes;
  }
  return sumBytes > kFirstPartBytes ? sumBytes - kFirstPartBytes + kDataAnswerHeaderBytes
                                    : kNoSecondPartAnswerBytes;
}

std::uint16_t SecondPartNumber(std::uint32_t values) noexcept {
  return values > kSumsPerPart ? kSecondPart : kNoSecondPart;
}

std::uint32_t PassTimeoutMs(std::uint8_t mode, bool externalTrigger, std::uint32_t integrationMs,
                            std::uint32_t averages) noexcept {
  if (externalTrigger || mode == mode::kStoreToRam) return platform::kInfinite;
  std::uint64_t scanMs = integrationMs;
  if (mode == mode::kDeviceAveraged) {
    // Example: 10 averages at 20 ms count as 10 x 33 = 330 ms, at 50 ms as 500 ms; 64-bit
    // arithmetic keeps the product and the margin from wrapping.
    scanMs = integrationMs < kMinAveragedScanMs ? std::uint64_t{averages} * kMinAveragedScanMs
                                                : std::uint64_t{integrationMs} * averages;
  }
  const std::uint64_t total = scanMs + kPassMargin.Ms();
  // A finite time-out never reads as "without limit".
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, platform::kInfinite - 1));
}

std::uint16_t RemeasureMs(std::uint32_t integrationMs) noexcept {
  // Example: 10 ms gives 5, 7 gives 4, 1 gives 2 (the floor); 2 is special-cased to 3 where the
  // floor would return 2.
  if (integrationMs == 2) return 3;
  const std::uint32_t half = integrationMs / 2 + integrationMs % 2;
  return static_cast<std::uint16_t>(
      std::min<std::uint32_t>(std::max<std::uint32_t>(2, half), 0xFFFF));
}

bool StoreToRamSelection(
    const std::array<std::pair<std::uint32_t, std::uint32_t>, kMaxChannels>& selection,
    std::uint32_t channels) noexcept {
  const std::uint32_t used = std::min<std::uint32_t>(channels, kMaxChannels);
  std::uint32_t selecting = 0;
  bool other = false;
  for (std::uint32_t c = 0; c < used; ++c) {
    // start <= stop counts a channel as selecting; two selecting channels, or any selecting
    // channel other than 0, fail the check, and no selection at all passes.
    if (selection[c].first <= selection[c].second) {
      ++selecting;
      other = other || c != 0;
    }
  }
  return selecting <= 1 && !other;
}

std::size_t ValueArrayEntries(std::uint32_t pixels, std::uint32_t channels,
                              std::uint32_t storedScans) noexcept {
  // Example: 2048 pixels, 2 channels and 5 stored scans give max(4096, 10240) = 10240 entries; the
  // size_t products avoid 32-bit overflow.
  return std::max(std::size_t{pixels} * channels, std::size_t{storedScans} * pixels);
}

}  // namespace spectrometer::hx110
