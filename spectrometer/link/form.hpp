// The two forms of the link layer.
//
// One source serves both spectrometer libraries; the form is a compile-time
// parameter (`template <class Form>`) of every class that differs between
// them.  `Hx2040Form` is the newer electronics' link (frame type byte,
// unsolicited queue, 65535-byte messages); `Hx110Form` the older one (four-
// byte serial header, one queue, 1024-byte serial and 4102-byte USB
// messages, RTS/CTS flow control, probing of COM1 to COM4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace spectrometer::link {

struct Hx2040Form {
  // The library's name in notices and its timing-table name.
  static constexpr std::string_view kLibrary = "hx2040";
  static constexpr const char* kTimingLibrary = "hx2040";

  // Frames carry a type byte; frames of type 0x21 from the device go to a
  // queue of their own.
  static constexpr bool kFrameType = true;
  static constexpr bool kUnsolicitedQueue = true;

  // The (category, format, text) form of the debug log exists.
  static constexpr bool kTextLogForm = true;

  // Capacity of an incoming message built by the serial and USB receivers.
  static constexpr std::uint32_t kSerialMessageCapacity = 65535;
  static constexpr std::uint32_t kUsbMessageCapacity = 65535;

  // Serial frame: bytes between DLE STX and the payload (type, sequence,
  // flag, 0x00, length low, length high), the send buffer's size beyond
  // twice the payload, and the size of one read.
  static constexpr std::size_t kSerialHeaderSize = 6;
  static constexpr std::size_t kSerialSendExtra = 14;
  static constexpr std::size_t kSerialReadSize = 65535;

  // Serial ports: hardware flow control, and how many ports the enumeration
  // probes on its own (0: the system's serial-port list decides).
  static constexpr bool kHardwareFlowControl = false;
  static constexpr int kProbedSerialPorts = 0;
};

struct Hx110Form {
  static constexpr std::string_view kLibrary = "hx110";
  static constexpr const char* kTimingLibrary = "hx110";

  static constexpr bool kFrameType = false;
  static constexpr bool kUnsolicitedQueue = false;

  static constexpr bool kTextLogForm = false;

  static constexpr std::uint32_t kSerialMessageCapacity = 1024;
  static constexpr std::uint32_t kUsbMessageCapacity = 4102;

  // Serial frame: sequence, flag, length low, length high.
  static constexpr std::size_t kSerialHeaderSize = 4;
  static constexpr std::size_t kSerialSendExtra = 12;
  static constexpr std::size_t kSerialReadSize = 2048;

  static constexpr bool kHardwareFlowControl = true;
  static constexpr int kProbedSerialPorts = 4;
};

// Frame types of the HX2040 form: commands and responses travel as 0x20;
// acknowledgements from the library and unsolicited data from the device as
// 0x21.  The HX110 form has no frame type; its receivers pass kFrameCommand.
inline constexpr std::uint8_t kFrameCommand = 0x20;
inline constexpr std::uint8_t kFrameUnsolicited = 0x21;

// Largest message a frame can carry (its length field is 16 bits).
inline constexpr std::uint32_t kMaxMessageLength = 65535;

}  // namespace spectrometer::link
