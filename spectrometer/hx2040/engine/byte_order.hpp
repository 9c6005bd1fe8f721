// Big- and little-endian numbers in byte buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace spectrometer::hx2040 {

// Appends the `bytes` lowest bytes of `value`, most significant first.
inline void PutBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = bytes; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Appends the `bytes` lowest bytes of `value`, least significant first.
inline void PutLittleEndian(std::vector<std::uint8_t>& out, std::uint64_t value,
                            std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The big-endian number of `bytes` bytes at `offset`; the caller has checked
// that they are there.
inline std::uint64_t GetBigEndian(std::span<const std::uint8_t> data, std::size_t offset,
                                  std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes; ++i) value = (value << 8) | data[offset + i];
  return value;
}

inline std::uint16_t GetU16(std::span<const std::uint8_t> data, std::size_t offset) {
  return static_cast<std::uint16_t>(GetBigEndian(data, offset, 2));
}
inline std::uint32_t GetU32(std::span<const std::uint8_t> data, std::size_t offset) {
  return static_cast<std::uint32_t>(GetBigEndian(data, offset, 4));
}

}  // namespace spectrometer::hx2040
