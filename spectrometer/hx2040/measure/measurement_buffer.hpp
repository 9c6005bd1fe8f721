// The measurement buffer of a device behind its one lock, with what goes in
// and out of it: collecting and processing a scan, the copy-outs for the
// callers, and making the buffer (and the wavelength table) when a device
// configuration applies.
//
// The buffer keeps the measurement set-up it was made for: a scan is
// processed with that set-up, never with one a later prepare brings before
// its buffer is there.
//
// The lock is held by scan processing, by every copy-out and by every
// replacement or deletion, so a reader never sees half a scan, the buffer
// never goes away under the thread that processes into it, and set-up and
// buffer are replaced together.  It is the innermost lock of a device:
// nothing else is taken while it is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "spectrometer/hx2040/engine/records.hpp"
#include "spectrometer/hx2040/measure/measurement_result.hpp"
#include "spectrometer/hx2040/measure/measurement_setup.hpp"
#include "spectrometer/link/message.hpp"

namespace spectrometer::hx2040 {

// The time label and values of one processed scan, taken together.
struct ScopeSnapshot {
  std::uint32_t timeLabel = 0;
  std::vector<double> values;  // the range's values
};

// What reading a scan out of the received messages gave: the reading of
// ReadScan, its samples gone to the buffer.
using CollectedScan = ScanReading;

// What handling a scan did with the buffer.
struct HandledScan {
  CollectedScan scan;
  MeasConfig config{};      // the set-up of the buffer the scan went to
  bool processed = false;   // the values are ready
  bool secondScan = false;  // the saturation correction asks for a second scan
};

// Reads one scan whose first message has `expectedId` into `buffer` (its
// width and sample count decide the size) as ReadScan reads it: the
// messages after the first continue its samples until it is complete, or
// until one cannot be its own.  A complete scan whose first
// message is shorter than the scan's header is a short scan; nothing is
// read beyond any message, and the samples always land from the first raw
// sample on, never beyond the raw area.  The buffer changes only when the
// scan is complete; on kScanOk the time label and averages are in it.
CollectedScan CollectScan(std::span<const link::Message* const> messages, std::uint8_t expectedId,
                          MeasurementResultBase& buffer, const ScanStart& start = {});

class MeasurementBuffer {
 public:
  // Exclusive use of the buffer (null when there is none) while it lives.
  class Access {
   public:
    MeasurementResultBase* get() const noexcept { return result_; }
    MeasurementResultBase* operator->() const noexcept { return result_; }
    MeasurementResultBase& operator*() const noexcept { return *result_; }
    explicit operator bool() const noexcept { return result_ != nullptr; }

   private:
    friend class MeasurementBuffer;
    Access(std::unique_lock<std::mutex> lock, MeasurementResultBase* result) noexcept
        : lock_(std::move(lock)), result_(result) {}
    std::unique_lock<std::mutex> lock_;
    MeasurementResultBase* result_;
  };

  MeasurementBuffer() = default;
  MeasurementBuffer(const MeasurementBuffer&) = delete;
  MeasurementBuffer& operator=(const MeasurementBuffer&) = delete;

  // Takes the lock, waiting without limit.
  Access Lock() const;

  // Replaces the buffer and its set-up with a buffer for `setup` (its
  // config on a sensor of its sensorType with its nrPixels pixels); the
  // data-ready flag is cleared.  0; kResultInvalidArgument (-1) when the
  // pixel range fails PixelRangeValid, kResultNoMemory (-19) when the buffer
  // cannot be had: no buffer then.
  int Create(const ScanSetup& setup) noexcept;

  // Deletes the buffer and clears the data-ready flag.
  void Delete() noexcept;

  bool HasBuffer() const noexcept;

  // The set-up of the buffer; none without a buffer.
  std::optional<ScanSetup> Setup() const noexcept;

  // A processed scan is available (outside store-to-RAM runs).
  bool DataReady() const noexcept { return dataReady_.load(); }
  void SetDataReady(bool ready) noexcept { dataReady_.store(ready); }

  // Under the lock: collects a scan (CollectScan) and, when complete,
  // processes it with the buffer's set-up and `scaling`; a processed scan
  // outside a store-to-RAM run sets the data-ready flag.  A scan still
  // awaiting pieces leaves the buffer as it was.  Without a buffer, or when
  // `expectedId` is the scan id of the other sample width (a run started
  // for another set-up), the scan is a short one (-8) awaiting nothing,
  // with every message used.
  HandledScan HandleScan(std::span<const link::Message* const> messages, std::uint8_t expectedId,
                         const ScanScaling& scaling, const ScanStart& start = {}) noexcept;

  // The second scan of the saturation correction will not come.
  void ClearSecondScan() noexcept;

  // The time label and values of the buffer, together, into `out`; false
  // (out untouched) without a buffer or when `out` cannot hold them.
  bool Snapshot(ScopeSnapshot& out) const noexcept;

  // Copies the time label and the range's values (Range() doubles); false
  // without a buffer.
  bool CopyValues(std::uint32_t* timeLabel, double* values) const noexcept;

 private:
  friend int GetSaturatedPixels(const MeasurementBuffer&, bool, std::uint8_t*) noexcept;
  friend int GetDarkPixelData(const MeasurementBuffer&, bool, double*) noexcept;

  mutable std::mutex lock_;
  std::unique_ptr<MeasurementResultBase> result_;
  ScanSetup setup_{};  // the set-up result_ was made for
  std::atomic<bool> dataReady_{false};
};

// The saturation flags of the range (Range() bytes) when a processed scan
// is available or the set-up stores scans (storeToRam); returns the
// data-ready flag (0 or 1).  Nothing is copied without a buffer or into a
// null `out`.
int GetSaturatedPixels(const MeasurementBuffer& buffer, bool storeToRam,
                       std::uint8_t* out) noexcept;

// The dark values of the extra pixels (Extra() doubles), on the same terms.
int GetDarkPixelData(const MeasurementBuffer& buffer, bool storeToRam, double* out) noexcept;

// What applying a device configuration makes once its checks passed: the
// wavelength table, the configuration's default measurement set-up as the
// current one, and a buffer for it (with the configuration's sensor and
// defective pixels) when its pixel range passes PixelRangeValid (else none:
// a measurement needs a valid set-up first).
// The old table and buffer are dropped first.  0, or kResultNoMemory (-19)
// with neither table nor buffer.
int BuildForDeviceConfig(const DeviceConfig& config, MeasConfig& current,
                         std::vector<double>& wavelengths, MeasurementBuffer& buffer) noexcept;

}  // namespace spectrometer::hx2040
