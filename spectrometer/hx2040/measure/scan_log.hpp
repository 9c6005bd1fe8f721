// The debug lines of reading one scan (an unsolicited scan or a stored one),
// written in the order the read meets them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "spectrometer/hx2040/measure/measurement_buffer.hpp"
#include "spectrometer/link/message.hpp"

namespace spectrometer::hx2040 {

// Bytes of the first message shown when its id is not the scan's: four
// lines of five.
inline constexpr std::size_t kForeignDumpBytes = 20;
inline constexpr std::size_t kForeignDumpPerLine = 5;

// After `scan` was read from `messages` (the scan's first message first) of
// the device with `serial`; `unsolicited` tells a scan the device sent of
// its own from a stored one, `previousLabel` is the time label of the last
// good scan.
// - The scan's id, complete: "Device: TimeStamp: %lu" (4096; also 16384
//   when the label is 0), then "%s HandleMeas ok, len %d" (16384).
// - The scan's id, another size: "%s HandleMeas error invalid size %d Exp.
//   size %d" (16384) with the bytes taken and the scan's bytes.
// - Another id: the first message as the raw-data lines (32768) "HandleMeas
//   error unsol = %d", "HandleMeas Nr bytes %d %d" (its capacity and
//   length), its first 20 bytes (those it has) as "%02x %02x %02x %02x
//   %02x" lines and "TimeStamp %ul" (the previous label); for an error
//   report "Device::HandleMeas ErrorResp %d" (16384); "Device: Invalid
//   msg.id 0x%x len %d" (16384); then "%s HandleMeas error comm." (16384).
void LogScanRead(std::string_view serial, bool unsolicited,
                 std::span<const link::Message* const> messages, const CollectedScan& scan,
                 std::uint32_t previousLabel) noexcept;

}  // namespace spectrometer::hx2040
