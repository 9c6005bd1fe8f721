/*
 * Writes text and a newline to standard output, flushing at once.
 */
#include "prismol/log/console.hpp"

#include <cstdio>

namespace prismol {

void ConsoleLine(std::string_view text) noexcept {
  // fwrite takes the size, so the text need not be zero-terminated.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace prismol
