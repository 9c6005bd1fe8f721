/*
 * Writes the debug lines that follow the reading of one scan, choosing them by the scan's result.
 * When the first message is not the scan's, FirstOf finds the first non-null message and
 * LogForeignStart dumps it and notes any error report it carries.
 */
#include "spectrometer/hx2040/measure/scan_log.hpp"

#include <algorithm>
#include <array>

#include "spectrometer/hx2040/engine/unsolicited.hpp"
#include "spectrometer/link/debug_log.hpp"

namespace spectrometer::hx2040 {

namespace {

using Log = link::Debug<link::Hx2040Form>;
using link::category::kConnection;
using link::category::kEngine;
using link::category::kMeasurement;

// One byte's conversion and its separator in a dump line.
constexpr std::string_view kDumpLine = "%02x %02x %02x %02x %02x";
constexpr std::size_t kDumpStep = 5;  // "%02x "

const link::Message* FirstOf(std::span<const link::Message* const> messages) noexcept {
  for (const link::Message* message : messages) {
    if (message != nullptr) return message;
  }
  return nullptr;
}

void LogForeignStart(bool unsolicited, const link::Message& first, std::size_t expected,
                     std::uint32_t previousLabel) noexcept {
  const std::span<const std::uint8_t> bytes = first.Bytes();
  if (Log::Enabled(kConnection)) {
    const auto* received = dynamic_cast<const link::RecMessageBuf*>(&first);
    // A received buffer reports its capacity, while any other message reports its length in both
    // numbers.
    const std::uint32_t capacity = received != nullptr ? received->Capacity() : first.Length();
    Log::DebugLog(kConnection, "HandleMeas error unsol = %d", unsolicited ? 1 : 0);
    Log::DebugLog(kConnection, "HandleMeas Nr bytes %d %d", capacity, first.Length());
    // At most 20 bytes are shown, in lines of five; a 12-byte message gives lines of 5, 5 and 2
    // bytes.
    const std::size_t shown = std::min(bytes.size(), kForeignDumpBytes);
    for (std::size_t at = 0; at < shown; at += kForeignDumpPerLine) {
      const std::size_t count = std::min(kForeignDumpPerLine, shown - at);
      std::array<std::int64_t, kForeignDumpPerLine> values{};
      for (std::size_t i = 0; i < count; ++i) values[i] = bytes[at + i];
      // A line of fewer bytes takes only as many conversions.
      const std::string format(kDumpLine.substr(0, count * kDumpStep - 1));
      Log::DebugLogValues(kConnection, format.c_str(),
                          std::span<const std::int64_t>(values.data(), count));
    }
    Log::DebugLog(kConnection, "TimeStamp %ul", previousLabel);
  }
  // The error-report line is written whether or not the connection category is enabled.
  if (const auto code = ReadErrorReport(first))
    Log::DebugLog(kMeasurement, "Device::HandleMeas ErrorResp %d", *code);
  // An empty message is logged with id 0, and the length shown is never above the scan's expected
  // size.
  const std::int64_t id = bytes.empty() ? 0 : bytes[0];
  Log::DebugLog(kMeasurement, "Device: Invalid msg.id 0x%x len %d", id,
                static_cast<std::int64_t>(std::min<std::size_t>(bytes.size(), expected)));
}

}  // namespace

void LogScanRead(std::string_view serial, bool unsolicited,
                 std::span<const link::Message* const> messages, const CollectedScan& scan,
                 std::uint32_t previousLabel) noexcept {
  // Building a dump line's format string can throw std::bad_alloc; catching it here keeps this
  // noexcept function from ending the program.
  try {
    const auto collected = static_cast<std::int64_t>(scan.collected);
    if (scan.result == kScanOk) {
      Log::DebugLog(kEngine, "Device: TimeStamp: %lu", scan.timeLabel);
      // A zero label is written to the measurement category as well as to the engine one.
      if (scan.timeLabel == 0)
        Log::DebugLog(kMeasurement, "Device: TimeStamp: %lu", scan.timeLabel);
      Log::DebugLog(kMeasurement, "%s HandleMeas ok, len %d", serial, collected);
    } else if (scan.result == kScanWrongSize) {
      Log::DebugLog(kMeasurement, "%s HandleMeas error invalid size %d Exp. size %d", serial,
                    collected, static_cast<std::int64_t>(scan.expected));
    } else {
      // Any result other than ok or wrong size lands here. When every message is null, only the
      // final line is written.
      if (const link::Message* first = FirstOf(messages)) {
        LogForeignStart(unsolicited, *first, scan.expected, previousLabel);
      }
      Log::DebugLog(kMeasurement, "%s HandleMeas error comm.", serial);
    }
  } catch (...) {
    // Logging never fails the scan (only an exhausted heap gets here).
  }
}

}  // namespace spectrometer::hx2040
