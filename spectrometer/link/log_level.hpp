// Where the debug level is kept and how it is read: the DWORD value "Log
// info details level" of HKCU\Software\Helmora\HMQDLL in the platform's
// registry store, through the one small registry wrapper of the debug log.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error.hpp"
#include "platform/registry/registry_store.hpp"

namespace spectrometer::link {

inline constexpr platform::RegistryHive kLogLevelHive = platform::RegistryHive::kCurrentUser;
inline constexpr std::string_view kLogLevelKey = "Software\\Helmora\\HMQDLL";
inline constexpr std::string_view kLogLevelValue = "Log info details level";

// An open registry key, as the debug log uses it.
class RegistryInterface {
 public:
  RegistryInterface() = default;
  virtual ~RegistryInterface() = default;
  RegistryInterface(const RegistryInterface&) = delete;
  RegistryInterface& operator=(const RegistryInterface&) = delete;

  // Opens `path` below `root` with `access` (an empty path opens the root
  // itself), closing what was open; true on success.
  bool OpenKey(platform::RegistryHive root, std::string_view path, std::uint32_t access) noexcept;

  // Reads at most 4 bytes of the value, whatever its type, into `value`
  // (its first bytes, as they are stored); true on success, and only then is
  // `value` written.  A longer value is not read (false).
  bool ReadDword(std::string_view name, std::int32_t& value) noexcept;

  // Closes the open key; harmless when none is open.
  void CloseKey() noexcept;

 private:
  platform::RegistryKey key_;
};

// The mask after reading the level: `previous` when the key cannot be
// opened, else the value read into a variable that starts at 0 (so a missing
// or unreadable value gives 0).
std::uint32_t ReadLogLevelMask(std::uint32_t previous) noexcept;

}  // namespace spectrometer::link
