// The HX2040 device manager: the transports, the list of known devices with
// their handles, the protocol object of every activated device, the look-ups
// behind the library's exports, the presence check on its own thread and the
// bookkeeping of synchronised measurement (sync_measurement.cpp).
//
// Ownership and locks:
// - An activated device lives in a LiveDevice held in shared ownership by
//   its list entry and by every operation that looked it up.  Erasing the
//   entry disconnects and terminates the device at once; the object itself
//   (and the ports it used) goes with its last reference, so an operation
//   running meanwhile finishes on a live object.
// - `lock_` (recursive) guards the list; rebuild, activation and the
//   presence check hold it while they take a device's API lock, never the
//   other way round.
// - Every change of the list publishes an immutable snapshot (handles,
//   serials, statuses, devices) under `snapshotLock_`, which is held only to
//   copy a pointer.  Code that may run under a device's API lock (the sync
//   callbacks, GetHandleFromSerial) reads only the snapshot.
// - The sync bookkeeping has its own small lock; the next cycle is started
//   on the manager's thread with no API lock held by the manager.  A list
//   entry's pending mark is its own object, shared with the snapshots that
//   list the entry: it leaves the bookkeeping with the entry, and a cycle's
//   end that read a snapshot just before an erase marks only an object that
//   no later snapshot lists.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sync.hpp"
#include "platform/thread.hpp"
#include "platform/timing.hpp"
#include "spectrometer/hx2040/engine/device.hpp"
#include "spectrometer/hx2040/engine/records.hpp"
#include "spectrometer/hx2040/measure/sync_control.hpp"
#include "spectrometer/link/network.hpp"

namespace spectrometer::hx2040 {

using Network = link::Network<link::Hx2040Form>;

namespace timing {
// The presence check's period.
inline constexpr platform::Timing kPresencePoll{"hx2040", "presencePoll", 1000};
// The pauses of GetNrOfDevices, Activate and HMQ_Done.
inline constexpr platform::Timing kManagerPause{"hx2040", "managerPause", 500};
}  // namespace timing

inline constexpr std::int32_t kNoDevice = 1000;  // no device; for a device export: the current one
inline constexpr std::int32_t kHandleLimit = 1000;  // handles run 1 .. 999
inline constexpr int kResultNoDeviceListed = -3;    // OpenTransports: the list is empty
inline constexpr int kResultUnknownHandle = -4;     // not listed, or listed and not activated
inline constexpr std::uint8_t kResetReasonUnread = 255;

// Port argument of OpenTransports.
inline constexpr int kPortUsbAndSerial = -1;
inline constexpr int kPortUsbOnly = 0;

// Win32 errors of an open that mean "held by another process".
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorAlreadyExists = 183;

// A device that was activated: its ports (every one it was connected on, so
// none goes before the device) and the device, destroyed first.
struct LiveDevice {
  std::vector<std::shared_ptr<Port>> ports;
  std::unique_ptr<Device> device;
  ~LiveDevice();
};

// The transports for a port argument, in enumeration order.
using NetworkFactory = std::function<std::vector<std::unique_ptr<Network>>(int port)>;
// A new Device with the given handle; the library gives it its measurement
// side, which reaches the manager's sync bookkeeping through `sync`.
using DeviceFactory =
    std::function<std::unique_ptr<Device>(std::int32_t handle, SyncControl& sync)>;
// Starts one scan of a device for a synchronised cycle.
using SyncStarter = std::function<void(Device& device)>;

// Handles run 1 .. 999 and wrap to 1, skipping those `held` reports.
std::int32_t NextHandle(std::int32_t& counter, const std::function<bool(std::int32_t)>& held);

class DeviceManager final : public SyncControl {
 public:
  DeviceManager(NetworkFactory networks, DeviceFactory devices, SyncStarter starter);
  ~DeviceManager() override;  // Terminate, joins the thread, then ClearDevices
  DeviceManager(const DeviceManager&) = delete;
  DeviceManager& operator=(const DeviceManager&) = delete;

  // The transports of the library: -1 USB and serial, 0 USB only (WinUSB
  // when the "Use WinUSB" setting selects it), a positive number that serial
  // port only, any other negative value every serial port.
  static std::vector<std::unique_ptr<Network>> StandardNetworks(int port);

  int OpenTransports(int port);
  void ClearDevices();
  void Terminate() noexcept;  // ends the thread and joins it
  // Terminate, ClearDevices and the transports dropped: what is left needs
  // nothing of the platform.  A second call (or the destructor after it)
  // finds nothing more to end.
  void Shutdown() noexcept;
  void UpdateDeviceList();
  int GetNrOfDevices();
  int GetDeviceIds(std::uint32_t listSize, std::uint32_t* requiredSize, DeviceIdentity* list);
  std::int32_t Activate(const char* serial);
  bool Deactivate(std::int32_t handle);
  // The device behind a handle (1000: the current device, activated first
  // when there is none); null when not listed or not activated.
  std::shared_ptr<Device> FindDevice(std::int32_t handle);
  std::int32_t CurrentDevice();
  // Reads the snapshot only: safe under a device's API lock.
  std::int32_t GetHandleFromSerial(const char* serial) override;
  bool Register(link::WindowHandle window);
  void CheckPresence();

  // Synchronised measurement (sync_measurement.cpp).
  // The callbacks may run under the calling device's API lock: they take
  // only the bookkeeping lock and read the snapshot.
  int SetSyncMode(std::int32_t handle, bool enable);
  bool IsSyncMode() override;
  std::int32_t GetSyncCount() override;
  // count is read as a signed 16-bit number (65535: without end).
  int PrepareSync(std::int32_t count, std::int32_t handle) override;
  int StartSyncMeasurement(std::int32_t handle) override;

 private:
  // Whether the entry's device was started in the current synchronised
  // cycle and its scan has not been read; under syncLock_.
  struct SyncPending {
    bool set = false;
  };
  struct Entry {
    std::shared_ptr<Port> port;
    DeviceIdentity identity{};  // serial, name; Status is the entry's status
    std::uint8_t previousStatus = 0;
    std::int32_t handle = 0;
    std::shared_ptr<LiveDevice> live;
    std::shared_ptr<SyncPending> syncPending = std::make_shared<SyncPending>();
    std::uint8_t resetReason = kResetReasonUnread;
  };
  struct SnapshotEntry {
    std::int32_t handle;
    std::string serial;
    std::uint8_t status;
    std::shared_ptr<LiveDevice> live;
    std::shared_ptr<SyncPending> syncPending;
  };
  using Snapshot = std::vector<SnapshotEntry>;

  void Execute();
  void HandlePort(Network& network, unsigned index);
  void EraseEntry(std::size_t index);  // under lock_
  void EndLive(std::shared_ptr<LiveDevice>& live) noexcept;
  Entry* FindEntry(std::int32_t handle);  // under lock_
  std::shared_ptr<LiveDevice> NewLive(std::int32_t handle, const std::shared_ptr<Port>& port);
  void Publish();  // under lock_
  std::shared_ptr<const Snapshot> CurrentSnapshot() const;
  void RunSyncCycle();  // the manager's thread

  const NetworkFactory networkFactory_;
  const DeviceFactory deviceFactory_;
  const SyncStarter starter_;

  mutable std::recursive_mutex lock_;
  std::uint8_t explicitActivation_ = 0;
  std::int32_t currentHandle_ = kNoDevice;
  std::vector<Entry> devices_;
  std::int32_t handleCounter_ = 0;
  int transportPort_ = -1;
  std::vector<std::unique_ptr<Network>> networks_;

  mutable std::mutex snapshotLock_;
  std::shared_ptr<const Snapshot> snapshot_ = std::make_shared<Snapshot>();

  // Sync bookkeeping, under syncLock_.
  mutable std::mutex syncLock_;
  std::uint8_t syncMode_ = 0;
  std::int16_t syncCount_ = 0;
  std::int32_t syncMaster_ = 0;
  std::uint8_t syncFirstStart_ = 0;
  bool cycleDue_ = false;

  std::atomic<bool> terminate_{false};
  std::mutex joinLock_;
  // Wakes the thread: to end, or to start a synchronised cycle at once.
  platform::Event closeEvent_{platform::EventReset::kAuto};
  platform::Thread thread_;  // last
};

}  // namespace spectrometer::hx2040
