// The communication of type 2 over the newer electronics' library
// (libhx2040.so beside the bridge library).
#pragma once

#include <cstddef>
#include <string>

#include "platform/timing.hpp"
#include "spectrometer/hx2040/hx2040_records.h"

#include "prismol/devices/usb_communication.hpp"

namespace prismol {

// The file the bridge loads for type 2.
inline constexpr const char* kUsb2LibraryFile = "hx2040.dll";

// The pause before the library activates a device.
inline constexpr platform::Timing kActivatePause{"prismol", "activatePause", 500};
// The longest integration time the bridge accepts, ms.
inline constexpr float kMaxIntegrationMs = 600000.0f;
// The minimum integration time of a detector type the bridge has no entry
// for.
inline constexpr float kUnknownMinimum = -10000.0f;
// The digital output that drives the shutter.
inline constexpr unsigned char kShutterPort = 3;

// The name of a detector type ("???????" for a type without one) and its
// minimum integration time (kUnknownMinimum without one).
const char* DetectorName(int detectorType) noexcept;
float MinIntegrationTimeOf(int detectorType) noexcept;
// The measurement record the bridge sends for a detector type.
MeasConfig BuildMeasConfig(int detectorType, std::uint16_t first, std::uint16_t last, float intTime,
                           std::int32_t average, std::uint16_t smooth,
                           std::uint16_t strobe) noexcept;

class Usb2Communication : public LibraryCommunication<Usb2Communication> {
 public:
  // Binds the library at `libraryPath` (a missing file: unusable); by
  // default the library beside the bridge library.
  explicit Usb2Communication(
      const std::string& libraryPath = InterfaceLibraryPath(kUsb2LibraryFile));
  ~Usb2Communication() override;

  // The handle whose configuration is cached (-1 after init).
  std::int32_t ConfigHandle() const noexcept { return configHandle_; }

  // The configuration of `handle` in the cache: 0 or the library's code.
  int GetDeviceConfig(std::int32_t handle);
  // The configuration read last.
  const DeviceConfig& CachedConfig() const noexcept { return configCache_; }
  // The detector type byte, 0 when the configuration cannot be read.
  int GetNumDetectorType(std::int32_t handle);
  // kUnknownMinimum when not determinable.
  float GetMinIntegrationTime(std::int32_t handle);

 protected:
  void AfterLibraryInit() override { configHandle_ = kNoHandle; }

 private:
  // Written on the host's thread; the window thread reads neither.
  std::int32_t configHandle_ = kNoHandle;
  DeviceConfig configCache_{};
};

}  // namespace prismol
