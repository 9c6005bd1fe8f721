// Settings of the USB transports in the registry store, key
// HKEY_LOCAL_MACHINE\SOFTWARE\Helmora\HMQDLL:
//
//   "HX2040 USB ids"     (REG_SZ)  devices of HX2040 on the maker's kernel driver
//   "HX2040 WinUSB ids"  (REG_SZ)  devices of HX2040 bound to WinUSB
//   "HX110 USB ids"      (REG_SZ)  devices of HX110
//   "Use WinUSB"         (DWORD)   1: HX2040 reaches USB devices through the
//                                  WinUSB transport; 0 (default): the
//                                  kernel-driver transport
//
// An id list is "vvvv:pppp,vvvv:pppp,..." (hexadecimal vendor and product
// ids).  A missing value, and a list without one valid entry, give the
// default (platform/usb/device_ids.hpp); invalid entries are skipped.
#pragma once

#include <string_view>
#include <vector>

#include "platform/usb/backend.hpp"

namespace spectrometer::link {

inline constexpr char kUsbSettingsKey[] = "SOFTWARE\\Helmora\\HMQDLL";
inline constexpr char kHx2040UsbIdsValue[] = "HX2040 USB ids";
inline constexpr char kHx2040WinUsbIdsValue[] = "HX2040 WinUSB ids";
inline constexpr char kHx110UsbIdsValue[] = "HX110 USB ids";
inline constexpr char kUseWinUsbValue[] = "Use WinUSB";

// The entries of an id list that parse; empty when none does.
std::vector<platform::usb::DeviceId> ParseUsbIdList(std::string_view list);

// The list of the value, or `fallback`.
std::vector<platform::usb::DeviceId> UsbIdSetting(const char* valueName,
                                                  platform::usb::DeviceId fallback);

// The "Use WinUSB" setting.
bool UseWinUsb();

}  // namespace spectrometer::link
