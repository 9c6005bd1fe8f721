// Building serial frames in both forms.
#include "spectrometer/link/serial_frame.hpp"

namespace spectrometer::link::serial_frame {
namespace {

constexpr unsigned kByteBits = 8;
constexpr unsigned kByteMask = 0xFF;

// Appends a byte of the escaped part: a DLE goes out twice.
void PutEscaped(std::vector<std::uint8_t>& frame, std::uint8_t byte) {
  // A data DLE goes out as DLE DLE, so a lone DLE on the line only ever precedes STX or ETX; e.g.
  // sequence 0x10 is sent as 10 10.
  if (byte == kDle) frame.push_back(kDle);
  frame.push_back(byte);
}

}  // namespace

template <class Form>
std::vector<std::uint8_t> Build(std::span<const std::uint8_t> payload, std::uint8_t frameType,
                                std::uint8_t sequence, std::uint8_t flag) {
  std::vector<std::uint8_t> frame;
  // The length field holds two bytes, so a longer payload yields an empty vector instead of a
  // frame.
  if (payload.size() > kMaxMessageLength) return frame;
  // Worst case: every escaped byte doubled plus the form's fixed header and trailer bytes.
  frame.reserve(SendBufferSize<Form>(payload.size()));
  frame.push_back(kDle);
  frame.push_back(kStx);
  // The type byte is written raw, unlike the escaped fields after it.
  if constexpr (Form::kFrameType) frame.push_back(frameType);
  PutEscaped(frame, sequence);
  PutEscaped(frame, flag);
  if constexpr (Form::kFrameType) PutEscaped(frame, kReserved);
  const auto length = static_cast<unsigned>(payload.size());
  // Length goes low byte first, each byte escaped, e.g. 300 bytes gives 0x2C then 0x01.
  PutEscaped(frame, static_cast<std::uint8_t>(length & kByteMask));
  PutEscaped(frame, static_cast<std::uint8_t>((length >> kByteBits) & kByteMask));
  for (std::uint8_t byte : payload) PutEscaped(frame, byte);
  // DLE ETX is written unescaped to mark the end.
  frame.push_back(kDle);
  frame.push_back(kEtx);
  return frame;
}

// Explicit instantiations for the extern template declarations in the header.
template std::vector<std::uint8_t> Build<Hx2040Form>(std::span<const std::uint8_t>, std::uint8_t,
                                                     std::uint8_t, std::uint8_t);
template std::vector<std::uint8_t> Build<Hx110Form>(std::span<const std::uint8_t>, std::uint8_t,
                                                    std::uint8_t, std::uint8_t);

}  // namespace spectrometer::link::serial_frame
