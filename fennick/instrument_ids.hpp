// Which USB devices are instruments: the VID:PID list of the registry value
//   HKEY_LOCAL_MACHINE\SOFTWARE\Helmora\Fennick  "Instrument USB ids" (REG_SZ)
// as "vvvv:pppp,vvvv:pppp,..." in hexadecimal.  A missing value, or one
// without a valid entry, gives the default (platform/usb/device_ids.hpp);
// invalid entries are skipped.
#pragma once

#include <string_view>
#include <vector>

#include "platform/usb/backend.hpp"

namespace fennick {

inline constexpr char kSettingsKey[] = "SOFTWARE\\Helmora\\Fennick";
inline constexpr char kInstrumentIdsValue[] = "Instrument USB ids";

// The entries of an id list that parse; empty when none does.
std::vector<platform::usb::DeviceId> ParseInstrumentIds(std::string_view list);

// The filter in effect.
std::vector<platform::usb::DeviceId> InstrumentFilter();

}  // namespace fennick
