// The bridge's log line buffer: 255 bytes, 254 of text.
#pragma once

#include <cstddef>
#include <string>

namespace prismol {

inline constexpr std::size_t kLogTextBytes = 254;

// Formats like printf and cuts the text to at most 254 bytes, never inside
// a UTF-8 sequence (a cut sequence is dropped whole).
std::string FormatLogText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Cuts `text` to at most `limit` bytes on a UTF-8 boundary.
std::string CutUtf8(std::string text, std::size_t limit);

}  // namespace prismol
