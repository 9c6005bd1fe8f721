#include "platform/usb/testbed/descriptor_builder.hpp"

#include <algorithm>

namespace platform::usb::testbed {

namespace {

constexpr std::uint16_t kUsbVersion = 0x0200;
constexpr std::uint8_t kVendorSpecificClass = 0xFF;
constexpr std::uint8_t kControlPacketSize = 64;
constexpr std::uint8_t kConfigurationValue = 1;
constexpr std::uint8_t kBusPowered = 0x80;
constexpr std::uint8_t kMaxPower100mA = 50;
constexpr std::uint8_t kConfigLength = 9;
constexpr std::uint8_t kInterfaceLength = 9;
constexpr std::uint8_t kEndpointLength = 7;
constexpr std::uint8_t kVendorDescriptorType = 0x41;
constexpr std::size_t kMaxDescriptorLength = 255;
constexpr std::uint8_t kBulkInterval = 0;
constexpr std::uint8_t kInterruptInterval = 1;

void Put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

}  // namespace

std::vector<std::uint8_t> BuildDeviceDescriptor(const DeviceLayout& layout) {
  std::vector<std::uint8_t> d{static_cast<std::uint8_t>(kDeviceDescriptorSize), kDescriptorTypeDevice};
  Put16(d, kUsbVersion);
  d.push_back(0);  // class: per interface
  d.push_back(0);
  d.push_back(0);
  d.push_back(kControlPacketSize);
  Put16(d, layout.id.vendor);
  Put16(d, layout.id.product);
  Put16(d, layout.bcdDevice);
  d.push_back(0);  // no strings
  d.push_back(0);
  d.push_back(0);
  d.push_back(1);  // one configuration
  return d;
}

std::vector<std::uint8_t> BuildConfigDescriptor(const DeviceLayout& layout) {
  std::vector<std::uint8_t> c{kConfigLength, kDescriptorTypeConfig, 0, 0, 1, kConfigurationValue, 0,
                              kBusPowered, kMaxPower100mA};
  c.insert(c.end(), {kInterfaceLength, kDescriptorTypeInterface, 0, 0,
                     static_cast<std::uint8_t>(layout.endpoints.size()), kVendorSpecificClass, 0, 0, 0});
  for (const Endpoint& e : layout.endpoints) {
    c.insert(c.end(), {kEndpointLength, kDescriptorTypeEndpoint, e.address, static_cast<std::uint8_t>(e.type)});
    Put16(c, e.maxPacketSize);
    c.push_back(e.type == EndpointType::kInterrupt ? kInterruptInterval : kBulkInterval);
  }
  for (std::size_t left = layout.fillerBytes == 1 ? 2 : layout.fillerBytes; left > 0;) {
    // A filler descriptor is at least 2 bytes; a single byte left widens the last one.
    std::size_t length = std::min(left, kMaxDescriptorLength);
    if (left - length == 1) --length;
    c.push_back(static_cast<std::uint8_t>(length));
    c.push_back(kVendorDescriptorType);
    c.insert(c.end(), length - 2, 0);
    left -= length;
  }
  c[2] = static_cast<std::uint8_t>(c.size() & 0xFF);
  c[3] = static_cast<std::uint8_t>(c.size() >> 8);
  return c;
}

DeviceLayout SpectrometerLayout(DeviceId id, std::uint16_t maxPacketSize) {
  return {id, {{0x81, EndpointType::kBulk, maxPacketSize}, {0x02, EndpointType::kBulk, maxPacketSize}}, 0};
}

}  // namespace platform::usb::testbed
