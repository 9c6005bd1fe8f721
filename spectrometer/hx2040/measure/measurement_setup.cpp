/*
 * Checks a measurement set-up against the device's state and derives what scans need from it.
 * CheckMeasConfig runs its checks in a fixed order, using FirmwareStoresScans and PixelRangeValid.
 * The integration-time helpers adjust what the device is sent, both for sensor type 9 and for the
 * second scan. MakeScanSetup gathers the set-up, the device's sensor type, pixel count and
 * defective pixels, and MakeScanScaling's result into one ScanSetup.
 */
#include "spectrometer/hx2040/measure/measurement_setup.hpp"

#include <cstring>
#include <limits>

#include "spectrometer/hx2040/engine/engine_results.hpp"

namespace spectrometer::hx2040 {

namespace {

constexpr std::uint8_t kSensorWithReadoutTime = 9;
constexpr float kReadoutTimeThresholdMs = 2.16999f;
constexpr float kReadoutTimeMs = 2.167f;
constexpr float kShortestIntegrationMs = 0.01f;

// The shortest second scan, and the one that follows a first scan of exactly
// that length.
constexpr float kShortestSecondScanMs = 1.1f;
constexpr float kSecondScanAfterShortestMs = 2.1f;
constexpr float kSecondScanFraction = 0.5f;
constexpr float kMicrosecondsPerMs = 1000.0f;

constexpr unsigned kMajorShift = 24;
constexpr unsigned kMinorShift = 16;
constexpr std::uint32_t kVersionByte = 0xFF;
constexpr std::uint32_t kFirstStoringMinor = 20;

}  // namespace

bool PixelRangeValid(std::uint16_t startPixel, std::uint16_t stopPixel,
                     std::uint16_t nrPixels) noexcept {
  return nrPixels <= kMaxPixels && startPixel <= stopPixel && stopPixel < nrPixels;
}

bool FirmwareStoresScans(std::uint32_t firmwareWord) noexcept {
  const std::uint32_t major = (firmwareWord >> kMajorShift) & kVersionByte;
  const std::uint32_t minor = (firmwareWord >> kMinorShift) & kVersionByte;
  // Only major 0 with minor 1 to 19 is refused. Word 0x00130000 (minor 19) gives false, 0x00140000
  // (minor 20) gives true, and minor 0 counts as storing.
  return !(major == 0 && minor >= 1 && minor < kFirstStoringMinor);
}

int CheckMeasConfig(const MeasConfig* config, std::uint32_t firmwareWord, bool ready,
                    std::uint16_t nrPixels) noexcept {
  if (config == nullptr) return kResultInvalidArgument;
  const MeasConfig c = *config;
  // The product is taken in float and widened to double for the comparison. For example, 1000
  // averages of 3000000 ms give 3e9, which is above the limit, so the result is -12.
  const float total = static_cast<float>(c.NrAverages) * c.IntegrationTime;
  if (total > kMaxTotalIntegrationMs) return kResultMeasTimeTooLong;
  const bool averaging = c.NrAverages > 1;
  const bool storing = c.StoreToRam != 0;
  // The combination checks come before the ready check, so a set-up that can never run is reported
  // as such even on a device that is not ready. The pixel range is checked last.
  if (c.SaturationDetection == kSaturationCorrect && averaging)
    return kResultSecondScanWithAverages;
  if (storing && averaging) return kResultStoreToRamWithAverages;
  if (storing && c.TriggerSource == kTriggerSourceRefusedWithStore)
    return kResultStoreToRamWithTriggerSource;
  if (storing && c.TriggerSourceType == kTriggerSourceTypeSums)
    return kResultStoreToRamWithTriggerSourceType;
  if (c.SaturationDetection == kSaturationCorrect && storing)
    return kResultStoreToRamWithSecondScan;
  if (storing && !FirmwareStoresScans(firmwareWord)) return kResultStoreToRamNotInFirmware;
  if (!ready) return kResultWrongState;
  if (!PixelRangeValid(c.StartPixel, c.StopPixel, nrPixels)) return kResultInvalidArgument;
  return 0;
}

SampleWidth ChooseSampleWidth(const MeasConfig& config) noexcept {
  // A single scan can still get 32-bit sums: NrAverages 1 with TriggerMode 1 and TriggerSourceType
  // 1 gives k32Bit.
  const bool sums = config.NrAverages > 1 || (config.TriggerMode == kTriggerModeHardware &&
                                              config.TriggerSourceType == kTriggerSourceTypeSums);
  return sums ? SampleWidth::k32Bit : SampleWidth::k16Bit;
}

float DeviceIntegrationTime(std::uint8_t sensorType, float integrationTimeMs) noexcept {
  if (sensorType != kSensorWithReadoutTime) return integrationTimeMs;
  // For type 9, 5.0 ms is sent as 2.833 ms, and 2.0 ms is sent as 0.01 ms.
  return integrationTimeMs > kReadoutTimeThresholdMs ? integrationTimeMs - kReadoutTimeMs
                                                     : kShortestIntegrationMs;
}

float SecondScanIntegrationTime(float integrationTimeMs) noexcept {
  // This is an exact float comparison. Halving 1.1 would clamp back to 1.1, the first scan's own
  // length, so that case takes 2.1 ms instead. Other examples: 10 ms gives 5 ms, and 2 ms gives
  // 1.1 ms.
  if (integrationTimeMs == kShortestSecondScanMs) return kSecondScanAfterShortestMs;
  const float half = integrationTimeMs * kSecondScanFraction;
  return half > kShortestSecondScanMs ? half : kShortestSecondScanMs;
}

std::uint32_t SecondScanMicroseconds(float integrationTimeMs) noexcept {
  // In float, as the time is kept: 2.1 ms gives 2100 us, not 2099.
  const float us = SecondScanIntegrationTime(integrationTimeMs) * kMicrosecondsPerMs;
  constexpr float kBeyond = 4294967296.0f;  // 2^32, the first value a u32 cannot hold
  // Converting an out-of-range float to an integer is undefined, so it is never done here. Zero,
  // negative and NaN times give 0, times of 2^32 us or more give the maximum, and only values in
  // between are cast, truncating (10 ms gives 5000).
  if (!(us > 0.0f)) return 0;               // also not a number
  if (us >= kBeyond) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(us);
}

ScanSetup MakeScanSetup(const MeasConfig& config, const DeviceConfig& device,
                        std::uint8_t hardwareRevision, bool highResAdc) noexcept {
  ScanSetup setup;
  setup.config = config;
  setup.sensorType = device.SensorType;
  setup.nrPixels = device.NrPixels;
  // The memcpy copies the whole list, so the assertion stops the build unless both arrays have the
  // same size.
  static_assert(sizeof(device.DefectivePixels) == sizeof(setup.defectivePixels));
  std::memcpy(setup.defectivePixels.data(), device.DefectivePixels, sizeof(setup.defectivePixels));
  const ScanScaling scaling = MakeScanScaling(hardwareRevision, highResAdc);
  setup.saturationValue = scaling.saturationValue;
  setup.divisor = scaling.divisor;
  return setup;
}

ScanScaling MakeScanScaling(std::uint8_t hardwareRevision, bool highResAdc) noexcept {
  ScanScaling scaling;
  // Revision 2 gives 65532 and revision 3 or later gives 65535. The divisor is 1 with highResAdc
  // and 4 without.
  scaling.saturationValue =
      hardwareRevision < kFirstFullRangeRevision ? kSaturationValueEarlyHardware : kSaturationValue;
  scaling.divisor = highResAdc ? kDivisorHighRes : kDivisorDefault;
  return scaling;
}

}  // namespace spectrometer::hx2040
