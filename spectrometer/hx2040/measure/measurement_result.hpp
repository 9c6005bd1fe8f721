// The buffer of one measurement set-up: the raw samples of the latest scan
// and what the processing makes of them (dark correction, saturation flags
// with the second-scan correction, interpolated defective pixels, scaled and
// smoothed values, dark values).
//
// A scan holds `total` samples: the sensor's extra pixels first (`extra` of
// them, some of which see no light and give the dark level), then the
// `range` pixels StartPixel .. StopPixel.  Pixel p of the range is sample
// extra + (p - StartPixel).  MeasurementResult<unsigned short> keeps 16-bit
// samples, MeasurementResult<unsigned int> 32-bit sums of several scans;
// the working samples are signed and wider than the samples (32 bits for
// 16-bit samples, 64 for 32-bit sums), so a dark-corrected value never
// wraps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "spectrometer/hx2040/engine/unsolicited.hpp"
#include "spectrometer/hx2040/measure/measurement_setup.hpp"

namespace spectrometer::hx2040 {

class MeasurementResultBase {
 public:
  // total: samples of a scan; range: those of the selected pixels
  // (range <= total).  The arrays are allocated here; a failed allocation
  // throws std::bad_alloc with nothing left allocated.
  MeasurementResultBase(std::uint16_t total, std::uint16_t range);
  virtual ~MeasurementResultBase() = default;
  MeasurementResultBase(const MeasurementResultBase&) = delete;
  MeasurementResultBase& operator=(const MeasurementResultBase&) = delete;

  virtual SampleWidth Width() const noexcept = 0;

  // Takes a scan's samples (host order, extra pixels first) into the raw
  // samples, always from the first one on and never more than `total`;
  // true when exactly `total` were given.  A 16-bit buffer keeps the low 16
  // bits of each.
  virtual bool LoadSamples(std::span<const std::uint32_t> samples) noexcept = 0;

  void SetTimeLabel(std::uint32_t timeLabel) noexcept { timeLabel_ = timeLabel; }
  std::uint32_t TimeLabel() const noexcept { return timeLabel_; }
  // The averages the scan's header reports (1 for 16-bit samples).
  void SetAveragesTaken(std::uint16_t averages) noexcept { averagesTaken_ = averages; }
  std::uint16_t AveragesTaken() const noexcept { return averagesTaken_; }

  // Raw samples into working samples, the range less the dynamic dark level
  // of the sensor type's dark pixels (even and odd samples separately,
  // blended with the previous levels by forgetPercentage) when enabled.
  virtual void DarkCorrection(bool enable, std::uint8_t sensorType,
                              std::uint8_t forgetPercentage) noexcept = 0;

  // Saturation flags by `mode` (kSaturationOff, kSaturationFlag,
  // kSaturationCorrect); true when a second scan is needed.  The level is
  // saturationValue x averages (averages 0 counts as 1).
  virtual bool SaturationDetection(std::uint8_t mode, std::uint32_t averages,
                                   float integrationTimeMs, std::uint32_t saturationValue,
                                   std::uint16_t startPixel,
                                   std::span<const std::uint16_t> defectivePixels) noexcept = 0;

  // Working samples of the listed defective pixels from their neighbours.
  virtual void InterpolateDefectivePixels(
      std::uint16_t startPixel, std::uint16_t nrPixels,
      std::span<const std::uint16_t> defectivePixels) noexcept = 0;

  // Values and dark values: working samples / (divisor x averages taken),
  // averages taken 0 counting as 1.
  virtual void Scale(double divisor) noexcept = 0;

  // Boxcar smoothing of the values with half width smoothPix; nothing when
  // the range is 4 or less, smoothPix is 0 or not below range / 2 - 2.  The
  // first and last smoothPix values stay as they are.
  void Smooth(std::uint16_t smoothPix) noexcept;

  // Whether the next scan is the second scan of the saturation correction;
  // cleared when that scan cannot be had, so an ordinary scan is never
  // merged with a stale saturated one.
  virtual bool SecondScanPending() const noexcept = 0;
  virtual void ClearSecondScan() noexcept = 0;

  std::uint16_t Total() const noexcept { return total_; }
  std::uint16_t Range() const noexcept { return range_; }
  std::uint16_t Extra() const noexcept { return static_cast<std::uint16_t>(total_ - range_); }

  // Per sample (total): 0, or raised for a saturated sample or one of a
  // suspect stretch.
  std::span<const std::uint8_t> SaturationFlags() const noexcept { return saturationFlags_; }
  // The flags of the range's samples.
  std::span<const std::uint8_t> RangeSaturationFlags() const noexcept {
    return std::span<const std::uint8_t>(saturationFlags_).subspan(Extra());
  }
  // The range's values (range of them) and the extra pixels' dark values.
  std::span<const double> Values() const noexcept { return values_; }
  std::span<const double> DarkValues() const noexcept { return darkValues_; }

 protected:
  std::vector<std::uint8_t> saturationFlags_;  // total
  std::vector<double> temporary_;              // range, for the smoothing
  std::vector<double> values_;                 // range
  std::vector<double> darkValues_;             // extra
  const std::uint16_t total_;
  const std::uint16_t range_;
  std::uint32_t timeLabel_ = 0;
  std::uint16_t averagesTaken_ = 1;
};

template <class T>
class MeasurementResult final : public MeasurementResultBase {
  static_assert(std::is_same_v<T, unsigned short> || std::is_same_v<T, unsigned int>);

 public:
  MeasurementResult(std::uint16_t total, std::uint16_t range);

  SampleWidth Width() const noexcept override {
    return sizeof(T) == sizeof(std::uint32_t) ? SampleWidth::k32Bit : SampleWidth::k16Bit;
  }
  bool LoadSamples(std::span<const std::uint32_t> samples) noexcept override;
  void DarkCorrection(bool enable, std::uint8_t sensorType,
                      std::uint8_t forgetPercentage) noexcept override;
  bool SaturationDetection(std::uint8_t mode, std::uint32_t averages, float integrationTimeMs,
                           std::uint32_t saturationValue, std::uint16_t startPixel,
                           std::span<const std::uint16_t> defectivePixels) noexcept override;
  void InterpolateDefectivePixels(std::uint16_t startPixel, std::uint16_t nrPixels,
                                  std::span<const std::uint16_t> defectivePixels) noexcept override;
  void Scale(double divisor) noexcept override;
  bool SecondScanPending() const noexcept override { return secondScan_; }
  void ClearSecondScan() noexcept override { secondScan_ = false; }

 private:
  using Working =
      std::conditional_t<sizeof(T) == sizeof(std::uint16_t), std::int32_t, std::int64_t>;
  void Merge(std::uint64_t level, float integrationTimeMs) noexcept;

  std::vector<T> raw_;            // total
  std::vector<Working> working_;  // total
  std::vector<T> savedRaw_;       // total: the saturated first scan
  std::vector<Working> savedWorking_;
  bool secondScan_ = false;
  T previousEven_ = 0;
  T previousOdd_ = 0;
};

extern template class MeasurementResult<unsigned short>;
extern template class MeasurementResult<unsigned int>;

// A buffer of `width` for a scan of `total` samples of which `range` are
// the selected pixels; throws std::bad_alloc when it cannot be had.
std::unique_ptr<MeasurementResultBase> MakeMeasurementResult(SampleWidth width, std::uint16_t total,
                                                             std::uint16_t range);

// Runs the processing of a loaded scan: dark correction, saturation
// detection and, unless that asks for the second scan of the saturation
// correction (result false, nothing else done), defective-pixel
// interpolation, scaling and smoothing (result true: the values are ready).
bool ProcessScan(MeasurementResultBase& result, const ScanSetup& setup) noexcept;

}  // namespace spectrometer::hx2040
