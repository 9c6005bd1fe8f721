// The rules a measurement set-up must meet before buffers are made for it,
// and the choices that follow from it: the checks of a MeasConfig, the
// sample width, the integration time a sensor of type 9 is sent, the
// integration time of the second scan of the saturation correction, and the
// per-scan settings that processing takes from the device's configuration.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "spectrometer/hx2040/engine/records.hpp"
#include "spectrometer/hx2040/engine/unsolicited.hpp"

namespace spectrometer::hx2040 {

// Results of the set-up checks (besides kResultInvalidArgument -1 and
// kResultWrongState -3, engine_results.hpp).
inline constexpr int kResultMeasTimeTooLong = -12;  // NrAverages x IntegrationTime too large
inline constexpr int kResultSecondScanWithAverages =
    -110;  // saturation correction needs single scans
inline constexpr int kResultStoreToRamWithAverages = -111;
inline constexpr int kResultStoreToRamWithTriggerSource = -112;
inline constexpr int kResultStoreToRamWithTriggerSourceType = -113;
inline constexpr int kResultStoreToRamWithSecondScan = -114;
inline constexpr int kResultStoreToRamNotInFirmware = -115;

// SaturationDetection values.
inline constexpr std::uint8_t kSaturationOff = 0;
inline constexpr std::uint8_t kSaturationFlag = 1;
inline constexpr std::uint8_t kSaturationCorrect = 2;  // flag, and correct with a second scan

inline constexpr std::uint8_t kTriggerModeHardware = 1;
inline constexpr std::uint8_t kTriggerSourceRefusedWithStore = 1;
inline constexpr std::uint8_t kTriggerSourceTypeSums = 1;  // with the hardware trigger: 32-bit sums

// The largest product NrAverages x IntegrationTime (in ms) a set-up may ask.
inline constexpr double kMaxTotalIntegrationMs = 2147483648.0;

// The saturation value of a sample, and the one of hardware before revision 3.
inline constexpr std::uint32_t kSaturationValue = 65535;
inline constexpr std::uint32_t kSaturationValueEarlyHardware = 65532;
inline constexpr std::uint8_t kFirstFullRangeRevision = 3;

// What the values are divided by besides the averages: 4, or 1 with the
// 16-bit scaling of the analogue-to-digital converter turned on.
inline constexpr double kDivisorDefault = 4.0;
inline constexpr double kDivisorHighRes = 1.0;

// Whether a pixel range is one the buffers can be made for: StartPixel to
// StopPixel (inclusive) in order and StopPixel below the sensor's pixel
// count, which is at most kMaxPixels.
bool PixelRangeValid(std::uint16_t startPixel, std::uint16_t stopPixel,
                     std::uint16_t nrPixels) noexcept;

// The checks of a measurement set-up, in order; the first that fails gives
// the result, 0 when all pass.  `firmwareWord`: the device's firmware
// version word; `ready`: the device is in its ready state; `nrPixels`: the
// sensor's pixel count from the device's configuration.
//   null config -1; NrAverages x IntegrationTime (as a float) above
//   kMaxTotalIntegrationMs -12; -110 .. -115 for the combinations that
//   exclude each other; not ready -3; a pixel range that fails
//   PixelRangeValid -1.
int CheckMeasConfig(const MeasConfig* config, std::uint32_t firmwareWord, bool ready,
                    std::uint16_t nrPixels) noexcept;

// Whether the firmware stores scans in the device's memory: not for major
// number 0 with minor numbers 1 to 19.
bool FirmwareStoresScans(std::uint32_t firmwareWord) noexcept;

// 32-bit sums when NrAverages is above 1 or the hardware trigger takes its
// source type 1; 16-bit samples otherwise.
SampleWidth ChooseSampleWidth(const MeasConfig& config) noexcept;

// The integration time a sensor sends: type 9 subtracts its read-out time
// (2.167 ms) from integration times above 2.16999 ms and takes 0.01 ms
// otherwise; other types keep the caller's.
float DeviceIntegrationTime(std::uint8_t sensorType, float integrationTimeMs) noexcept;

// The integration time of the second scan of the saturation correction:
// 2.1 ms after a first scan of exactly 1.1 ms, else half the first, at
// least 1.1 ms.
float SecondScanIntegrationTime(float integrationTimeMs) noexcept;

// The same in whole microseconds as the device is sent it, bounded to the
// u32 range (a time outside it, or not a number, never converts wildly).
std::uint32_t SecondScanMicroseconds(float integrationTimeMs) noexcept;

// Entries of the defective-pixel list of a DeviceConfig.
inline constexpr std::size_t kDefectivePixelEntries = 30;

// What processing a scan takes from the device at the time of the scan: the
// saturation value of its hardware and the divisor of its converter
// setting (which a caller may change between a prepare and its scans).
struct ScanScaling {
  std::uint32_t saturationValue = kSaturationValue;
  double divisor = kDivisorDefault;
};

// The scaling of a device with hardware revision `hardwareRevision` and the
// 16-bit scaling on or off.
ScanScaling MakeScanScaling(std::uint8_t hardwareRevision, bool highResAdc) noexcept;

// What processing a scan takes from the device besides the measurement
// set-up.
struct ScanSetup {
  MeasConfig config{};  // the current measurement set-up
  std::uint8_t sensorType = 0;
  std::uint16_t nrPixels = 0;
  std::array<std::uint16_t, kDefectivePixelEntries> defectivePixels{};
  std::uint32_t saturationValue = kSaturationValue;
  double divisor = kDivisorDefault;
};

// The settings for `config` on a device with configuration `device`,
// hardware revision `hardwareRevision` and the 16-bit scaling on or off.
ScanSetup MakeScanSetup(const MeasConfig& config, const DeviceConfig& device,
                        std::uint8_t hardwareRevision, bool highResAdc) noexcept;

}  // namespace spectrometer::hx2040
