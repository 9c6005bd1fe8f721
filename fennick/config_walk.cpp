/*
 * Reads wTotalLength from a configuration descriptor reply and walks the descriptors after its
 * 9-byte header. Each endpoint descriptor's address is matched against the three given addresses,
 * and a match stores its wMaxPacketSize for that type. The walk stops at the smaller of
 * wTotalLength and the bytes that came.
 */
#include "fennick/config_walk.hpp"

#include <algorithm>

namespace fennick {

namespace {
constexpr std::uint8_t kEndpointType = 5;
constexpr std::size_t kEndpointDescriptorSize = 7;
constexpr std::size_t kEndpointAddressOffset = 2;
constexpr std::size_t kEndpointMaxPacketOffset = 4;
// Types in the order their addresses are compared: bulk OUT, bulk IN, interrupt IN.
constexpr std::array<std::size_t, 3> kCompareOrder{1, 0, 2};

std::uint16_t Le16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}
}  // namespace

std::uint16_t ConfigTotalLength(std::span<const std::uint8_t> reply) noexcept {
  if (reply.size() < kConfigTotalLengthOffset + 2) return 0;
  return Le16(reply.data() + kConfigTotalLengthOffset);
}

bool WalkConfiguration(std::span<const std::uint8_t> reply,
                       const std::array<std::uint8_t, 3>& addresses,
                       std::array<std::uint16_t, 3>& maxPackets) noexcept {
  if (reply.size() < kConfigHeaderSize) return false;
  // The reply's size caps the walk, so a larger wTotalLength is never read past. With a total of
  // 64 and 40 bytes received, the walk ends at 40.
  const std::size_t end = std::min<std::size_t>(ConfigTotalLength(reply), reply.size());
  // at + 2 <= end makes sure each descriptor's length and type bytes can be read.
  for (std::size_t at = kConfigHeaderSize; at + 2 <= end;) {
    const std::size_t length = reply[at];
    // A zero length would never advance the walk, and an overlong one would read past the end.
    // Either one ends the walk, keeping what was found so far.
    if (length == 0 || length > end - at) break;
    if (reply[at + 1] == kEndpointType && length >= kEndpointDescriptorSize) {
      const std::uint8_t address = reply[at + kEndpointAddressOffset];
      for (std::size_t type : kCompareOrder) {
        // The first match in compare order wins, so when two types share an address, bulk OUT
        // takes it.
        if (addresses[type] == address) {
          maxPackets[type] = Le16(&reply[at + kEndpointMaxPacketOffset]);
          break;
        }
      }
    }
    at += length;
  }
  return true;
}

}  // namespace fennick
