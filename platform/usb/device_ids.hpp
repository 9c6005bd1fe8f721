// The default USB ids of the system's devices, shared by the transports,
// their settings and the device models.
//
// The defaults come from the test range of the pid.codes vendor id 0x1209
// (product ids 0x0001-0x0010 are set aside there for testing): a deployment
// enters the maker's real ids in the registry settings that the transports
// read ("vvvv:pppp,..." lists).
#pragma once

#include "platform/usb/backend.hpp"

namespace platform::usb {

inline constexpr std::uint16_t kTestVendorId = 0x1209;
// HX2040 on the maker's kernel driver.
inline constexpr DeviceId kHx2040KernelDriverId{kTestVendorId, 0x0001};
// HX2040 bound to WinUSB.
inline constexpr DeviceId kHx2040WinUsbId{kTestVendorId, 0x0002};
// HX110 on the maker's kernel driver.
inline constexpr DeviceId kHx110Id{kTestVendorId, 0x0003};
// The instruments of the instrument USB link.
inline constexpr DeviceId kInstrumentId{kTestVendorId, 0x0004};

}  // namespace platform::usb
