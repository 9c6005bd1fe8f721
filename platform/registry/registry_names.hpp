// Key and value names of the registry store: 8-bit data, compared
// ASCII-case-insensitively, never turned into file paths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

// True when the names are equal with ASCII letters folded; bytes 0x80-0xFF
// compare exactly (their meaning depends on a code page we do not know).
bool NamesEqual(std::string_view a, std::string_view b) noexcept;

// True for a key name component of 1 to 255 bytes without a backslash.
bool IsValidKeyName(std::string_view name) noexcept;

// Splits a key path at backslashes into `components` (empty path: none).
// kInvalidParameter for an empty or over-long component or a path deeper
// than the limit; kSuccess otherwise.
std::uint32_t SplitKeyPath(std::string_view path, std::vector<std::string>& components);

}  // namespace platform::registry
