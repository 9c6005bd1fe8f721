/*
 * Reads the USB transports' settings from the local machine's registry store. The id lists go
 * through the platform's device-id list parsing and setting helpers, and UseWinUsb reads its DWORD
 * flag directly.
 */
#include "spectrometer/link/usb_settings.hpp"

#include "platform/registry/registry_store.hpp"
#include "platform/usb/device_id_list.hpp"

namespace spectrometer::link {

namespace {

constexpr std::size_t kDwordSize = 4;

bool ReadValue(const char* valueName, platform::RegistryValue& value) {
  platform::RegistryKey key;
  // A key that fails to open, or a value that cannot be read, makes ReadValue false, and UseWinUsb
  // treats that as the unset default.
  if (key.Open(platform::RegistryHive::kLocalMachine, kUsbSettingsKey,
               platform::win32::KEY_QUERY_VALUE) != 0) {
    return false;
  }
  return key.GetValue(valueName, value) == 0;
}

}  // namespace

std::vector<platform::usb::DeviceId> ParseUsbIdList(std::string_view list) {
  return platform::usb::ParseDeviceIdList(list);
}

std::vector<platform::usb::DeviceId> UsbIdSetting(const char* valueName,
                                                  platform::usb::DeviceId fallback) {
  return platform::usb::DeviceIdListSetting(kUsbSettingsKey, valueName, fallback);
}

bool UseWinUsb() {
  platform::RegistryValue value;
  // Only a 4-byte REG_DWORD counts; any other type or size leaves the flag off.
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
