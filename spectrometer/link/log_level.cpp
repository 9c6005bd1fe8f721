/*
 * Reads the debug level mask from the registry through a small key wrapper; ReadLogLevelMask opens
 * the key, reads the value and closes the key, in that order.
 */
#include "spectrometer/link/log_level.hpp"

#include <cstring>

namespace spectrometer::link {

bool RegistryInterface::OpenKey(platform::RegistryHive root, std::string_view path,
                                std::uint32_t access) noexcept {
  return key_.Open(root, path, access) == platform::win32::kSuccess;
}

bool RegistryInterface::ReadDword(std::string_view name, std::int32_t& value) noexcept {
  // The four-byte buffer starts zeroed. size goes in as 4 and comes back as the stored length, and
  // only that many bytes are copied into value.
  std::uint8_t bytes[sizeof value] = {};
  std::uint32_t size = sizeof bytes;
  if (key_.QueryValue(name, nullptr, bytes, &size) != platform::win32::kSuccess) return false;
  std::memcpy(&value, bytes, size < sizeof bytes ? size : sizeof bytes);  // the stored bytes
  return true;
}

void RegistryInterface::CloseKey() noexcept { key_.Close(); }

std::uint32_t ReadLogLevelMask(std::uint32_t previous) noexcept {
  RegistryInterface registry;
  if (!registry.OpenKey(kLogLevelHive, kLogLevelKey, platform::win32::KEY_QUERY_VALUE))
    return previous;
  std::int32_t level = 0;
  // A failed read leaves level at 0, so the mask becomes 0.
  registry.ReadDword(kLogLevelValue, level);
  registry.CloseKey();
  return static_cast<std::uint32_t>(level);
}

}  // namespace spectrometer::link
