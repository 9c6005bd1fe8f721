// ASCII-only case folding for names compared without regard to case
// (independent of the process locale).
#pragma once

#include <string>
#include <string_view>

namespace platform::shared {

inline std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace platform::shared
