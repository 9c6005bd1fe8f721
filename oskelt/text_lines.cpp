/*
 * Trims blanks, splits "name = value" setting lines and percent-encodes bytes; the views returned
 * by Trim and SettingOf point into the caller's text, so it must outlive them.
 */
#include "oskelt/text_lines.hpp"

namespace oskelt {
namespace {

constexpr std::string_view kBlanks = " \t\r";
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr unsigned kHighNibbleShift = 4;
constexpr unsigned kNibbleMask = 0xF;

}  // namespace

std::string_view Trim(std::string_view text) {
  std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(kBlanks);
  // Example: "  ab \r" gives first 2 and last 3, so substr(2, 2) is "ab".
  return text.substr(first, last - first + 1);
}

std::optional<std::pair<std::string_view, std::string_view>> SettingOf(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  // Only the first '=' splits, so "a=b=c" yields ("a", "b=c"); an empty name ("=x") is still
  // returned.
  return std::pair{Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))};
}

std::string PercentEncode(std::string_view text, bool (*keep)(unsigned char)) {
  std::string out;
  for (unsigned char c : text) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // Both indices fall in 0..15 because c is unsigned char; a space (0x20) becomes "%20".
      out += kHexDigits[c >> kHighNibbleShift];
      out += kHexDigits[c & kNibbleMask];
    }
  }
  return out;
}

}  // namespace oskelt
