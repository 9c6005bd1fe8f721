// Device filters as the registry store holds them: a REG_SZ value
// "vvvv:pppp,vvvv:pppp,..." of hexadecimal vendor and product ids.  Entries
// that do not parse are skipped; spaces and tabs around an entry's ids are
// allowed.
#pragma once

#include <string_view>
#include <vector>

#include "platform/usb/backend.hpp"

namespace platform::usb {

// The entries of an id list that parse; empty when none does.
std::vector<DeviceId> ParseDeviceIdList(std::string_view list);

// The id list of the REG_SZ value `valueName` of the machine key `keyPath`
// (text up to its first zero), or {fallback} when the key or value is
// missing, of another type, or holds no valid entry.
std::vector<DeviceId> DeviceIdListSetting(const char* keyPath, const char* valueName,
                                          DeviceId fallback);

}  // namespace platform::usb
