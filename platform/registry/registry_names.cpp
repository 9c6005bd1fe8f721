// Name rules of the registry store.
#include "platform/registry/registry_names.hpp"

#include "platform/error.hpp"
#include "platform/registry/registry_store.hpp"

namespace platform::registry {
namespace {

constexpr char kSeparator = '\\';

// Only 'A' to 'Z' are lowered, e.g. 'Q' (0x51) becomes 'q' (0x71); going through unsigned char
// keeps bytes 0x80-0xFF as they are and outside the letter range.
unsigned char FoldAscii(char c) noexcept {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

}  // namespace

// Names of different lengths fail before any byte is folded; "Run" and "rUN" compare equal byte by
// byte.
bool NamesEqual(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

bool IsValidKeyName(std::string_view name) noexcept {
  return !name.empty() && name.size() <= kRegistryMaxKeyNameBytes &&
         name.find(kSeparator) == std::string_view::npos;
}

std::uint32_t SplitKeyPath(std::string_view path, std::vector<std::string>& components) {
  components.clear();
  if (path.empty()) return win32::kSuccess;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find(kSeparator, start);
    const std::string_view part =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A leading, trailing or doubled backslash gives an empty part, which fails here. The count is
    // checked before the push, so the 513th component fails. Clearing on failure keeps a
    // half-split path from reaching the caller.
    if (!IsValidKeyName(part) || components.size() >= kRegistryMaxKeyDepth) {
      components.clear();
      return win32::kInvalidParameter;
    }
    components.emplace_back(part);
    if (end == std::string_view::npos) return win32::kSuccess;
    start = end + 1;
  }
}

}  // namespace platform::registry
