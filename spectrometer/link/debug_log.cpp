/*
 * Sends each enabled debug line of a library through the shared formatter and writer. The inline
 * DebugLog forms in the header test the mask, then WriteText or WriteFormatted hands the text, or
 * the format with its integers, to Emit. Emit adds the time prefix and writes one line.
 * ReadLogLevel installs the notice sink and then replaces the mask from the registry. Each
 * explicit instantiation below keeps a mask of its own.
 */
#include "spectrometer/link/debug_log.hpp"

#include <span>
#include <string>

#include "platform/clock.hpp"
#include "platform/notice.hpp"
#include "spectrometer/link/log_format.hpp"
#include "spectrometer/link/log_level.hpp"

namespace spectrometer::link {

namespace {

// A message never needs more than the line can hold.
constexpr std::size_t kMessageLimit = kLogLineBuffer;

void Emit(std::string_view library, std::string_view message) noexcept {
  try {
    WriteLogLine(library, ComposeLogLine(platform::LocalNow(), message));
  } catch (...) {
    // Logging never fails the caller (only an exhausted heap gets here).
  }
}

void EmitFormatted(std::string_view library, std::string_view format,
                   std::span<const std::int64_t> integers, const std::string_view* text) noexcept {
  try {
    // The message is cut at 128 bytes here, and ComposeLogLine cuts it again to what fits after
    // the prefix.
    Emit(library, FormatLogMessage(format, integers, text, kMessageLimit));
  } catch (...) {
  }
}

std::string_view Safe(const char* format) {
  // A null format logs an empty message: only the time prefix and the line feed are written.
  return format == nullptr ? std::string_view() : format;
}

}  // namespace

template <class Form>
std::atomic<std::uint32_t> Debug<Form>::mask_{0};

template <class Form>
void Debug<Form>::WriteText(std::string_view text) noexcept {
  Emit(Form::kLibrary, text);
}

template <class Form>
void Debug<Form>::WriteFormatted(const char* format, const std::int64_t* integers,
                                 std::size_t count, const std::string_view* text) noexcept {
  EmitFormatted(Form::kLibrary, Safe(format), std::span<const std::int64_t>(integers, count), text);
}

template <class Form>
void Debug<Form>::ReadLogLevel() noexcept {
  // The sink is installed again at every read, before the mask is replaced.
  InstallNoticeSink();
  SetMask(ReadLogLevelMask(Mask()));
}

template <class Form>
void Debug<Form>::InstallNoticeSink() noexcept {
  platform::SetNoticeSink([](std::string_view caption, std::string_view text) {
    // On stderr the notice line stands already; the file gets it once.
    if (LogGoesToStderr() || !Enabled(category::kError)) return;
    try {
      std::string line(caption);
      line += ": ";
      line += text;
      Emit(Form::kLibrary, line);
    } catch (...) {
    }
  });
}

// These definitions match the extern templates of the header, and each one has its own mask_.
template class Debug<Hx2040Form>;
template class Debug<Hx110Form>;

}  // namespace spectrometer::link
