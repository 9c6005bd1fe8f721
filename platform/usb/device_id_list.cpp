/*
 * Turns comma-separated "vvvv:pppp" hexadecimal id lists into device ids and reads such a list
 * from a machine registry value. ParseDeviceIdList splits on commas, then on the first colon, and
 * keeps only entries whose two halves both parse. DeviceIdListSetting reads a REG_SZ value, cuts
 * it at its first zero and parses it, and falls back to a one-entry list when nothing usable is
 * found.
 */
#include "platform/usb/device_id_list.hpp"

#include <charconv>
#include <cstdint>

#include "platform/registry/registry_store.hpp"

namespace platform::usb {

namespace {

constexpr int kHex = 16;
constexpr std::size_t kIdDigits = 4;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool ParseHex16(std::string_view text, std::uint16_t& out) {
  text = Trim(text);
  // At most four hexadecimal digits after trimming, so the value always fits 16 bits; from_chars
  // must consume the whole text, so "12g4" or "0x12" is rejected.
  if (text.empty() || text.size() > kIdDigits) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, kHex);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::vector<DeviceId> ParseDeviceIdList(std::string_view list) {
  std::vector<DeviceId> ids;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    // With no comma left, substr(0, npos) takes the rest of the list as the last entry.
    const std::string_view entry = list.substr(0, comma);
    const std::size_t colon = entry.find(':');
    DeviceId id;
    if (colon != std::string_view::npos && ParseHex16(entry.substr(0, colon), id.vendor) &&
        ParseHex16(entry.substr(colon + 1), id.product)) {
      ids.push_back(id);
    }
    // A trailing comma leaves an empty list and ends the loop; empty entries between commas fail
    // the colon test and are skipped.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return ids;
}

std::vector<DeviceId> DeviceIdListSetting(const char* keyPath, const char* valueName,
                                          DeviceId fallback) {
  RegistryKey key;
  RegistryValue value;
  if (key.Open(RegistryHive::kLocalMachine, keyPath, win32::KEY_QUERY_VALUE) == 0 &&
      key.GetValue(valueName, value) == 0 && value.type == win32::REG_SZ) {
    std::string_view text(reinterpret_cast<const char*>(value.data.data()), value.data.size());
    // The stored string may carry its terminating zero and more; only the text before the first
    // zero is parsed.
    auto ids = ParseDeviceIdList(text.substr(0, text.find('\0')));
    if (!ids.empty()) return ids;
  }
  return {fallback};
}

}  // namespace platform::usb
