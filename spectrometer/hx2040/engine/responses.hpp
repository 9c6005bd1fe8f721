// Reading the device's responses: the error-code map and the collector that
// copies a response out of the queued response messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "spectrometer/link/message.hpp"

namespace spectrometer::hx2040 {

// Results of the library used here.
inline constexpr int kResultOk = 0;
inline constexpr int kResultUnknownDeviceError = -15;  // an error code without a meaning of its own
inline constexpr int kResultCommunication = -16;       // wrong id, short response, failed send

// The library result for the device's error code of an error response:
// 1 -1, 2 -7, 3 and 4 -16, 5 -5, 6 -10, 7 -11, 8 -2, 9 -12, 10 -14, 11 -17,
// 12 -21, 14 -13, 32 -100, 33 -101, 34 -102, every other code -15.
int MapDeviceError(std::uint8_t code) noexcept;

struct CollectResult {
  int result = kResultCommunication;  // 0, a mapped error code, or -16
  std::size_t copied = 0;             // bytes written to the caller's buffer
};

// Collects a response.  The first message's id is compared with
// `expectedId` (the pending command code + 0x80):
// - 0x00 (error response): the code in byte 2 is mapped (a response too
//   short to hold it maps as an unknown code, -15);
// - a match with `expectedCount` above 0: the first message's bytes from
//   offset 2 and then every byte of the following messages are copied in
//   order into `buffer`, at most expectedCount - 2 bytes in all and never
//   more than the buffer holds; result 0;
// - a match with `expectedCount` 0 (used after an incomplete reception),
//   any other id, or no message at all: -16.
// Nothing is read beyond a message's length.
CollectResult CollectResponse(std::span<const link::Message* const> messages,
                              std::uint8_t expectedId, std::uint32_t expectedCount,
                              std::span<std::uint8_t> buffer) noexcept;

}  // namespace spectrometer::hx2040
