// How a device cuts a scan message into pieces, one frame each (the device
// model, and the tests that build the pieces without it).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace simulators::hx2040 {

// `message` cut into `count` pieces: the first the header (`header` bytes)
// and the first share of the samples, the others the following shares
// (a share may begin at a sample's high byte or its low byte); `equal`:
// pieces of one size, the last taking what is left.
inline std::vector<std::vector<std::uint8_t>> CutIntoPieces(
    const std::vector<std::uint8_t>& message, std::size_t header, std::size_t count, bool equal) {
  using Piece = std::vector<std::uint8_t>;
  if (count <= 1 || message.size() <= header) return {message};
  std::vector<Piece> pieces;
  const auto piece = [&](std::size_t from, std::size_t to) {
    pieces.emplace_back(message.begin() + static_cast<std::ptrdiff_t>(from),
                        message.begin() + static_cast<std::ptrdiff_t>(to));
  };
  if (equal) {
    const std::size_t size = (message.size() + count - 1) / count;
    for (std::size_t from = 0; from < message.size(); from += size)
      piece(from, std::min(message.size(), from + size));
    return pieces;
  }
  const std::size_t samples = message.size() - header;
  count = std::min(count, samples);
  std::size_t from = 0;
  for (std::size_t k = 1; k <= count; ++k) {
    const std::size_t to = header + samples * k / count;
    piece(from, to);
    from = to;
  }
  return pieces;
}

}  // namespace simulators::hx2040
