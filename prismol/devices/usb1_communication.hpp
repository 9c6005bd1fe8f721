// The communication of type 1 over the older electronics' library
// (libhx110.so beside the bridge library): several channels per device,
// channel arguments passed on as bytes, and the limits this generation's
// bridge applies itself.
#pragma once

#include <cstddef>
#include <string>

#include "prismol/devices/usb_communication.hpp"

namespace prismol {

inline constexpr const char* kUsb1LibraryFile = "hx110.dll";

// Integration times of this generation: whole milliseconds in this range.
inline constexpr int kUsb1MinIntegrationMs = 2;
inline constexpr int kUsb1MaxIntegrationMs = 60000;
// The largest average this generation accepts.
inline constexpr std::uint32_t kUsb1MaxAverage = 32767;
// The bridge's digital output ports and the library's outputs they drive:
// port 1 the library's output 9, ports 2 to 10 outputs 0 to 8.
inline constexpr int kUsb1FirstDigitalPort = 1;
inline constexpr int kUsb1LastDigitalPort = 10;
inline constexpr unsigned char kUsb1FirstPortOutput = 9;
inline constexpr int kUsb1PortOutputOffset = 2;
// The library's output that drives the shutter (also port 10).
inline constexpr unsigned char kUsb1ShutterOutput = 8;

// The library's output for a bridge port (1 to 10).
constexpr unsigned char Usb1OutputOfPort(int port) noexcept {
  return port == kUsb1FirstDigitalPort ? kUsb1FirstPortOutput
                                       : static_cast<unsigned char>(port - kUsb1PortOutputOffset);
}

class Usb1Communication : public LibraryCommunication<Usb1Communication> {
 public:
  // Binds the library at `libraryPath` (a missing file: unusable).
  explicit Usb1Communication(
      const std::string& libraryPath = InterfaceLibraryPath(kUsb1LibraryFile));
  ~Usb1Communication() override;
};

}  // namespace prismol
