/*
 * Builds the frames sent to a device: type, sequence number, payload length low byte then high
 * byte, then the payload unchanged.
 */
#include "spectrometer/link/usb_frame.hpp"

namespace spectrometer::link {

std::vector<std::uint8_t> BuildUsbFrame(std::uint8_t frameType, std::uint8_t sequence,
                                        std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> frame;
  frame.reserve(kUsbFrameHeaderSize + payload.size());
  frame.push_back(frameType);
  frame.push_back(sequence);
  // Only 16 bits of the size fit: length 300 becomes 0x2C, 0x01.
  frame.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
  frame.push_back(static_cast<std::uint8_t>((payload.size() >> 8) & 0xFF));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

}  // namespace spectrometer::link
