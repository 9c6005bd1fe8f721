// What the measurement side of a device supplies to its engine: the
// handling of scans and of the end of a store-to-RAM run as they arrive,
// the wavelength table and buffers built when a configuration applies, and
// the deferred actions run by the device's worker.  The engine owns one per
// device; without one it uses NoMeasurement, which keeps no buffers and
// drops scan data as unexpected data.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "spectrometer/link/message.hpp"

namespace spectrometer::hx2040 {

class Device;

// The unsolicited messages taken from the port, in arrival order.
using MessageList = std::vector<std::unique_ptr<link::RecMessageBuf>>;

// What a deferred action does (the worker's mode byte).
enum class DeferredMode : std::uint8_t {
  kSecondScan = 0,  // the second scan of the saturation correction; value: integration time
  kRestartAfterFailure = 1,  // restart a run after a failed scan; value: scans, read as int16
};

class ScanSink {
 public:
  virtual ~ScanSink() = default;

  // Unsolicited data while a scan (kind UNSOL_MEAS or UNSOL_MEAS_AVG) or the
  // end of a store-to-RAM run (UNSOL_ST_RAM) is expected.  `messages` holds
  // what has arrived and not yet been used; the sink removes what it uses
  // and may keep the rest (messages of a scan split over several arrive
  // over several calls; Device::RecallUnsolicitedAt has the kept ones
  // handed to it again when no further message comes).  Runs on the device
  // thread with the unsolicited lock held; it acknowledges through
  // Device::SendAck and never takes the API lock.
  virtual void OnUnsolicited(Device& device, std::uint8_t kind, MessageList& messages) = 0;

  // The part of applying a configuration after its checks passed, under the
  // API lock: the wavelength table and the buffers of the configuration's
  // default measurement set-up.  0, or -19 when they cannot be had (the sink
  // then keeps none).
  virtual int BuildForConfig(Device& device) = 0;

  // Drops the table and the buffers (before a configuration is checked, and
  // when the device disconnects).
  virtual void DropBuffers(Device& device) noexcept = 0;

  // A deferred action, on the device's worker thread (never with the API
  // lock held on entry).
  virtual void RunDeferred(Device& device, DeferredMode mode, std::uint32_t value) = 0;

  // The device thread found the link lost (before the device disconnects);
  // any thread, never with a lock the sink waits for.
  virtual void OnLinkLost(Device&) noexcept {}
};

// The sink of a device without a measurement side.
class NoMeasurement final : public ScanSink {
 public:
  void OnUnsolicited(Device& device, std::uint8_t kind, MessageList& messages) override;
  int BuildForConfig(Device&) override { return 0; }
  void DropBuffers(Device&) noexcept override {}
  void RunDeferred(Device&, DeferredMode, std::uint32_t) override {}
};

}  // namespace spectrometer::hx2040
