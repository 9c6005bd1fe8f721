/*
 * Holds the fixed table of HX2040 commands. Each entry carries its code, the code's name, a timing
 * entry of library "hx2040" keyed by that name with a default wait, and how the answer's length is
 * found. FindCommand searches the table by code. CommandWaitMs reads an entry's wait through its
 * timing entry, or gives nothing for unknown codes and commands with no answer. ExpectedBytes
 * turns an entry, with the scan's pixel count or a file capacity, into the byte count the answer
 * should have.
 */
#include "spectrometer/hx2040/engine/command_table.hpp"

#include <algorithm>
#include <array>

#include "platform/sync.hpp"
#include "spectrometer/hx2040/engine/protocol.hpp"

namespace spectrometer::hx2040 {

namespace {

constexpr const char* kTimingLibrary = "hx2040";
// For commands awaited without limit: REC_SAVE_SPECTRA_SD and REC_DELETE_DIR.
constexpr std::uint32_t kNoTimeout = platform::kInfinite;
// A stored scan answer is 2 bytes per pixel plus a 6-byte header. 2048 pixels give 4102 bytes.
constexpr std::uint32_t kStoredScanBytesPerPixel = 2;
constexpr std::uint32_t kStoredScanHeader = 6;

// #code serves as both the entry's name and its timing key, so renaming a code also renames the
// timing entry that overrides must use.
#define HX2040_COMMAND(code, waitMs, kind, expected) \
  CommandEntry { code, #code, platform::Timing{kTimingLibrary, #code, waitMs}, kind, expected }

// find_if returns the first match, so if two codes shared a value the earlier entry would win.
// REC_ACK's wait of 0 is never read, because CommandWaitMs returns nothing for kNoResponse.
constexpr std::array kCommands{
    HX2040_COMMAND(REC_GET_DEVICE_CONFIG, 12000, ExpectedKind::kFixed, 63486),
    HX2040_COMMAND(REC_SET_DEVICE_CONFIG, 10000, ExpectedKind::kFixed, 1),
    HX2040_COMMAND(REC_GET_SECURE, 12000, ExpectedKind::kFixed, 2046),
    HX2040_COMMAND(REC_SET_SECURE, 12000, ExpectedKind::kFixed, 2),
    HX2040_COMMAND(REC_PREPARE_MEAS, 2000, ExpectedKind::kFixed, 2),
    HX2040_COMMAND(REC_START_MEAS, 2000, ExpectedKind::kFixed, 2),
    HX2040_COMMAND(REC_GET_ST_RAM_MEAS, 12000, ExpectedKind::kStoredScan, 0),
    HX2040_COMMAND(REC_SAVE_SPECTRA_SD, kNoTimeout, ExpectedKind::kFixed, 2),
    HX2040_COMMAND(REC_GET_DIG_IN, 1000, ExpectedKind::kFixed, 3),
    HX2040_COMMAND(REC_SET_DIG_OUT, 1000, ExpectedKind::kFixed, 2),
    HX2040_COMMAND(REC_GET_ANALOG_IN, 1000, ExpectedKind::kFixed, 4),
    HX2040_COMMAND(REC_SET_ANALOG_OUT, 1000, ExpectedKind::kFixed, 2),
    HX2040_COMMAND(REC_STOP_MEAS, 1000, ExpectedKind::kFixed, 2),
    HX2040_COMMAND(REC_SET_PWM, 1000, ExpectedKind::kFixed, 2),
    HX2040_COMMAND(REC_START_SECOND_SCAN, 2000, ExpectedKind::kFixed, 2),
    HX2040_COMMAND(REC_GET_RESET_REASON, 1000, ExpectedKind::kFixed, 3),
    HX2040_COMMAND(REC_GET_IDENT, 500, ExpectedKind::kFixed, 87),
    HX2040_COMMAND(REC_GET_FILE, 12000, ExpectedKind::kFileCapacity, 0),
    HX2040_COMMAND(REC_GET_FILE_SIZE, 3000, ExpectedKind::kFixed, 6),
    HX2040_COMMAND(REC_GET_FIRST_FILE, 3000, ExpectedKind::kFixed, 16),
    HX2040_COMMAND(REC_GET_NEXT_FILE, 3000, ExpectedKind::kFixed, 16),
    HX2040_COMMAND(REC_DELETE_FILE, 3000, ExpectedKind::kFixed, 2),
    HX2040_COMMAND(REC_SET_SYNC_MASTER, 1000, ExpectedKind::kFixed, 2),
    HX2040_COMMAND(REC_SET_TRIGGER_MODE, 1000, ExpectedKind::kFixed, 2),
    HX2040_COMMAND(REC_SET_PRESCAN, 1000, ExpectedKind::kFixed, 2),
    HX2040_COMMAND(REC_GET_FIRST_DIR, 3000, ExpectedKind::kFixed, 16),
    HX2040_COMMAND(REC_GET_NEXT_DIR, 3000, ExpectedKind::kFixed, 16),
    HX2040_COMMAND(REC_DELETE_DIR, kNoTimeout, ExpectedKind::kFixed, 2),
    HX2040_COMMAND(REC_SET_DIR, 3000, ExpectedKind::kFixed, 2),
    HX2040_COMMAND(REC_ACK, 0, ExpectedKind::kNoResponse, 0),
};

#undef HX2040_COMMAND

}  // namespace

std::span<const CommandEntry> Commands() noexcept { return kCommands; }

// A linear search over the small table. Returns nullptr for a code not listed.
const CommandEntry* FindCommand(std::uint8_t code) noexcept {
  const auto it = std::find_if(kCommands.begin(), kCommands.end(),
                               [code](const CommandEntry& c) { return c.code == code; });
  return it == kCommands.end() ? nullptr : &*it;
}

std::optional<std::uint32_t> CommandWaitMs(std::uint8_t code) noexcept {
  const CommandEntry* entry = FindCommand(code);
  // Returning nullopt rather than 0 keeps "no answer expected" apart from a wait of 0 ms.
  if (entry == nullptr || entry->kind == ExpectedKind::kNoResponse) return std::nullopt;
  return entry->wait.Ms();
}

std::uint32_t ExpectedBytes(const CommandEntry& entry, std::uint32_t scanPixels,
                            std::uint32_t capacity) noexcept {
  switch (entry.kind) {
    case ExpectedKind::kFixed:
      return entry.expected;
    case ExpectedKind::kStoredScan:
      return kStoredScanBytesPerPixel * scanPixels + kStoredScanHeader;
    case ExpectedKind::kFileCapacity:
      // The file's capacity plus the message header. kMessageHeaderSize comes from protocol.hpp.
      return capacity + static_cast<std::uint32_t>(kMessageHeaderSize);
    case ExpectedKind::kNoResponse:
      return 0;
  }
  // Reached only for a kind value outside the four enumerators.
  return 0;
}

}  // namespace spectrometer::hx2040
