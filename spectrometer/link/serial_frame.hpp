// Serial frames: DLE STX, the header, the payload, DLE ETX, with every byte
// 0x10 (DLE) from the sequence number to the end of the payload sent twice.
//
// HX2040 form: DLE STX, frame type, sequence, flag, 0x00, length low,
// length high, payload, DLE ETX (the frame type is never doubled).
// HX110 form:  DLE STX, sequence, flag, length low, length high, payload,
// DLE ETX.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "spectrometer/link/form.hpp"

namespace spectrometer::link::serial_frame {

inline constexpr std::uint8_t kDle = 0x10;
inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEtx = 0x03;
inline constexpr std::uint8_t kReserved = 0x00;

// The size of the send buffer for a payload of `length` bytes: the most any
// such frame can need (2 n + 14, HX110 form 2 n + 12).
template <class Form>
constexpr std::size_t SendBufferSize(std::size_t length) {
  return 2 * length + Form::kSerialSendExtra;
}

// The frame of a payload (at most 65535 bytes; a longer one gives an empty
// frame).  `frameType` is ignored in the HX110 form.
template <class Form>
std::vector<std::uint8_t> Build(std::span<const std::uint8_t> payload, std::uint8_t frameType,
                                std::uint8_t sequence, std::uint8_t flag);

extern template std::vector<std::uint8_t> Build<Hx2040Form>(std::span<const std::uint8_t>,
                                                            std::uint8_t, std::uint8_t,
                                                            std::uint8_t);
extern template std::vector<std::uint8_t> Build<Hx110Form>(std::span<const std::uint8_t>,
                                                           std::uint8_t, std::uint8_t,
                                                           std::uint8_t);

}  // namespace spectrometer::link::serial_frame
