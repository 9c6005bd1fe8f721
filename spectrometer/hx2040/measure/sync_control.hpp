// What a device's measurement asks of the device manager about synchronised
// measurements (several devices started together): whether one runs, how
// many scans it has, the handle of a device by its serial number, and its
// preparation and start.  The manager implements it; until then every
// device measures on its own (NoSynchronisation).
#pragma once

#include <cstdint>

namespace spectrometer::hx2040 {

class SyncControl {
 public:
  virtual ~SyncControl() = default;
  // Whether the manager runs a synchronised measurement now.
  virtual bool IsSyncMode() = 0;
  // The scans of the synchronised measurement.
  virtual std::int32_t GetSyncCount() = 0;
  // The handle of the listed device with this serial number (1000: none).
  virtual std::int32_t GetHandleFromSerial(const char* serial) = 0;
  // Prepares the synchronised start of `count` scans of device `handle`
  // (count 0: the device leaves the synchronised measurement).
  virtual int PrepareSync(std::int32_t count, std::int32_t handle) = 0;
  // Starts the next synchronised scan once every device is ready for it.
  virtual int StartSyncMeasurement(std::int32_t handle) = 0;
};

// Never synchronised.
class NoSynchronisation final : public SyncControl {
 public:
  static constexpr std::int32_t kNoDevice = 1000;
  bool IsSyncMode() override { return false; }
  std::int32_t GetSyncCount() override { return 0; }
  std::int32_t GetHandleFromSerial(const char*) override { return kNoDevice; }
  int PrepareSync(std::int32_t, std::int32_t) override { return 0; }
  int StartSyncMeasurement(std::int32_t) override { return 0; }
};

}  // namespace spectrometer::hx2040
