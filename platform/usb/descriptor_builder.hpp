// The standard USB descriptors that device models present: the device
// descriptor, endpoint descriptors, filler descriptors that lengthen a
// configuration, and the one configuration (value 1) with interface 0,
// alternate setting 0 of the vendor class that the system's devices have.
// Multi-byte fields are little-endian, as on the wire; the descriptor walk
// (EndpointsOf in backend.hpp) reads what these build.
//
// Header only, like sim_model.hpp: models link nothing but the platform's
// shared library.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/usb/backend.hpp"

namespace platform::usb {

inline constexpr std::uint16_t kBcdUsb11 = 0x0110;  // bcdUSB of a full-speed device
inline constexpr std::uint16_t kBcdUsb20 = 0x0200;  // bcdUSB of a high-speed device
inline constexpr std::uint8_t kClassPerInterface = 0x00;
inline constexpr std::uint8_t kClassVendorSpecific = 0xFF;
inline constexpr std::uint8_t kControlPacketSize = 64;  // bMaxPacketSize0
// A class-specific descriptor type that no host reads: filler.
inline constexpr std::uint8_t kDescriptorTypeFiller = 0x41;
inline constexpr std::size_t kMaxDescriptorLength = 255;
inline constexpr std::uint8_t kConfigurationValue = 1;
inline constexpr std::uint8_t kConfigAttributesBusPowered = 0x80;  // bit 7 is always set
inline constexpr std::uint8_t kMaxPower100mA = 50;                 // bMaxPower counts 2 mA

struct DeviceDescriptorFields {
  DeviceId id;
  std::uint16_t bcdUsb = kBcdUsb20;
  std::uint8_t deviceClass = kClassPerInterface;
  std::uint16_t bcdDevice = 0x0100;
};

namespace descriptor_detail {

inline void AppendLe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

}  // namespace descriptor_detail

// The 18-byte device descriptor: no strings, one configuration.
inline std::vector<std::uint8_t> DeviceDescriptorBytes(const DeviceDescriptorFields& fields) {
  using descriptor_detail::AppendLe16;
  std::vector<std::uint8_t> d{static_cast<std::uint8_t>(kDeviceDescriptorSize),
                              kDescriptorTypeDevice};
  AppendLe16(d, fields.bcdUsb);
  d.insert(d.end(), {fields.deviceClass, 0, 0, kControlPacketSize});  // no subclass, no protocol
  AppendLe16(d, fields.id.vendor);
  AppendLe16(d, fields.id.product);
  AppendLe16(d, fields.bcdDevice);
  d.insert(d.end(), {0, 0, 0, 1});  // no manufacturer, product or serial string; one configuration
  return d;
}

// A 7-byte endpoint descriptor; `attributes` holds the transfer type.
inline std::vector<std::uint8_t> EndpointDescriptorBytes(std::uint8_t address,
                                                         std::uint8_t attributes,
                                                         std::uint16_t maxPacketSize,
                                                         std::uint8_t interval) {
  std::vector<std::uint8_t> e{static_cast<std::uint8_t>(kEndpointDescriptorSize),
                              kDescriptorTypeEndpoint, address, attributes};
  descriptor_detail::AppendLe16(e, maxPacketSize);
  e.push_back(interval);
  return e;
}

// Appends filler descriptors of `bytes` bytes in all: pieces of at most 255
// bytes and at least 2, a lone last byte widening the piece before it (1
// byte asked gives one piece of 2).
inline void AppendFillerDescriptors(std::vector<std::uint8_t>& out, std::size_t bytes) {
  for (std::size_t left = bytes == 1 ? 2 : bytes; left > 0;) {
    std::size_t length = std::min(left, kMaxDescriptorLength);
    if (left - length == 1) --length;
    out.push_back(static_cast<std::uint8_t>(length));
    out.push_back(kDescriptorTypeFiller);
    out.insert(out.end(), length - 2, 0);
    left -= length;
  }
}

// The configuration descriptor: value 1, bus powered, 100 mA, one interface
// (number 0, alternate 0, vendor class) with `endpointCount` endpoints, and
// after it `body` as given (endpoint, filler and any other descriptors, in
// their order); wTotalLength counts it all.
inline std::vector<std::uint8_t> ConfigDescriptorBytes(std::uint8_t endpointCount,
                                                       std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> c{static_cast<std::uint8_t>(kConfigDescriptorSize),
                              kDescriptorTypeConfig,
                              0,
                              0,  // wTotalLength, set below
                              1,  // one interface
                              kConfigurationValue,
                              0,  // no string
                              kConfigAttributesBusPowered,
                              kMaxPower100mA};
  c.insert(c.end(), {static_cast<std::uint8_t>(kInterfaceDescriptorSize), kDescriptorTypeInterface,
                     0, 0, endpointCount, kClassVendorSpecific, 0, 0, 0});
  c.insert(c.end(), body.begin(), body.end());
  c[2] = static_cast<std::uint8_t>(c.size() & 0xFF);
  c[3] = static_cast<std::uint8_t>(c.size() >> 8);
  return c;
}

}  // namespace platform::usb
