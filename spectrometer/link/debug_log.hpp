// The debug log of the spectrometer libraries.
//
// Every line belongs to a category bit and is written only when its bit is
// set in the library's log level mask (0 at load: nothing is written until a
// non-zero level has been read).  Category -1 (every bit) is written whenever
// the mask is not 0.  Each library has its own mask: the mask lives in
// Debug<Form>, which every library instantiates in its own copy of this
// static library (the libraries hide their symbols).
//
// A line: "HMQ[hhmmss.cc]: " (the local time with hundredths), the message,
// a line feed; at most 127 characters in all, a longer message is cut.  The
// line goes out with one write(), to stderr or appended to the file named by
// the environment variable SYSTEM_DEBUG_LOG (read at each line), so that
// lines of several threads and libraries never mix inside a line.  The file
// is used only when it is a regular file of this user (created 0600, never
// through a symbolic link); opening and writing it never wait on a FIFO or a
// device.  Another file is told once as a notice, and the lines go to stderr.
//
// The formats of the integer forms are this library's own texts.  They are
// read by a small formatter of our own, never handed to printf with the
// arguments: an integer conversion takes the next integer converted to the
// width the conversion names (hh 8, h 16, none or l 32 bits, as in the
// texts' original data model where long is 32 bits, ll and j 64 bits), %s
// of the text form takes the text, "%%" is a percent sign, and a conversion
// without an argument of its kind is written as it stands.  The
// (category, text) form writes the text unchanged, "%" included.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/timing.hpp"
#include "spectrometer/link/form.hpp"

namespace spectrometer::link {

// Categories (bits of the mask) of the lines.
namespace category {
inline constexpr std::int32_t kError = -1;           // errors of every layer
inline constexpr std::int32_t kLink = 4;             // link failures
inline constexpr std::int32_t kBaudRate = 32;        // serial baud rate after opening
inline constexpr std::int32_t kReceive = 128;        // receive-thread traces
inline constexpr std::int32_t kFrameSend = 256;      // serial frame sends
inline constexpr std::int32_t kPort = 512;           // port and send traces
inline constexpr std::int32_t kEngine = 4096;        // device protocol engine
inline constexpr std::int32_t kManager = 8192;       // device manager (HX2040 only)
inline constexpr std::int32_t kMeasurement = 16384;  // measurement data (HX2040 only)
inline constexpr std::int32_t kConnection = 32768;   // connection and raw data (HX2040 only)
}  // namespace category

// Size of the line buffer: at most kLogLineBuffer - 1 characters, the line
// feed included, and a terminating zero.
inline constexpr std::size_t kLogLineBuffer = 128;

// The environment variable naming the log file (unset or empty: stderr).
inline constexpr const char* kDebugLogFileVariable = "SYSTEM_DEBUG_LOG";

template <class Form>
class Debug {
 public:
  // Whether a line of `category` would be written now: one AND and a test.
  static bool Enabled(std::int32_t category) noexcept {
    return (static_cast<std::uint32_t>(category) & mask_.load(std::memory_order_relaxed)) != 0;
  }

  // The four forms test the category inline, so a disabled line costs one
  // AND and a test; only an enabled line is formatted.
  // (category, text): the text unchanged.
  static void DebugLog(std::int32_t category, std::string_view text) noexcept {
    if (Enabled(category)) WriteText(text);
  }
  // (category, format, integer) and (category, format, integer, integer).
  static void DebugLog(std::int32_t category, const char* format, std::int64_t value) noexcept {
    if (Enabled(category)) WriteFormatted(format, &value, 1, nullptr);
  }
  static void DebugLog(std::int32_t category, const char* format, std::int64_t first,
                       std::int64_t second) noexcept {
    if (!Enabled(category)) return;
    const std::int64_t values[] = {first, second};
    WriteFormatted(format, values, 2, nullptr);
  }
  // (category, format, text): HX2040 form only; %s takes the text.
  static void DebugLog(std::int32_t category, const char* format,
                       std::string_view text) noexcept requires Form::kTextLogForm {
    if (Enabled(category)) WriteFormatted(format, nullptr, 0, &text);
  }
  // (category, format, text, integer[, integer]): HX2040 form only; the
  // lines that start with the device's serial number and carry numbers.
  static void DebugLog(std::int32_t category, const char* format, std::string_view text,
                       std::int64_t value) noexcept requires Form::kTextLogForm {
    if (Enabled(category)) WriteFormatted(format, &value, 1, &text);
  }
  static void DebugLog(std::int32_t category, const char* format, std::string_view text,
                       std::int64_t first,
                       std::int64_t second) noexcept requires Form::kTextLogForm {
    if (!Enabled(category)) return;
    const std::int64_t values[] = {first, second};
    WriteFormatted(format, values, 2, &text);
  }
  // (category, format, integers): any number of integers, e.g. a hex dump.
  static void DebugLogValues(std::int32_t category, const char* format,
                             std::span<const std::int64_t> values) noexcept {
    if (Enabled(category)) WriteFormatted(format, values.data(), values.size(), nullptr);
  }

  // The mask; SetMask for the library's own start-up and for tests.
  static std::uint32_t Mask() noexcept { return mask_.load(std::memory_order_relaxed); }
  static void SetMask(std::uint32_t mask) noexcept { mask_.store(mask, std::memory_order_relaxed); }

  // Reads the level from HKCU\Software\Helmora\HMQDLL, value "Log info
  // details level" (see log_level.hpp): a missing key keeps the mask, a
  // missing value or one longer than 4 bytes sets it to 0.  Also makes this
  // log the sink of the library's notices (see InstallNoticeSink).
  static void ReadLogLevel() noexcept;

  // Makes the debug log the sink of the platform's notices: a notice becomes
  // a category -1 line "<caption>: <text>" in the log file.  When the log is
  // stderr the notice has been written there already and is not repeated.
  static void InstallNoticeSink() noexcept;

 private:
  static void WriteText(std::string_view text) noexcept;
  static void WriteFormatted(const char* format, const std::int64_t* integers, std::size_t count,
                             const std::string_view* text) noexcept;

  static std::atomic<std::uint32_t> mask_;
};

extern template class Debug<Hx2040Form>;
extern template class Debug<Hx110Form>;

// How often a running device thread reads the level again (a change in the
// registry takes effect within this time).
template <class Form>
inline constexpr platform::Timing kLogLevelReread{Form::kTimingLibrary, "logLevelReread", 10000};

// The re-read schedule of one device thread: Poll(now) reads the level when
// the interval has passed since the last read (or since construction, which
// counts as a read: the device object reads the level when it is created).
template <class Form>
class LogLevelRefresh {
 public:
  explicit LogLevelRefresh(std::uint64_t nowMs) noexcept : lastRead_(nowMs) {}

  // Reads the level when due; true when it did.
  bool Poll(std::uint64_t nowMs) noexcept {
    if (nowMs - lastRead_ <= kLogLevelReread<Form>.Ms()) return false;
    lastRead_ = nowMs;
    Debug<Form>::ReadLogLevel();
    return true;
  }

 private:
  std::uint64_t lastRead_;
};

}  // namespace spectrometer::link
