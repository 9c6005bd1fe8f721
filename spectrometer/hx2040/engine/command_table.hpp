// What the device engine needs to know of each command: the response
// time-out it starts when it sends the command and the number of bytes it
// waits for (the two header bytes included).
//
// The time-outs are entries of the library's timing table (named as the
// command, e.g. "hx2040.REC_GET_IDENT"), so tests shorten them; "none"
// (sent without a response time-out: the engine waits until the device
// answers) is platform::kInfinite, which no scale changes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/timing.hpp"

namespace spectrometer::hx2040 {

// How the expected count of a command is found.
enum class ExpectedKind {
  kFixed,         // `expected` bytes
  kStoredScan,    // 2 x scan pixels + 6 (one stored scan of 16-bit samples)
  kFileCapacity,  // the caller's buffer capacity + 2
  kNoResponse,    // the acknowledgement: no response
};

struct CommandEntry {
  std::uint8_t code;
  std::string_view name;
  platform::Timing wait;
  ExpectedKind kind;
  std::uint32_t expected;  // for kFixed
};

// Every command of the protocol, in code order.
std::span<const CommandEntry> Commands() noexcept;

// The command with `code`, or null.
const CommandEntry* FindCommand(std::uint8_t code) noexcept;

// The response time-out in effect for `code` (ms, platform::kInfinite for
// none); nothing for an unknown code or the acknowledgement.
std::optional<std::uint32_t> CommandWaitMs(std::uint8_t code) noexcept;

// The expected count of `entry`: scanPixels and capacity serve the two kinds
// that depend on them.
std::uint32_t ExpectedBytes(const CommandEntry& entry, std::uint32_t scanPixels = 0,
                            std::uint32_t capacity = 0) noexcept;

}  // namespace spectrometer::hx2040
