// Notices as one stderr line each, and the library's own sink.
#include "platform/notice.hpp"

#include <unistd.h>

#include <atomic>
#include <string>

namespace platform {
namespace {

// One per library: the static platform layer is copied into each.
std::atomic<NoticeSink> librarySink{nullptr};

void AppendEscaped(std::string& line, std::string_view text) {
  for (char c : text) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
}

}  // namespace

void Notice(std::string_view library, std::string_view caption, std::string_view text) noexcept {
  try {
    std::string line;
    line.reserve(library.size() + caption.size() + text.size() + 8);
    AppendEscaped(line, library);
    line += ": ";
    AppendEscaped(line, caption);
    line += ": ";
    AppendEscaped(line, text);
    line += '\n';
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (NoticeSink sink = librarySink.load(std::memory_order_acquire)) sink(caption, text);
  } catch (...) {
    // A notice that cannot be formatted is dropped; it never fails its caller.
  }
}

void Beep(std::string_view library, std::string_view reason) noexcept {
  Notice(library, "beep", reason);
}

void SetNoticeSink(NoticeSink sink) noexcept { librarySink.store(sink, std::memory_order_release); }

}  // namespace platform
