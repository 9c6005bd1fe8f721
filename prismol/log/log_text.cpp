#include "prismol/log/log_text.hpp"

#include <cstdarg>
#include <cstdio>

namespace prismol {

namespace {
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }
}  // namespace

std::string CutUtf8(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // Back up to the lead byte of the sequence that the cut splits; keep the
  // sequence when it ends exactly at the cut.
  std::size_t lead = end;
  while (lead > 0 && IsContinuationByte(text[lead])) --lead;
  end = lead;
  text.resize(end);
  return text;
}

std::string FormatLogText(const char* format, ...) {
  char buffer[kLogTextBytes + 1];
  va_list args;
  va_start(args, format);
  const int needed = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (needed < 0) return {};
  if (static_cast<std::size_t>(needed) <= kLogTextBytes) return std::string(buffer, needed);
  // Longer than the buffer: format whole, then cut on a character boundary.
  std::string whole(static_cast<std::size_t>(needed) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(whole.data(), whole.size(), format, args);
  va_end(args);
  whole.resize(static_cast<std::size_t>(needed));
  return CutUtf8(std::move(whole), kLogTextBytes);
}

}  // namespace prismol
