/*
 * Turns a log format and its arguments into a message with a conversion reader of its own,
 * prefixes the local time, and writes the line with one write(). FormatLogMessage walks the format
 * and passes each conversion through ReadConversion to FormatInteger or FormatText, copying the
 * rest as literals. ComposeLogLine adds LogPrefix and the line feed. WriteLogLine reads
 * SYSTEM_DEBUG_LOG at each call and opens and closes the file each time, falling back to stderr. A
 * single mutex-guarded refused path limits the fallback notice to one per refusal.
 */
#include "spectrometer/link/log_format.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/notice.hpp"

#include "spectrometer/link/debug_log.hpp"

namespace spectrometer::link {

namespace {

// This cap on width and precision keeps both fields and the rest of a conversion inside the buffer
// of FormatInteger.
constexpr std::size_t kMaxFieldWidth = 127;
constexpr std::string_view kPrefixOpen = "HMQ[";
constexpr std::string_view kPrefixClose = "]: ";

// One conversion as read from the format.
struct Conversion {
  std::string flags;
  std::size_t width = 0;
  bool hasWidth = false;
  std::size_t precision = 0;
  bool hasPrecision = false;
  int lengthBits = 32;  // the width the length modifier names
  char kind = 0;
  std::size_t end = 0;  // index after the conversion in the format
  bool complete = false;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads decimal digits from i and leaves i after them; the value saturates at 127, so %500d
// formats with width 127.
std::size_t ReadNumber(std::string_view format, std::size_t& i) {
  std::size_t value = 0;
  while (i < format.size() && IsDigit(format[i])) {
    value = std::min<std::size_t>(value * 10 + static_cast<std::size_t>(format[i] - '0'),
                                  kMaxFieldWidth);
    ++i;
  }
  return value;
}

// Reads the conversion that starts at format[start] == '%'.
Conversion ReadConversion(std::string_view format, std::size_t start) {
  Conversion c;
  std::size_t i = start + 1;
  while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) {
    c.flags += format[i++];
  }
  if (i < format.size() && IsDigit(format[i])) {
    c.width = ReadNumber(format, i);
    c.hasWidth = true;
  }
  if (i < format.size() && format[i] == '.') {
    ++i;
    c.precision = ReadNumber(format, i);
    c.hasPrecision = true;
  }
  // The two-letter modifiers are tested before h and l, so %hhd reads as 8 bits rather than as h
  // followed by the kind h.
  if (format.substr(i, 2) == "hh") {
    c.lengthBits = 8;
    i += 2;
  } else if (format.substr(i, 2) == "ll") {
    c.lengthBits = 64;
    i += 2;
  } else if (i < format.size() && format[i] == 'h') {
    c.lengthBits = 16;
    ++i;
  } else if (i < format.size() && format[i] == 'l') {
    c.lengthBits = 32;  // long of the texts' data model
    ++i;
  } else if (i < format.size() && (format[i] == 'j' || format[i] == 'z' || format[i] == 't')) {
    c.lengthBits = 64;
    ++i;
  }
  // When the format ends right after the modifiers, the conversion stays incomplete, end points
  // past what was read, and the caller copies that text literally.
  if (i < format.size()) {
    c.kind = format[i++];
    c.complete = true;
  }
  c.end = i;
  return c;
}

bool IsSignedKind(char kind) { return kind == 'd' || kind == 'i'; }
bool IsIntegerKind(char kind) {
  return std::string_view("diouxXc").find(kind) != std::string_view::npos;
}

std::string FormatInteger(const Conversion& c, std::int64_t value) {
  if (c.kind == 'c') return std::string(1, static_cast<char>(static_cast<std::uint8_t>(value)));
  std::string piece = "%";
  for (char flag : c.flags) {
    if (flag == '#' && IsSignedKind(c.kind)) continue;  // undefined for signed conversions
    piece += flag;
  }
  if (c.hasWidth) piece += std::to_string(c.width);
  if (c.hasPrecision) piece += "." + std::to_string(c.precision);
  // The value is always passed as long long or unsigned long long, so ll fits every length, and
  // the named width only decides the cast below. For example, %hx of 0x12345 prints 2345 and %hhu
  // of -1 prints 255.
  piece += "ll";
  piece += c.kind;
  char buffer[2 * kMaxFieldWidth + 32];
  int n = 0;
  if (IsSignedKind(c.kind)) {
    long long v = 0;
    switch (c.lengthBits) {
      case 8:
        v = static_cast<std::int8_t>(value);
        break;
      case 16:
        v = static_cast<std::int16_t>(value);
        break;
      case 32:
        v = static_cast<std::int32_t>(value);
        break;
      default:
        v = value;
        break;
    }
    n = std::snprintf(buffer, sizeof buffer, piece.c_str(), v);
  } else {
    unsigned long long v = 0;
    switch (c.lengthBits) {
      case 8:
        v = static_cast<std::uint8_t>(value);
        break;
      case 16:
        v = static_cast<std::uint16_t>(value);
        break;
      case 32:
        v = static_cast<std::uint32_t>(value);
        break;
      default:
        v = static_cast<std::uint64_t>(value);
        break;
    }
    n = std::snprintf(buffer, sizeof buffer, piece.c_str(), v);
  }
  // An encoding error gives an empty piece, and a result longer than the buffer keeps only what
  // snprintf stored.
  if (n < 0) return {};
  return std::string(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
}

std::string FormatText(const Conversion& c, std::string_view text) {
  // Precision cuts the text and width pads it with spaces, on the right when the - flag is given;
  // %-6.3s of abcdef gives "abc   ".
  if (c.hasPrecision && text.size() > c.precision) text = text.substr(0, c.precision);
  std::string out(text);
  if (c.hasWidth && out.size() < c.width) {
    const std::string pad(c.width - out.size(), ' ');
    out = c.flags.find('-') != std::string::npos ? out + pad : pad + out;
  }
  return out;
}

void AppendTwoDigits(std::string& out, int value) {
  // An out-of-range field prints as 00, so the prefix keeps its length.
  if (value < 0 || value > 99) value = 0;
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

}  // namespace

std::string FormatLogMessage(std::string_view format, std::span<const std::int64_t> integers,
                             const std::string_view* text, std::size_t limit) {
  std::string out;
  std::size_t nextInteger = 0;
  bool textTaken = false;
  std::size_t i = 0;
  // The limit is checked only between pieces, so the last piece may overrun it; the resize below
  // cuts it back.
  while (i < format.size() && out.size() < limit) {
    if (format[i] != '%') {
      out += format[i++];
      continue;
    }
    // Without this test, %% would be read as a complete conversion of kind % and copied as two
    // percent signs.
    if (format.substr(i, 2) == "%%") {
      out += '%';
      i += 2;
      continue;
    }
    const Conversion c = ReadConversion(format, i);
    const std::string_view literal = format.substr(i, c.end - i);
    // Only integer conversions consume integers, in order. The text is taken once, by the first
    // %s, and a second %s is copied as it stands; for example, "%d %s %d" with integers 1 and 2
    // and text ab gives "1 ab 2".
    if (c.complete && IsIntegerKind(c.kind) && nextInteger < integers.size()) {
      out += FormatInteger(c, integers[nextInteger++]);
    } else if (c.complete && c.kind == 's' && text != nullptr && !textTaken) {
      out += FormatText(c, *text);
      textTaken = true;
    } else {
      out += literal;
    }
    i = c.end;
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::string LogPrefix(const platform::LocalTime& time) {
  std::string out(kPrefixOpen);
  AppendTwoDigits(out, time.hour);
  AppendTwoDigits(out, time.minute);
  AppendTwoDigits(out, time.second);
  out += '.';
  AppendTwoDigits(out, time.hundredths);
  out += kPrefixClose;
  return out;
}

std::string ComposeLogLine(const platform::LocalTime& time, std::string_view message) {
  std::string line = LogPrefix(time);
  // The prefix is 16 characters, so room is 128 - 1 - 1 - 16 = 110, and the longest line is 16 +
  // 110 + 1 = 127 characters.
  const std::size_t room = kLogLineBuffer - 1 - 1 - line.size();  // the line feed, the zero
  line += message.substr(0, room);
  line += '\n';
  return line;
}

namespace {

// The log file's path while it is refused (not a regular file of this
// user): lines go to stderr, and the refusal has been told once.
std::mutex refusedLock;
// Only one path is remembered, so alternating between two refused paths tells each of them again.
std::string refusedPath;

bool IsRefused(std::string_view path) noexcept {
  std::lock_guard hold(refusedLock);
  return refusedPath == path;
}

// Remembers the refusal of `path`; true when it is new (then told).
bool NoteRefused(std::string_view path) noexcept {
  try {
    std::lock_guard hold(refusedLock);
    if (refusedPath == path) return false;
    refusedPath.assign(path);
    return true;
  } catch (...) {
    return false;  // not remembered: not told either, so never told twice
  }
}

void ClearRefused(std::string_view path) noexcept {
  std::lock_guard hold(refusedLock);
  if (refusedPath == path) refusedPath.clear();
}

const char* LogFilePath() noexcept {
  const char* path = std::getenv(kDebugLogFileVariable);
  return path != nullptr && *path != '\0' ? path : nullptr;
}

void WriteAll(int fd, std::string_view line) noexcept {
  ssize_t written;
  do {
    // The whole line goes in one call, and the call is retried only when a signal interrupts it.
    written = ::write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
}

}  // namespace

bool LogGoesToStderr() noexcept {
  const char* path = LogFilePath();
  return path == nullptr || IsRefused(path);
}

int OpenLogFile(const char* path) noexcept {
  // Never follows a link, never waits: a FIFO without a reader fails at
  // once (ENXIO), and whatever opens is looked at before it is used.
  int fd;
  do {
    fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                kLogFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st {};
  // fstat checks what was actually opened, so a FIFO, a device or a file owned by another
  // effective user is closed and refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void WriteLogLine(std::string_view library, std::string_view line) noexcept {
  const char* path = LogFilePath();
  if (path == nullptr) {
    WriteAll(STDERR_FILENO, line);
    return;
  }
  if (const int fd = OpenLogFile(path); fd >= 0) {
    // A successful open ends the refusal, so a later refusal of the same path is told again.
    ClearRefused(path);
    WriteAll(fd, line);
    ::close(fd);
    return;
  }
  // Only a new refusal is told, and the line itself still goes to stderr below.
  if (NoteRefused(path)) {
    try {
      platform::Notice(
          library, "Debug log",
          std::string(kDebugLogFileVariable) + " \"" + path +
              "\" is not a regular file of this user that can be opened; the log goes to stderr");
    } catch (...) {
    }
  }
  WriteAll(STDERR_FILENO, line);
}

}  // namespace spectrometer::link
