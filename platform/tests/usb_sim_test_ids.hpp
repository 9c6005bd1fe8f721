// Ids and places of the devices that the USB test modules plug.
#pragma once

#include "platform/usb/backend.hpp"

namespace usb_test {
inline constexpr platform::usb::DeviceId kModuleDeviceId{0x1209, 0x0010};
inline constexpr char kModuleDevicePath[] = "usb:3-4";
inline constexpr std::uint8_t kModuleDeviceBus = 3;
inline constexpr std::uint8_t kModuleDevicePort = 4;
}  // namespace usb_test
