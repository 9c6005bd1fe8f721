// The HX110 device manager: the transports chosen by Init, the list of known
// spectrometers with their handles (0 to 999) and the Device of every
// activated one.  The list is brought up to date only when Init or GetList
// runs; there is no thread.
//
// Ownership and locks:
// - An activated device lives in a LiveDevice, held in shared ownership by
//   its list entry and by every export that looked it up.  Removing the
//   entry (an update, Deactivate, Done) disconnects and terminates the
//   device at once; the object itself, and the port it uses, go with the
//   last reference, so an export running meanwhile finishes on a live object.
// - `lock_` (recursive) serialises Init, Done, UpdateDeviceList, GetList,
//   Activate, Deactivate, Register and CurrentDevice.  It is taken before a
//   Device's API lock, never after; device threads never take it.
// - Every change of the list publishes an immutable handle -> device
//   snapshot; FindDevice reads only that, so it never waits behind an
//   update's probes (seconds for a silent port).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "spectrometer/hx110/device.hpp"
#include "spectrometer/link/network.hpp"

namespace spectrometer::hx110 {

using Network = link::Network<link::Hx110Form>;

inline constexpr std::int32_t kNoDevice =
    1000;  // no device; the current handle when none is current
inline constexpr std::int32_t kHandleLimit = 1000;  // handles run 0 .. 999
inline constexpr int kNoneFound = -1000;  // Init and the update: no spectrometer identified

// Port argument of Init.
inline constexpr int kPortSerialAndUsb = -1;
inline constexpr int kPortUsbOnly = 0;

// Entry status.
namespace status {
inline constexpr std::uint8_t kGone = 0;
inline constexpr std::uint8_t kAvailable = 1;
inline constexpr std::uint8_t kActivated = 2;
inline constexpr std::uint8_t kInUseElsewhere = 3;
}  // namespace status

// Win32 errors of a probe's open that mean "held elsewhere" / "already open".
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorAlreadyExists = 183;

// One list entry as GetList writes it: the serial as a zero-terminated text
// of at most 9 characters in 10 bytes, then the status.
inline constexpr std::uint32_t kSerialFieldBytes = 10;
inline constexpr std::uint32_t kListEntryBytes = kSerialFieldBytes + 1;

// An activated device and the port it was connected on (the port goes last).
struct LiveDevice {
  std::shared_ptr<Port> port;
  std::unique_ptr<Device> device;
  ~LiveDevice();
};

// The transports for a port argument, in list order.
using NetworkFactory = std::function<std::vector<std::unique_ptr<Network>>(int port)>;

// The handle an entry discovered now gets: `counter` itself unless `held`
// reports it, else the next one that is free; the counter then moves past
// the handle given and wraps to 0 at 1000.
std::int32_t TakeHandle(std::int32_t& counter, const std::function<bool(std::int32_t)>& held);

class DeviceManager {
 public:
  // Without a factory: the library's transports (StandardNetworks).
  explicit DeviceManager(NetworkFactory networks = nullptr);
  ~DeviceManager();  // Done, then the transports
  DeviceManager(const DeviceManager&) = delete;
  DeviceManager& operator=(const DeviceManager&) = delete;

  // -1: serial then USB; 0: USB only; any other value: serial only.
  static std::vector<std::unique_ptr<Network>> StandardNetworks(int port);

  // Done, new transports for `port`, an update: the update's result when
  // the list is not empty, else -1000.
  int Init(int port);
  // HMQ_Init's work: Init with the identification switch as it stands;
  // a negative result switches to command 0x01 for the rest of the process
  // and runs Init once more.
  int InitWithRetry(int port);
  // Every entry (and so every device) destroyed; the transports stay.
  void Done();
  // Done and the transports destroyed (the library's unload).
  void Shutdown();
  // Probes every port of every transport; the port number of the last
  // spectrometer identified, or -1000.
  int UpdateDeviceList();
  // The update, then the entries (11 bytes each) when `size` holds them:
  // their count; else 0 with *required = count x 11.
  int GetList(std::uint32_t size, std::uint32_t* required, std::uint8_t* entries);
  // The entry's handle, or 1000.
  std::int32_t Activate(const char* serial);
  // 1 when the handle is listed (its device ended, status 1), else 0.
  int Deactivate(std::int32_t handle);
  bool Register(link::WindowHandle window);
  // The current handle; when none is current the first entry's device is
  // connected and becomes current (1000 when that fails or nothing is listed).
  std::int32_t CurrentDevice();
  // The device of a listed handle, held for the caller; null when the
  // handle is not listed or has no device.  Reads the snapshot only.
  std::shared_ptr<Device> FindDevice(std::int32_t handle) const;

  bool IdentificationSwitch() const;

 private:
  struct Entry {
    std::shared_ptr<Port> port;
    char serial[kSerialFieldBytes + 1] = {};
    std::uint8_t status = status::kGone;
    std::uint8_t previousStatus = status::kGone;
    std::int32_t handle = 0;
    std::shared_ptr<LiveDevice> live;
  };
  struct SnapshotEntry {
    std::int32_t handle;
    std::shared_ptr<LiveDevice> live;
  };
  using Snapshot = std::vector<SnapshotEntry>;

  void ProbePort(Network& network, unsigned index, int& result);  // under lock_
  std::shared_ptr<LiveDevice> Connected(
      const std::shared_ptr<Port>& port);  // null when Connect failed
  static void EndLive(std::shared_ptr<LiveDevice>& live) noexcept;
  Entry* FindEntry(std::int32_t handle);  // under lock_
  void ClearEntries();                    // under lock_
  void Publish();                         // under lock_

  const NetworkFactory networkFactory_;

  mutable std::recursive_mutex lock_;
  bool activated_ = false;
  std::int32_t currentHandle_ = kNoDevice;
  std::vector<Entry> entries_;
  std::int32_t nextHandle_ = 0;
  int port_ = kPortSerialAndUsb;
  std::vector<std::unique_ptr<Network>> networks_;
  bool identifyOld_ = false;

  mutable std::mutex snapshotLock_;
  std::shared_ptr<const Snapshot> snapshot_ = std::make_shared<Snapshot>();
};

}  // namespace spectrometer::hx110
