// Which USB devices are instruments: the VID:PID list of the registry value
//   HKEY_LOCAL_MACHINE\SOFTWARE\Helmora\Fennick  "Instrument USB ids" (REG_SZ)
// as "vvvv:pppp,vvvv:pppp,..." in hexadecimal.  A missing value, or one
// without a valid entry, gives the default (platform/usb/device_ids.hpp);
// invalid entries are skipped.
//
// The vendor id reported to the host for every instrument is the REG_DWORD
// value "Reported vendor id" of the same key (its low 16 bits); without it,
// the vendor id of the filter's first entry.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/usb/backend.hpp"

namespace fennick {

inline constexpr char kSettingsKey[] = "SOFTWARE\\Helmora\\Fennick";
inline constexpr char kInstrumentIdsValue[] = "Instrument USB ids";
inline constexpr char kReportedVendorIdValue[] = "Reported vendor id";

// The entries of an id list that parse; empty when none does.
std::vector<platform::usb::DeviceId> ParseInstrumentIds(std::string_view list);

// The filter in effect.
std::vector<platform::usb::DeviceId> InstrumentFilter();

// The vendor id reported to the host.
std::uint16_t ReportedVendorId();

}  // namespace fennick
