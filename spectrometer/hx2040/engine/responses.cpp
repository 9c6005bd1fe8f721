/*
 * Turns the device's responses into library results. MapDeviceError maps an error response's code,
 * and CollectResponse checks the id at byte 0 of the first queued message, then either maps that
 * code or copies a matching response's payload across the messages in order. A CollectResult
 * starts as -16 with nothing copied, so each early return reports a communication failure.
 */
#include "spectrometer/hx2040/engine/responses.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "spectrometer/hx2040/engine/protocol.hpp"

namespace spectrometer::hx2040 {

namespace {

// Device error code -> library result; codes not listed give -15.
constexpr std::array<std::pair<std::uint8_t, int>, 16> kErrorMap{{
    {1, -1},
    {2, -7},
    {3, -16},
    {4, -16},
    {5, -5},
    {6, -10},
    {7, -11},
    {8, -2},
    {9, -12},
    {10, -14},
    {11, -17},
    {12, -21},
    {14, -13},
    {32, -100},
    {33, -101},
    {34, -102},
}};

}  // namespace

// Linear search of the sixteen pairs; an unlisted code such as 0 or 13 falls through to -15.
int MapDeviceError(std::uint8_t code) noexcept {
  for (const auto& [device, result] : kErrorMap) {
    if (device == code) return result;
  }
  return kResultUnknownDeviceError;
}

CollectResult CollectResponse(std::span<const link::Message* const> messages,
                              std::uint8_t expectedId, std::uint32_t expectedCount,
                              std::span<std::uint8_t> buffer) noexcept {
  CollectResult out;
  if (messages.empty() || messages.front() == nullptr) return out;
  const link::Message& first = *messages.front();
  std::uint8_t id = 0;
  if (first.Read(&id, 1, 0) != 1) return out;

  if (id == kErrorResponseId) {
    std::uint8_t code = 0;
    out.result = first.Read(&code, 1, kErrorCodeOffset) == 1 ? MapDeviceError(code)
                                                             : kResultUnknownDeviceError;
    return out;
  }
  if (id != expectedId || expectedCount == 0) return out;

  const std::size_t limit = std::min<std::size_t>(
      expectedCount > kMessageHeaderSize ? expectedCount - kMessageHeaderSize : 0, buffer.size());
  std::size_t offset = kMessageHeaderSize;  // the first message's header is not copied
  for (const link::Message* message : messages) {
    if (out.copied == limit) break;
    if (message != nullptr) {
      // Read returns what it actually copied, so a short message lets the next one continue at the
      // same buffer position; offset is 0 for every message after the first.
      out.copied += message->Read(buffer.data() + out.copied, limit - out.copied, offset);
    }
    offset = 0;
  }
  out.result = kResultOk;
  return out;
}

}  // namespace spectrometer::hx2040
