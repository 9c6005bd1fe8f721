// The walk of a configuration descriptor that learns the packet sizes of a
// connection's three data endpoints.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace fennick {

inline constexpr std::size_t kConfigHeaderSize = 9;         // a configuration descriptor
inline constexpr std::size_t kConfigTotalLengthOffset = 2;  // wTotalLength, low byte first

// wTotalLength of a reply (0 when the reply is too short to hold it).
std::uint16_t ConfigTotalLength(std::span<const std::uint8_t> reply) noexcept;

// Walks the descriptors of `reply` (the bytes that came) after the
// configuration descriptor, up to the smaller of wTotalLength and the reply's
// size, stopping at a length byte of 0 or at a descriptor that would reach
// past the end.  Each endpoint descriptor of at least 7 bytes whose address
// equals addresses[1], else addresses[0], else addresses[2] gives that type
// its wMaxPacketSize; later ones overwrite earlier ones.  False (nothing
// changed) for a reply shorter than a configuration descriptor.
bool WalkConfiguration(std::span<const std::uint8_t> reply,
                       const std::array<std::uint8_t, 3>& addresses,
                       std::array<std::uint16_t, 3>& maxPackets) noexcept;

}  // namespace fennick
