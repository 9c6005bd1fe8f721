// The pieces of a debug line: the message formatter of the integer and text
// forms, the time prefix, and the writer that sends one line out with one
// write() call.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/clock.hpp"

namespace spectrometer::link {

// Formats `format` with our own reader of conversions (see debug_log.hpp):
// integer conversions (d i o u x X c) take the next of `integers`, converted
// to the width the conversion names; %s takes `text` when one is given;
// "%%" is a percent sign; any other conversion, and one whose argument is
// missing, is copied as it stands.  Flags, width and precision are honoured
// (width and precision at most 127).  The result is cut at `limit` bytes.
std::string FormatLogMessage(std::string_view format, std::span<const std::int64_t> integers,
                             const std::string_view* text, std::size_t limit);

// "HMQ[hhmmss.cc]: " for the given local time.
std::string LogPrefix(const platform::LocalTime& time);

// The whole line: prefix, the message cut so that the line with its line
// feed takes at most 127 characters, and the line feed.
std::string ComposeLogLine(const platform::LocalTime& time, std::string_view message);

// The mode a new log file is created with.
inline constexpr mode_t kLogFileMode = 0600;

// Opens the log file at `path` for appending: created 0600 when missing,
// never through a symbolic link, never waiting (a FIFO or a device does not
// block the open).  The descriptor, or -1 when it cannot be opened or is
// not a regular file owned by this process's user.
int OpenLogFile(const char* path) noexcept;

// Writes the line with one write(): appended to the file named by
// SYSTEM_DEBUG_LOG when that is set and not empty and OpenLogFile takes it,
// else to stderr.  A file refused is told once, as a notice of `library`,
// until it is taken again.  Never fails or blocks the caller.
void WriteLogLine(std::string_view library, std::string_view line) noexcept;

// Whether the log goes to stderr: SYSTEM_DEBUG_LOG unset or empty, or its
// file refused at the last line.
bool LogGoesToStderr() noexcept;

}  // namespace spectrometer::link
