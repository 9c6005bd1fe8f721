// The measurement data of one HX110 device: the raw channel blocks the
// answers are copied into, the work buffer of the current pass, the dark
// levels of the dynamic dark correction, and the owned arrays (sums, output
// values, saturation flags, first-pass counts and values, stored-scan
// headers) with the processing that turns a complete pass into values and
// the readers that hand them out.
//
// One data lock guards everything here: a pass is processed under it as a
// whole, and the readers, the re-allocations and the frees take it too, so a
// reader sees the values before a pass or after it, never a mix, and no
// array is freed or resized while it is read or filled.
//
// Layout: channel c's value i sits at index c x pixels + i, i = 0 being the
// first delivered value (for ILX detectors the first of the 14 leading dark
// values).  Stored scans use one slice per scan instead: scan k at index
// k x m + i, m being channel 0's value count when the scans were stored.
//
// The arrays are sized and zeroed by Allocate (on connect, on a record
// write, on a store-to-RAM grant); a pass allocates nothing.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "spectrometer/hx110/device_record.hpp"
#include "spectrometer/hx110/measurement_plan.hpp"
#include "spectrometer/hx110/protocol.hpp"

namespace spectrometer::hx110 {

// A raw channel block: the answer from its channel byte on (channel byte,
// two u16 header words, then the values).
inline constexpr std::size_t kBlockHeaderBytes = 1 + 2 * 2;
inline constexpr std::size_t kBlockValuesOffset = kBlockHeaderBytes;
inline constexpr std::size_t kCountBlockSize =
    kBlockHeaderBytes + kMaxPixels * kCountBytes;                                         // 4101
inline constexpr std::size_t kSumBlockSize = kBlockHeaderBytes + kMaxPixels * kSumBytes;  // 8197
// A stored-scan header: u8 channel byte, u16 first header word, u16 start
// and u16 stop pixel of channel 0, u16 second header word (the label).
inline constexpr std::size_t kStoredHeaderSize = 9;
// Counts are four detector readings.
inline constexpr double kCountsPerReading = 4.0;
// The header words a normal block holds before its first answer.
inline constexpr std::uint16_t kInitialFirstHeaderWord = 1;
inline constexpr std::uint16_t kInitialSecondHeaderWord = 0;

// The dynamic dark correction reads the leading dark values: seven at even
// and seven at odd positions; each parity drops its minimum and maximum and
// averages the remaining five.
inline constexpr std::size_t kDarkValues = 14;
inline constexpr std::int64_t kDarkValuesKept = 5;

enum class BlockKind { kNormal, kStored, kAveraged };

// What a pass is processed with (the measurement's settings).
struct PassSettings {
  std::uint32_t integrationMs = 0;  // the measurement's own (not the re-measure pass's)
  std::uint32_t passes = 1;         // passes of the measurement
  std::uint32_t averages = 1;       // device-averaged: scans the device summed
  bool dynamicDark = false;
  float darkFactor = 0.0f;  // weight of the new dark level
  std::uint8_t saturationMode = saturation::kOff;
};

// The progress of the measurement, carried by the device from pass to pass.
struct PassProgress {
  std::uint32_t passesDone = 0;
  bool remeasure = false;  // the next pass re-measures saturated pixels
};

template <typename T>
struct DarkLevels {
  T even = 0;
  T odd = 0;
};

class MeasurementData {
 public:
  MeasurementData() noexcept;
  MeasurementData(const MeasurementData&) = delete;
  MeasurementData& operator=(const MeasurementData&) = delete;

  // Sizes every owned array for the geometry, zeroed: sums and values hold
  // the larger of pixels x channels and storedScans x pixels entries, the
  // stored-scan headers storedScans records, the rest pixels x channels.
  // Clears the data-ready flag and sets each normal block's header words to
  // 1 and 0.  False when the memory cannot be had: then nothing changed.
  bool Allocate(std::uint8_t detectorType, std::uint32_t pixels, std::uint32_t channels,
                std::uint32_t storedScans = 0) noexcept;
  // Frees the owned arrays and clears the data-ready flag.
  void Free() noexcept;
  bool Allocated() const;

  // A channel's pixel selection (start, stop); start > stop selects nothing.
  void SetSelection(std::uint8_t channel, std::uint32_t start, std::uint32_t stop);
  std::pair<std::uint32_t, std::uint32_t> Selection(std::uint8_t channel) const;
  // What the channel delivers with its current selection (the values rule).
  ChannelValues Values(std::uint8_t channel) const;
  // Whether some channel of the geometry has real pixels.
  bool AnyRealPixels() const;
  // A channel's smoothing half-width (0: none).
  void SetHalfWidth(std::uint8_t channel, std::uint16_t halfWidth);

  // Copies `bytes` into the block at `offset`, never past the block's end;
  // the bytes copied.
  std::size_t CopyIntoBlock(BlockKind kind, std::uint8_t channel, std::size_t offset,
                            std::span<const std::uint8_t> bytes);

  // Runs fill(block) under the data lock with the channel's whole block (an
  // empty span for a channel beyond 8), for an answer reader that copies
  // into it without passing its end; fill's result.
  template <typename Fill>
  auto FillBlock(BlockKind kind, std::uint8_t channel, Fill&& fill) {
    std::lock_guard lock(lock_);
    return fill(BlockSpan(kind, channel));
  }

  // Processing of a complete pass; true when it was the measurement's last
  // (the data-ready flag is then set).  Each clears nothing but what the
  // measurement's rules say and leaves the current channel to the caller.
  bool ProcessNormalScan(const PassSettings& settings, PassProgress& progress);
  bool ProcessAveragedScan(const PassSettings& settings, PassProgress& progress);
  bool ProcessStoredScan(const PassSettings& settings, PassProgress& progress);

  // The data-ready flag: set by the last pass (or the end of a pause of a
  // measurement without data), cleared by Allocate, Free and ClearReady.
  void MarkReady();
  void ClearReady();
  bool DataReady() const noexcept { return dataReady_.load(); }

  // The doubles GetScopeData writes for a channel (and GetMultiScopeData
  // for channel 0): the selected pixel count, 0 for an empty selection.
  std::size_t OutputLength(std::uint8_t channel) const;
  // The channel's values from its first selected pixel on, the pixels cut
  // at the detector's end as zeros; false (nothing written) while no data is
  // ready or for a channel outside the geometry.  Writes at most out.size().
  bool GetScopeData(std::uint8_t channel, std::span<double> out) const;
  bool GetSaturatedPixels(std::uint8_t channel, std::span<std::int32_t> out) const;
  // Stored scan `scan` of channel 0 and its label (the second header word,
  // written when the scan has selected pixels within the detector); false
  // also for a scan that was not stored.
  bool GetMultiScopeData(std::uint32_t scan, std::uint32_t* label, std::span<double> out) const;

  // The dark levels a channel carries to its next pass.
  DarkLevels<std::uint16_t> CountDarkLevels(std::uint8_t channel) const;
  DarkLevels<std::int32_t> SumDarkLevels(std::uint8_t channel) const;

 private:
  struct Arrays {
    std::vector<std::int32_t> sums;
    std::vector<double> values;
    std::vector<std::int32_t> saturated;
    std::vector<std::uint16_t> firstPassCounts;
    std::vector<std::int32_t> firstPassValues;
    std::vector<std::uint8_t> storedHeaders;
  };

  std::span<std::uint8_t> BlockSpan(BlockKind kind, std::uint8_t channel) noexcept;  // unlocked
  std::uint32_t ValueCount(std::uint8_t channel) const;                              // unlocked
  std::uint32_t Lead() const noexcept;
  std::uint16_t Count(BlockKind kind, std::uint8_t channel, std::size_t i) const noexcept;
  std::int32_t Sum(std::uint8_t channel, std::size_t i) const noexcept;
  void CountWorkValues(BlockKind kind, const PassSettings& settings);
  void Merge(const PassSettings& settings);
  void Smooth(double* values, std::uint32_t n, std::uint16_t halfWidth);
  void Complete(const PassSettings& settings, PassProgress& progress, bool& done);
  template <typename T, typename Fill>
  bool ReadChannel(std::uint8_t channel, std::span<T> out, Fill fill) const;

  mutable std::mutex lock_;
  std::atomic<bool> dataReady_{false};

  std::uint8_t detectorType_ = 0;
  std::uint32_t pixels_ = 0;
  std::uint32_t channels_ = 0;
  std::uint32_t storedCapacity_ = 0;
  std::uint32_t storedStride_ = 0;  // m of the stored scans
  Arrays arrays_;
  bool allocated_ = false;

  std::array<std::pair<std::uint32_t, std::uint32_t>, kMaxChannels> selection_{};
  std::array<std::uint16_t, kMaxChannels> halfWidths_{};
  std::array<DarkLevels<std::uint16_t>, kMaxChannels> countDark_{};
  std::array<DarkLevels<std::int32_t>, kMaxChannels> sumDark_{};

  std::array<std::array<std::uint8_t, kCountBlockSize>, kMaxChannels> normalBlocks_{};
  std::array<std::array<std::uint8_t, kCountBlockSize>, kMaxChannels> storedBlocks_{};
  std::array<std::array<std::uint8_t, kSumBlockSize>, kMaxChannels> averagedBlocks_{};
  std::array<std::int32_t, kMaxChannels * kMaxPixels> work_{};
  // Temporaries of one pass: merged values of a channel, a smoothed run.
  std::array<std::int32_t, kMaxPixels> merged_{};
  std::array<double, kMaxPixels> smoothed_{};
};

}  // namespace spectrometer::hx110
