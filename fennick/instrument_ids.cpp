#include "fennick/instrument_ids.hpp"

#include <charconv>

#include "platform/registry_store.hpp"
#include "platform/usb/device_ids.hpp"

namespace fennick {

namespace {
constexpr int kHex = 16;
constexpr std::size_t kMaxIdDigits = 4;

bool ParseId(std::string_view text, std::uint16_t& out) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty() || text.size() > kMaxIdDigits) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, kHex);
  return ec == std::errc() && end == text.data() + text.size();
}
}  // namespace

std::vector<platform::usb::DeviceId> ParseInstrumentIds(std::string_view list) {
  std::vector<platform::usb::DeviceId> ids;
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string_view entry = list.substr(start, comma - start);
    const std::size_t colon = entry.find(':');
    platform::usb::DeviceId id;
    if (colon != std::string_view::npos && ParseId(entry.substr(0, colon), id.vendor) &&
        ParseId(entry.substr(colon + 1), id.product)) {
      ids.push_back(id);
    }
    start = comma + 1;
  }
  return ids;
}

std::vector<platform::usb::DeviceId> InstrumentFilter() {
  platform::RegistryKey key;
  platform::RegistryValue value;
  if (key.Open(platform::RegistryHive::kLocalMachine, kSettingsKey, platform::win32::KEY_QUERY_VALUE) == 0 &&
      key.GetValue(kInstrumentIdsValue, value) == 0 && value.type == platform::win32::REG_SZ) {
    std::string_view text(reinterpret_cast<const char*>(value.data.data()), value.data.size());
    auto ids = ParseInstrumentIds(text.substr(0, text.find('\0')));
    if (!ids.empty()) return ids;
  }
  return {platform::usb::kInstrumentId};
}

}  // namespace fennick
