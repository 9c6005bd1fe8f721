// Descriptor walking, filters and device paths shared by both backends.
#include <algorithm>
#include <charconv>

#include "platform/usb/backend.hpp"

namespace platform::usb {

namespace {

// Offsets within an interface descriptor (bInterfaceNumber, bAlternateSetting); the next three are
// offsets within an endpoint descriptor.
constexpr std::size_t kInterfaceNumberOffset = 2;
constexpr std::size_t kAlternateOffset = 3;
constexpr std::size_t kEndpointAddressOffset = 2;
constexpr std::size_t kEndpointAttributesOffset = 3;
constexpr std::size_t kEndpointMaxPacketOffset = 4;
constexpr std::uint8_t kTransferTypeMask = 0x03;
constexpr std::uint16_t kMaxPacketSizeMask = 0x07FF;

// Reads a little-endian 16-bit value from bytes at and at+1, low byte first; the caller must keep
// at+1 inside the span.
std::uint16_t Le16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// The numbers of a path "usb:<bus>-<p1>.<p2>...", for ordering.
std::vector<unsigned> PathNumbers(const std::string& path) {
  std::vector<unsigned> numbers;
  const char* p = path.data();
  const char* end = p + path.size();
  // Each run of digits becomes one number and every other character is a separator, so
  // "usb:3-1.12" gives {3, 1, 12}, and ports compare numerically (2 before 12), not as text.
  while (p < end) {
    if (*p >= '0' && *p <= '9') {
      unsigned value = 0;
      auto [next, ec] = std::from_chars(p, end, value);
      numbers.push_back(value);
      p = next;
    } else {
      ++p;
    }
  }
  return numbers;
}

}  // namespace

std::vector<Endpoint> EndpointsOf(std::span<const std::uint8_t> config,
                                  std::uint8_t interfaceNumber, std::uint8_t alternate) {
  std::vector<Endpoint> endpoints;
  if (config.size() < kConfigDescriptorSize || config[1] != kDescriptorTypeConfig) return endpoints;
  // wTotalLength is capped at the bytes actually given, so a header that claims more than was read
  // cannot make the walk run past the span.
  const std::size_t total = std::min<std::size_t>(Le16(config, 2), config.size());
  bool inSetting = false;
  // The walk starts after the configuration descriptor (its own bLength) and steps by each
  // bLength; a length below 2 would never advance, and a descriptor running past total is cut off,
  // so both end the walk.
  for (std::size_t at = config[0]; at + 2 <= total;) {
    const std::size_t length = config[at];
    if (length < 2 || at + length > total) break;
    const std::uint8_t type = config[at + 1];
    if (type == kDescriptorTypeInterface && length > kAlternateOffset) {
      // Each interface descriptor opens or closes a setting: endpoints count only until the next
      // interface descriptor, and one with another number or alternate stops the collecting.
      inSetting = config[at + kInterfaceNumberOffset] == interfaceNumber &&
                  config[at + kAlternateOffset] == alternate;
    } else if (type == kDescriptorTypeEndpoint && inSetting && length >= kEndpointDescriptorSize) {
      Endpoint endpoint;
      endpoint.address = config[at + kEndpointAddressOffset];
      endpoint.type =
          static_cast<EndpointType>(config[at + kEndpointAttributesOffset] & kTransferTypeMask);
      // The mask keeps the packet size bits and drops bits 11 and 12, which a high-speed device
      // uses for extra transactions per microframe.
      endpoint.maxPacketSize = static_cast<std::uint16_t>(
          Le16(config, at + kEndpointMaxPacketOffset) & kMaxPacketSizeMask);
      endpoints.push_back(endpoint);
    }
    at += length;
  }
  return endpoints;
}

bool Matches(std::span<const DeviceId> filter, DeviceId id) noexcept {
  // An empty filter accepts every device.
  return filter.empty() || std::find(filter.begin(), filter.end(), id) != filter.end();
}

std::string PathOf(std::uint8_t bus, std::span<const std::uint8_t> ports) {
  // Bus 1 with ports {2, 3} gives "usb:1-2.3"; an empty port span leaves "usb:1-".
  std::string path = "usb:" + std::to_string(bus) + "-";
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (i) path += '.';
    path += std::to_string(ports[i]);
  }
  return path;
}

bool PathLess(const std::string& a, const std::string& b) {
  // The number vectors compare lexicographically, so "usb:1-2" sorts before its child "usb:1-2.1",
  // and "usb:1-2.5" before "usb:1-10".
  return PathNumbers(a) < PathNumbers(b);
}

}  // namespace platform::usb
