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

class Usb1Communication : public UsbCommunication {
 public:
  Usb1Communication();
  explicit Usb1Communication(const std::string& libraryPath);
  ~Usb1Communication() override;

  std::int32_t Activate(const char* serialNumber) override;
  bool Deactivate(std::int32_t handle) override;
  int GetFirmware(std::int32_t handle, char* text, std::size_t capacity) override;
  int GetDetectorType(std::int32_t handle, char* text, std::size_t capacity) override;
  int GetNoChannel(std::int32_t handle, std::uint8_t* channels) override;
  int GetNoPixel(std::int32_t handle, std::uint32_t* pixels) override;
  int GetStartStopPixel(std::int32_t handle, std::uint8_t channel, std::uint16_t* first,
                        std::uint16_t* last) override;
  int SetPixelSelection(std::int32_t handle, std::uint8_t channel, std::uint16_t first,
                        std::uint16_t last) override;
  int GetWLCoeff(std::int32_t handle, std::uint8_t channel, float coefficients[5]) override;
  int Measure(std::int32_t handle, std::uint8_t channel, std::uint16_t startPixel,
              std::uint16_t endPixel, float intTime, std::int32_t average, std::uint16_t smooth,
              std::uint16_t strobe) override;
  int FinishMeasurement(std::int32_t handle) override;
  int StopMeasure(std::int32_t handle) override;
  int SetStrobe(std::int32_t handle, std::uint16_t strobe) override;
  bool IntTimeIsValid(std::int32_t handle, float intTime) override;
  bool AverageIsValid(std::int32_t average) override;
  int UseShutter(std::int32_t handle, int open, int waitMs) override;
  // The library writes the channel's selected pixels; `pixels` is not used.
  int GetRawData(std::int32_t handle, std::uint8_t channel, double* counts, std::int32_t* saturated,
                 std::uint32_t pixels) override;
  int SetAnalogOut(std::int32_t handle, int port, float value) override;
  int SetDigitalOut(std::int32_t handle, int port, int value) override;
  void GetValidIntegrationLimits(std::int32_t handle, float limits[2]) override;

 protected:
  int LibraryInit(short port) override;
  int LibraryDone() override;
  int LibraryRegister(platform::WindowId window) override;
  int LibraryDeactivate(std::int32_t handle) override;
  int ProbeDigitalInput(std::int32_t handle) override;
  LibraryList ReadList() override;
};

}  // namespace prismol
