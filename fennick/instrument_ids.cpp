#include "fennick/instrument_ids.hpp"

#include "platform/usb/device_id_list.hpp"
#include "platform/usb/device_ids.hpp"

namespace fennick {

std::vector<platform::usb::DeviceId> ParseInstrumentIds(std::string_view list) {
  return platform::usb::ParseDeviceIdList(list);
}

std::vector<platform::usb::DeviceId> InstrumentFilter() {
  return platform::usb::DeviceIdListSetting(kSettingsKey, kInstrumentIdsValue, platform::usb::kInstrumentId);
}

}  // namespace fennick
