#include "spectrometer/link/usb_settings.hpp"

#include <charconv>

#include "platform/registry_store.hpp"

namespace spectrometer::link {

namespace {

constexpr int kHex = 16;
constexpr std::size_t kIdDigits = 4;
constexpr std::size_t kDwordSize = 4;

bool ParseHex16(std::string_view text, std::uint16_t& out) {
  if (text.empty() || text.size() > kIdDigits) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, kHex);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool ReadValue(const char* valueName, platform::RegistryValue& value) {
  platform::RegistryKey key;
  if (key.Open(platform::RegistryHive::kLocalMachine, kUsbSettingsKey, platform::win32::KEY_QUERY_VALUE) != 0) {
    return false;
  }
  return key.GetValue(valueName, value) == 0;
}

}  // namespace

std::vector<platform::usb::DeviceId> ParseUsbIdList(std::string_view list) {
  std::vector<platform::usb::DeviceId> ids;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view entry = Trim(list.substr(0, comma));
    const std::size_t colon = entry.find(':');
    platform::usb::DeviceId id;
    if (colon != std::string_view::npos && ParseHex16(entry.substr(0, colon), id.vendor) &&
        ParseHex16(entry.substr(colon + 1), id.product)) {
      ids.push_back(id);
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return ids;
}

std::vector<platform::usb::DeviceId> UsbIdSetting(const char* valueName, platform::usb::DeviceId fallback) {
  platform::RegistryValue value;
  if (ReadValue(valueName, value) && value.type == platform::win32::REG_SZ) {
    std::string_view text(reinterpret_cast<const char*>(value.data.data()), value.data.size());
    text = text.substr(0, text.find('\0'));
    auto ids = ParseUsbIdList(text);
    if (!ids.empty()) return ids;
  }
  return {fallback};
}

bool UseWinUsb() {
  platform::RegistryValue value;
  if (!ReadValue(kUseWinUsbValue, value) || value.type != platform::win32::REG_DWORD ||
      value.data.size() != kDwordSize) {
    return false;
  }
  // A DWORD's bytes are little-endian: it is set when any of them is.
  for (std::uint8_t byte : value.data) {
    if (byte != 0) return true;
  }
  return false;
}

}  // namespace spectrometer::link
