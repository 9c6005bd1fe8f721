/*
 * Turns the registry settings into the instrument filter and the reported vendor id, leaving list
 * parsing and the default-list fallback to the platform USB helpers.
 */
#include "fennick/instrument_ids.hpp"

#include "platform/registry/registry_store.hpp"
#include "platform/usb/device_id_list.hpp"
#include "platform/usb/device_ids.hpp"

namespace fennick {

std::vector<platform::usb::DeviceId> ParseInstrumentIds(std::string_view list) {
  return platform::usb::ParseDeviceIdList(list);
}

std::vector<platform::usb::DeviceId> InstrumentFilter() {
  return platform::usb::DeviceIdListSetting(kSettingsKey, kInstrumentIdsValue,
                                            platform::usb::kInstrumentId);
}

std::uint16_t ReportedVendorId() {
  platform::RegistryKey key;
  platform::RegistryValue value;
  // At least 2 bytes are needed, and only the low 16 bits are used: stored bytes 34 12 00 00 give
  // 0x1234.
  if (key.Open(platform::RegistryHive::kLocalMachine, kSettingsKey,
               platform::win32::KEY_QUERY_VALUE) == 0 &&
      key.GetValue(kReportedVendorIdValue, value) == 0 &&
      value.type == platform::win32::REG_DWORD && value.data.size() >= 2) {
    // A REG_DWORD is kept low byte first.
    return static_cast<std::uint16_t>(value.data[0] | (value.data[1] << 8));
  }
  // Any failed step, wrong type or short value falls back to the vendor of the filter's first
  // entry.
  return InstrumentFilter().front().vendor;
}

}  // namespace fennick
