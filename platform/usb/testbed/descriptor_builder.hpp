// Builds device and configuration descriptors for device models: one
// configuration (value 1) with interface 0, alternate setting 0, and the
// endpoints given; optional vendor-class filler descriptors make the
// configuration as long as a test needs (wTotalLength above 255, ...).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/usb/backend.hpp"

namespace platform::usb::testbed {

struct DeviceLayout {
  DeviceId id;
  std::vector<Endpoint> endpoints;
  std::size_t fillerBytes = 0;  // extra bytes of filler descriptors after the endpoints
  std::uint16_t bcdDevice = 0x0100;
};

std::vector<std::uint8_t> BuildDeviceDescriptor(const DeviceLayout& layout);
std::vector<std::uint8_t> BuildConfigDescriptor(const DeviceLayout& layout);

// The layout of the spectrometers' interface: bulk IN 0x81 and bulk OUT 0x02.
DeviceLayout SpectrometerLayout(DeviceId id, std::uint16_t maxPacketSize = 64);

}  // namespace platform::usb::testbed
