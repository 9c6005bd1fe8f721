/*
 * Turns a DeviceLayout into the descriptor bytes a SimModel takes. The device descriptor declares
 * USB 2.0 with the class given per interface. The configuration holds one endpoint descriptor per
 * layout endpoint, followed by the filler, and the endpoint count goes to the configuration
 * builder.
 */
#include "platform/usb/testbed/descriptor_builder.hpp"

#include "platform/usb/descriptor_builder.hpp"

namespace platform::usb::testbed {

namespace {

// Interrupt endpoints are polled with interval 1; bulk endpoints get 0.
constexpr std::uint8_t kBulkInterval = 0;
constexpr std::uint8_t kInterruptInterval = 1;

}  // namespace

std::vector<std::uint8_t> BuildDeviceDescriptor(const DeviceLayout& layout) {
  return DeviceDescriptorBytes({layout.id, kBcdUsb20, kClassPerInterface, layout.bcdDevice});
}

std::vector<std::uint8_t> BuildConfigDescriptor(const DeviceLayout& layout) {
  std::vector<std::uint8_t> body;
  for (const Endpoint& e : layout.endpoints) {
    const auto endpoint = EndpointDescriptorBytes(
        e.address, static_cast<std::uint8_t>(e.type), e.maxPacketSize,
        e.type == EndpointType::kInterrupt ? kInterruptInterval : kBulkInterval);
    body.insert(body.end(), endpoint.begin(), endpoint.end());
  }
  AppendFillerDescriptors(body, layout.fillerBytes);
  return ConfigDescriptorBytes(static_cast<std::uint8_t>(layout.endpoints.size()), body);
}

DeviceLayout SpectrometerLayout(DeviceId id, std::uint16_t maxPacketSize) {
  return {id,
          {{0x81, EndpointType::kBulk, maxPacketSize}, {0x02, EndpointType::kBulk, maxPacketSize}},
          0};
}

}  // namespace platform::usb::testbed
