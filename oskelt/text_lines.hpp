// Small text helpers of the settings and system files that the services
// read (map files, user-dirs.dirs, mountinfo, meminfo) and of the names
// they encode.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace oskelt {

// Calls `visit` with every line of `text` (without its line feed).
template <class Visit>
void ForEachLine(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    visit(text.substr(start, end - start));
    start = end + 1;
  }
}

// The text without leading and trailing spaces, tabs and carriage returns.
std::string_view Trim(std::string_view text);

// A "name = value" line, both sides trimmed; nothing for a blank line, a
// comment ('#') or a line without '='.
std::optional<std::pair<std::string_view, std::string_view>> SettingOf(std::string_view line);

// The bytes of `text`, those that `keep` refuses as %XX (upper-case hex).
std::string PercentEncode(std::string_view text, bool (*keep)(unsigned char));

}  // namespace oskelt
