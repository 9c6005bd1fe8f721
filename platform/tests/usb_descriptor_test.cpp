// The descriptor builders of the device models against descriptors written
// out byte by byte from the USB layouts, and the descriptor walk reading
// back what they build.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/usb/backend.hpp"
#include "platform/usb/descriptor_builder.hpp"

namespace platform::usb {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(UsbDescriptorBuilder, DeviceDescriptorHasTheUsbLayout) {
  // The table is written out by hand in the 18-byte USB device-descriptor layout, with multi-byte
  // fields low byte first.
  const Bytes fullSpeedVendor{0x12, 0x01, 0x10, 0x01, 0xFF, 0x00, 0x00, 0x40, 0x34,
                              0x12, 0x78, 0x56, 0x21, 0x03, 0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(DeviceDescriptorBytes({{0x1234, 0x5678}, kBcdUsb11, kClassVendorSpecific, 0x0321}),
            fullSpeedVendor);
  const Bytes defaults{0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0xCD,
                       0xAB, 0x01, 0xEF, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01};
  // Only the id is set here, so the rest of this table is what the builder gives every other field
  // by default.
  EXPECT_EQ(DeviceDescriptorBytes({.id = {0xABCD, 0xEF01}}), defaults);
}

TEST(UsbDescriptorBuilder, ConfigurationWrapsItsBodyAndCountsItAll) {
  // The arguments are address, type, largest packet and interval. A packet size of 512 needs both
  // of its two bytes.
  const Bytes endpoint = EndpointDescriptorBytes(0x81, 2, 512, 0);
  EXPECT_EQ(endpoint, (Bytes{0x07, 0x05, 0x81, 0x02, 0x00, 0x02, 0x00}));
  // A 9-byte configuration header, a 9-byte interface and a 7-byte endpoint make 25 bytes in all.
  // The header must carry that count as its total length.
  const Bytes expected{0x09, 0x02, 0x19, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,  // configuration
                       0x09, 0x04, 0x00, 0x00, 0x01, 0xFF, 0x00, 0x00, 0x00,  // interface
                       0x07, 0x05, 0x81, 0x02, 0x00, 0x02, 0x00};             // endpoint
  // The body is placed after the interface descriptor just as given. The 1 matches the single
  // endpoint in the body, as 3 does below for three.
  EXPECT_EQ(ConfigDescriptorBytes(1, endpoint), expected);
}

TEST(UsbDescriptorBuilder, FillerComesInPiecesOfTwoTo255Bytes) {
  struct Case {
    std::size_t bytes;
    std::vector<std::size_t> pieces;
  };
  // A piece needs at least its length and type bytes, so 1 byte rounds up to a piece of 2. 256
  // splits as 254 + 2, because 255 + 1 would leave a piece of 1. 511 likewise becomes 255 + 254 +
  // 2.
  const Case cases[] = {
      {0, {}},         {1, {2}},          {2, {2}},
      {3, {3}},        {255, {255}},      {256, {254, 2}},
      {257, {255, 2}}, {510, {255, 255}}, {511, {255, 254, 2}},
  };
  for (const Case& c : cases) {
    // The leading 0xAA shows the filler is appended and leaves earlier bytes alone. The walk
    // starts after it, at index 1.
    Bytes out{0xAA};  // appended after what is there
    AppendFillerDescriptors(out, c.bytes);
    std::vector<std::size_t> pieces;
    std::size_t at = 1;
    // Each piece is stepped over by its own length byte. The length must be at least 2 and stay
    // inside the buffer, the type byte must be the filler type, and every byte after those two
    // must be zero.
    while (at < out.size()) {
      const std::size_t length = out[at];
      ASSERT_GE(length, 2u) << c.bytes;
      ASSERT_LE(at + length, out.size()) << c.bytes;
      EXPECT_EQ(out[at + 1], kDescriptorTypeFiller) << c.bytes;
      for (std::size_t i = 2; i < length; ++i) EXPECT_EQ(out[at + i], 0) << c.bytes;
      pieces.push_back(length);
      at += length;
    }
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(pieces, c.pieces) << c.bytes << " bytes of filler";
  }
}

TEST(UsbDescriptorBuilder, TheWalkReadsBackTheEndpointsPastLongFiller) {
  const Endpoint wanted[] = {{0x81, EndpointType::kBulk, 512},
                             {0x02, EndpointType::kBulk, 64},
                             {0x83, EndpointType::kInterrupt, 8}};
  Bytes body;
  // 300 bytes of filler make the total 9 + 9 + 300 + 3 * 7 = 339. That is above 255, so the total
  // length needs its high byte as well.
  AppendFillerDescriptors(body, 300);  // wTotalLength beyond one byte
  for (const Endpoint& e : wanted) {
    const Bytes d =
        EndpointDescriptorBytes(e.address, static_cast<std::uint8_t>(e.type), e.maxPacketSize, 1);
    body.insert(body.end(), d.begin(), d.end());
  }
  const Bytes config = ConfigDescriptorBytes(3, body);
  ASSERT_EQ(config.size(),
            kConfigDescriptorSize + kInterfaceDescriptorSize + 300 + 3 * kEndpointDescriptorSize);
  EXPECT_EQ(config[2] | (config[3] << 8), static_cast<int>(config.size()));
  // The walk must step over every filler piece and give back the three endpoints in the order they
  // were written.
  const std::vector<Endpoint> endpoints = EndpointsOf(config, 0, 0);
  ASSERT_EQ(endpoints.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(endpoints[i].address, wanted[i].address);
    EXPECT_EQ(endpoints[i].type, wanted[i].type);
    EXPECT_EQ(endpoints[i].maxPacketSize, wanted[i].maxPacketSize);
  }
}

}  // namespace
}  // namespace platform::usb
