// The device manager: transports, the list and its rebuild, handles,
// activation, look-ups and the presence check.
#include "spectrometer/hx2040/manager/device_manager.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/notice.hpp"
#include "spectrometer/hx2040/engine/responses.hpp"
#include "spectrometer/link/rs232_network.hpp"
#include "spectrometer/link/usb_network.hpp"
#include "spectrometer/link/usb_settings.hpp"

namespace spectrometer::hx2040 {

namespace {

using link::category::kError;
using link::category::kManager;
constexpr std::string_view kLibrary = link::Hx2040Form::kLibrary;

// The serial a caller passed: at most 9 characters before the end of the
// 10-byte field.
std::string SerialText(const char* serial) {
  // strnlen bounds the scan, so a caller buffer without a terminator is read no further than
  // kSerialLength + 1 bytes, and a longer serial is cut there.
  return std::string(serial, strnlen(serial, kSerialLength + 1));
}

// Bounded by the field's size, so a serial that fills all ten bytes without a terminator still
// gives a string of at most ten characters.
std::string EntrySerial(const DeviceIdentity& identity) {
  return std::string(identity.SerialNumber,
                     strnlen(identity.SerialNumber, sizeof identity.SerialNumber));
}

}  // namespace

// Resetting explicitly makes the device go first whatever order the members are declared in.
LiveDevice::~LiveDevice() {
  device.reset();  // closes its port and joins its threads while the ports still exist
}

// Example: with counter one below kHandleLimit, the increment reaches kHandleLimit and wraps to 1;
// if 1 is held, the next try gives 2.
std::int32_t NextHandle(std::int32_t& counter, const std::function<bool(std::int32_t)>& held) {
  // At most 999 handles can be held, so one full round finds a free one
  // unless every handle is taken; then the counter's next value is reused.
  for (int tries = 0; tries < kHandleLimit; ++tries) {
    ++counter;
    if (counter >= kHandleLimit) counter = 1;
    if (!held(counter)) return counter;
  }
  return counter;
}

// A null factory is replaced by the standard one. A device made by the default factory ignores the
// SyncControl it is given.
DeviceManager::DeviceManager(NetworkFactory networks, DeviceFactory devices, SyncStarter starter)
    : networkFactory_(networks ? std::move(networks)
                               : NetworkFactory(&DeviceManager::StandardNetworks)),
      deviceFactory_(devices ? std::move(devices)
                             : DeviceFactory([](std::int32_t handle, SyncControl&) {
                                 return std::make_unique<Device>(handle);
                               })),
      starter_(std::move(starter)) {
  // The thread starts in the body, after every member is initialised, because Execute reads them
  // at once.
  thread_.Start({"hx2040 manager"}, [this] { Execute(); });
}

DeviceManager::~DeviceManager() { Shutdown(); }

// Terminate comes first so the manager thread, which runs CheckPresence and RunSyncCycle over
// devices_, has stopped before the list is cleared. Errors are swallowed because this runs from
// the destructor.
void DeviceManager::Shutdown() noexcept {
  Terminate();
  try {
    std::lock_guard guard(lock_);
    ClearDevices();
    networks_.clear();
  } catch (...) {
  }
}

// Any port value other than the two named ones gets the serial network alone.
std::vector<std::unique_ptr<Network>> DeviceManager::StandardNetworks(int port) {
  std::vector<std::unique_ptr<Network>> networks;
  if (port == kPortUsbAndSerial) {
    networks.push_back(std::make_unique<link::UsbNetwork<link::Hx2040Form>>());
    networks.push_back(std::make_unique<link::RS232Network<link::Hx2040Form>>());
  } else if (port == kPortUsbOnly) {
    // UseWinUsb picks the USB network variant only when USB alone is asked for.
    if (link::UseWinUsb()) {
      networks.push_back(std::make_unique<link::WinUsbNetwork>());
    } else {
      networks.push_back(std::make_unique<link::UsbNetwork<link::Hx2040Form>>());
    }
  } else {
    networks.push_back(std::make_unique<link::RS232Network<link::Hx2040Form>>());
  }
  return networks;
}

void DeviceManager::Terminate() noexcept {
  Log::DebugLog(kManager, "DeviceManager::Terminate");
  // The flag is set before the event, so Execute, once woken, sees it and leaves its loop instead
  // of running a sync cycle.
  terminate_.store(true);
  closeEvent_.Set();
  // joinLock_ lets only one caller at a time join the thread.
  std::lock_guard joining(joinLock_);  // HMQ_Done and the exit's end may meet here
  thread_.Join();
}

// Each round waits until the next presence check is due. A wake by the event runs a sync cycle and
// keeps the old deadline. Example: with 300 ms left and a wake after 100 ms, the next wait is
// about 200 ms.
void DeviceManager::Execute() {
  std::uint64_t nextCheck = platform::MonotonicMs() + timing::kPresencePoll.Ms();
  while (!terminate_.load()) {
    const std::uint64_t now = platform::MonotonicMs();
    // A deadline already past gives a zero wait, so the check runs at once.
    const auto wait = static_cast<std::uint32_t>(nextCheck > now ? nextCheck - now : 0);
    const bool woken = closeEvent_.Wait(wait);
    if (terminate_.load()) {
      Log::DebugLog(kManager, "DeviceManager::CLOSE EVENT");
      break;
    }
    try {
      if (woken) {
        RunSyncCycle();
        // Skipping the reset below keeps sync cycles from pushing the presence check back.
        continue;
      }
      CheckPresence();
    } catch (const std::exception& e) {
      platform::Notice(kLibrary, "Error",
                       std::string("Exception: device manager class") + e.what());
    } catch (...) {
      platform::Notice(kLibrary, "Error", "Exception: device manager class");
    }
    // Measured from the end of the check, so a slow check is not followed straight away by
    // another.
    nextCheck = platform::MonotonicMs() + timing::kPresencePoll.Ms();
  }
}

// Devices are cleared before the networks are replaced because a device's ports come from those
// networks. The result is the list's size, or kResultNoDeviceListed when it is empty.
int DeviceManager::OpenTransports(int port) {
  std::lock_guard guard(lock_);
  ClearDevices();
  transportPort_ = port;
  // The old networks are destroyed before the factory builds new ones, so both sets never exist at
  // once.
  networks_.clear();
  networks_ = networkFactory_(port);
  UpdateDeviceList();
  return devices_.empty() ? kResultNoDeviceListed : static_cast<int>(devices_.size());
}

// Callers such as OpenTransports already hold lock_ when this takes it again, so the code relies
// on lock_ being re-entrant. Erasing from the back keeps each index valid.
void DeviceManager::ClearDevices() {
  std::lock_guard guard(lock_);
  while (!devices_.empty()) EraseEntry(devices_.size() - 1);
  currentHandle_ = kNoDevice;
  Publish();
}

// Disconnect and Terminate run before the reference is dropped. A caller holding a pointer from
// FindDevice keeps the object alive, but with its device already stopped.
void DeviceManager::EndLive(std::shared_ptr<LiveDevice>& live) noexcept {
  if (!live) return;
  live->device->Disconnect();
  live->device->Terminate();
  live.reset();  // the last reference destroys it; a running operation keeps it until it returns
}

void DeviceManager::EraseEntry(std::size_t index) {
  EndLive(devices_[index].live);
  {
    // A snapshot read before the erase still lists the entry: its mark no
    // longer holds back a cycle of the devices that stay.
    std::lock_guard sync(syncLock_);
    devices_[index].syncPending->set = false;
  }
  devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(index));
}

DeviceManager::Entry* DeviceManager::FindEntry(std::int32_t handle) {
  for (Entry& e : devices_) {
    if (e.handle == handle) return &e;
  }
  return nullptr;
}

// The port goes into ports before the device is made, so it outlives the device. The device is
// returned unconnected, and the caller connects it and brings it up.
std::shared_ptr<LiveDevice> DeviceManager::NewLive(std::int32_t handle,
                                                   const std::shared_ptr<Port>& port) {
  auto live = std::make_shared<LiveDevice>();
  live->ports.push_back(port);
  live->device = deviceFactory_(handle, *this);
  if (!live->device) return nullptr;
  return live;
}

// The new list is built outside snapshotLock_ and only swapped in under it. Readers holding the
// previous shared_ptr keep a consistent list.
void DeviceManager::Publish() {
  auto next = std::make_shared<Snapshot>();
  next->reserve(devices_.size());
  for (const Entry& e : devices_) {
    next->push_back({e.handle, EntrySerial(e.identity), e.identity.Status, e.live, e.syncPending});
  }
  std::lock_guard guard(snapshotLock_);
  snapshot_ = std::move(next);
}

std::shared_ptr<const DeviceManager::Snapshot> DeviceManager::CurrentSnapshot() const {
  std::lock_guard guard(snapshotLock_);
  return snapshot_;
}

// Each entry is first marked not found, with its status saved. Every port is then probed, and
// entries still not found or in use elsewhere are dropped.
void DeviceManager::UpdateDeviceList() {
  std::lock_guard guard(lock_);
  try {
    Log::DebugLog(kManager, "DeviceManager::UpdateDeviceList");
    for (Entry& e : devices_) {
      e.previousStatus = e.identity.Status;
      e.identity.Status = kStatusNotFound;
    }
    for (auto& network : networks_) {
      const int count = network->Enumerate(transportPort_);
      for (int i = 0; i < count; ++i) {
        // The per-port try lets one failing port leave the others probed.
        try {
          HandlePort(*network, static_cast<unsigned>(i));
        } catch (const std::exception& e) {
          Log::DebugLog(kError, "Updatelist 2 %s", std::string_view(e.what()));
        } catch (...) {
          Log::DebugLog(kError, "Updatelist 3");
        }
      }
    }
    // Walking backwards keeps the indices still to visit valid across each erase.
    for (std::size_t i = devices_.size(); i-- > 0;) {
      const std::uint8_t status = devices_[i].identity.Status;
      if (status == kStatusNotFound || status == kStatusInUseElsewhere) {
        // The current handle is cleared only when the dropped entry had a live device.
        if (devices_[i].handle == currentHandle_ && devices_[i].live) currentHandle_ = kNoDevice;
        EraseEntry(i);
      }
    }
  } catch (const std::exception& e) {
    Log::DebugLog(kError, "Updatelist %s", std::string_view(e.what()));
  }
  Publish();
}

// An entry is matched to the port by port name. An activated entry with a live device is only
// checked; any other port is probed with a throwaway device.
void DeviceManager::HandlePort(Network& network, unsigned index) {
  std::shared_ptr<Port> port = network.CreateInterface(index);
  if (!port) {
    platform::Notice(kLibrary, "Info", "l_pTestDevice interface NULL");
    return;
  }
  const std::string name = port->GetPortName();
  auto found = std::find_if(devices_.begin(), devices_.end(), [&](const Entry& e) {
    return e.port && e.port->GetPortName() == name;
  });

  if (found != devices_.end() && found->previousStatus == kStatusActivated && found->live) {
    // An activated device: its port stays open; ask for its reset reason.
    Log::DebugLog(kManager, "DeviceManager::in use: %s", name);
    Device& device = *found->live->device;
    std::uint8_t reason = 0;
    // The reset-reason query doubles as the liveness check for the activated device.
    const int r = device.GetResetReason(&reason);
    if (r != kResultOk) {
      // The device went away and may be back at the same place: reconnect
      // it on the fresh port object and bring it up again.
      Log::DebugLog(kManager,
                    r == kResultCommunication ? "DeviceManager::gone: %s"
                    : r == kResultTimeout     ? "DeviceManager::gone2: %s"
                                              : "DeviceManager::gone3: %s",
                    name);
      device.Disconnect();
      // The old port stays in ports next to the new one, so any object the device kept from it
      // stays alive as long as the device.
      found->live->ports.push_back(port);
      found->port = port;
      if (device.Connect(port.get()) == kResultOk) device.BringUp();
    } else if (reason > 0) {
      // The first reading after activation is only stored. Later non-zero reasons are stored and
      // posted.
      if (found->resetReason == kResetReasonUnread) {
        found->resetReason = reason;
      } else {
        found->resetReason = reason;
        device.PostResetReason(reason);
      }
    }
    // The status is set back to activated even when reconnecting failed, so the erase pass keeps
    // the entry.
    found->identity.Status = kStatusActivated;
    return;
  }

  Log::DebugLog(kManager,
                found != devices_.end() ? "DeviceManager::found in list: %s"
                                        : "DeviceManager:: new device: %s",
                name);
  Entry local;
  {
    std::unique_ptr<Device> probe;
    try {
      // The probe uses handle kNoDevice and only tests whether the port connects.
      probe = std::make_unique<Device>(kNoDevice);
    } catch (const std::exception&) {
      platform::Notice(kLibrary, "Info", "l_pTestDevice NULL");
      return;
    }
    Device& test = *probe;
    const int r = static_cast<int>(test.Connect(port.get()));
    if (r == kResultOk) {
      Log::DebugLog(kManager, "DeviceManager:: connected: %s", name);
      local.identity.Status = kStatusAvailable;
      // Serial and name are read only for a new entry; a known entry keeps its identity.
      if (found == devices_.end()) {
        test.GetSerial(local.identity.SerialNumber);
        test.GetName(&local.identity);
      }
    } else if (r == kErrorAccessDenied || r == kErrorAlreadyExists) {
      local.identity.Status = kStatusInUseElsewhere;
      Log::DebugLog(kManager, "DeviceManager:: in use by other: %s", name);
    } else {
      local.identity.Status = kStatusNotFound;
      Log::DebugLog(kManager, "DeviceManager:: unknown: %s", name);
    }
    // The probe is stopped before the port moves into the entry.
    test.Disconnect();
    test.Terminate();
  }  // the test device is gone before its port changes hands

  if (found == devices_.end()) {
    local.handle =
        NextHandle(handleCounter_, [this](std::int32_t h) { return FindEntry(h) != nullptr; });
    // Unread, so the first reason read after activation is stored rather than posted.
    local.resetReason = kResetReasonUnread;
    local.port = std::move(port);
    try {
      devices_.push_back(std::move(local));
    } catch (const std::exception& e) {
      // The probe went well but the list cannot take the device: it is
      // left out of this rebuild, and the next one tries again.
      Log::DebugLog(kError, "Updatelist 4 %s", std::string_view(e.what()));
    }
    return;
  }
  switch (local.identity.Status) {
    case kStatusAvailable:
      found->identity.Status = kStatusAvailable;
      break;
    case kStatusInUseElsewhere:
      // An entry that was activated keeps that status when its port reports in use, so the erase
      // pass keeps it.
      found->identity.Status =
          found->previousStatus == kStatusActivated ? kStatusActivated : kStatusInUseElsewhere;
      break;
    default:
      found->identity.Status = kStatusNotFound;
      break;
  }
}

int DeviceManager::GetNrOfDevices() {
  // The pause comes before lock_ is taken, and the list is then rebuilt before counting.
  platform::SleepMs(timing::kManagerPause.Ms());
  std::lock_guard guard(lock_);
  UpdateDeviceList();
  return static_cast<int>(devices_.size());
}

int DeviceManager::GetDeviceIds(std::uint32_t listSize, std::uint32_t* requiredSize,
                                DeviceIdentity* list) {
  Log::DebugLog(kManager, "DeviceManager::GetDeviceIds");
  std::lock_guard guard(lock_);
  // The product is formed in 64 bits. Example: with three devices and 75-byte entries, need is
  // 225; a listSize of 200 returns 0 and sets *requiredSize to 225.
  const auto need = static_cast<std::uint64_t>(kDeviceIdentitySize) * devices_.size();
  if (listSize < need) {
    if (requiredSize != nullptr) *requiredSize = static_cast<std::uint32_t>(need);
    return 0;
  }
  if (list == nullptr) return 0;
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    // Zero-initialised and copied to at most size - 1 bytes, so both texts end with a zero.
    DeviceIdentity out{};
    const DeviceIdentity& in = devices_[i].identity;
    std::memcpy(out.SerialNumber, in.SerialNumber,
                strnlen(in.SerialNumber, sizeof in.SerialNumber - 1));
    std::memcpy(out.FriendlyName, in.FriendlyName,
                strnlen(in.FriendlyName, sizeof in.FriendlyName - 1));
    out.Status =
        (in.Status == kStatusActivated && explicitActivation_ == 0) ? kStatusAvailable : in.Status;
    std::memcpy(&list[i], &out, sizeof out);
  }
  return static_cast<int>(devices_.size());
}

// Without explicit activation, the current device is deactivated before another is made live. An
// already live device is accepted only while no explicit activation has happened.
std::int32_t DeviceManager::Activate(const char* serial) {
  if (serial == nullptr) return kNoDevice;
  const std::string wanted = SerialText(serial);
  Log::DebugLog(kManager, "DeviceManager::Activated %s", std::string_view(wanted));
  platform::SleepMs(timing::kManagerPause.Ms());
  std::lock_guard guard(lock_);
  auto it = std::find_if(devices_.begin(), devices_.end(),
                         [&](const Entry& e) { return EntrySerial(e.identity) == wanted; });
  if (it == devices_.end()) return kNoDevice;
  const std::int32_t handle = it->handle;
  if (!it->live) {
    if (explicitActivation_ == 0 && currentHandle_ != handle) Deactivate(currentHandle_);
    Entry* entry = FindEntry(handle);  // Deactivate changes no entry, but look again all the same
    if (entry == nullptr) return kNoDevice;
    auto live = NewLive(handle, entry->port);
    if (!live) return kNoDevice;
    if (live->device->Connect(entry->port.get()) != kResultOk ||
        live->device->BringUp() != kResultOk) {
      EndLive(live);
      // The failed entry is marked not found, and the next rebuild drops it unless the probe
      // succeeds.
      entry->identity.Status = kStatusNotFound;
      Publish();
      return kNoDevice;
    }
    entry->live = std::move(live);
    // The iterator is rebuilt from the entry's index in devices_.
    it = devices_.begin() + (entry - devices_.data());
  } else if (explicitActivation_ == 1) {
    return kNoDevice;  // a second explicit activation is refused
  }
  explicitActivation_ = 1;
  currentHandle_ = handle;
  it->identity.Status = kStatusActivated;
  Publish();
  return handle;
}

// True for any listed handle, live or not. The sync mark is cleared under syncLock_, as EraseEntry
// does.
bool DeviceManager::Deactivate(std::int32_t handle) {
  std::lock_guard guard(lock_);
  Entry* entry = FindEntry(handle);
  if (entry == nullptr) return false;
  if (entry->live) {
    Log::DebugLog(kManager, "DeviceManager::Closed %s",
                  std::string_view(EntrySerial(entry->identity)));
    EndLive(entry->live);
    entry->identity.Status = kStatusAvailable;
    {
      std::lock_guard sync(syncLock_);
      entry->syncPending->set = false;
    }
    Publish();
  }
  return true;
}

// With no current device, the first entry is made live if needed and marked activated.
// explicitActivation_ is left unchanged. On failure nothing is current and the next call tries
// again.
std::int32_t DeviceManager::CurrentDevice() {
  std::lock_guard guard(lock_);
  if (currentHandle_ == kNoDevice && !devices_.empty()) {
    Entry& first = devices_.front();
    if (!first.live) {
      auto live = NewLive(first.handle, first.port);
      if (!live) return kNoDevice;
      if (live->device->Connect(first.port.get()) != kResultOk ||
          live->device->BringUp() != kResultOk) {
        EndLive(live);  // nothing names the dead device; the next call tries again
        return kNoDevice;
      }
      first.live = std::move(live);
    }
    first.identity.Status = kStatusActivated;
    currentHandle_ = first.handle;
    Publish();
  }
  return currentHandle_;
}

// Only handle kNoDevice takes lock_. Other handles are looked up in the snapshot. The returned
// pointer shares ownership of the LiveDevice, so the device and its ports outlive EndLive while
// the caller uses them.
std::shared_ptr<Device> DeviceManager::FindDevice(std::int32_t handle) {
  if (handle == kNoDevice) {
    std::lock_guard guard(lock_);
    const std::int32_t current = CurrentDevice();
    Entry* entry = current == kNoDevice ? nullptr : FindEntry(current);
    if (entry == nullptr || !entry->live) return nullptr;
    return std::shared_ptr<Device>(entry->live, entry->live->device.get());
  }
  const auto snapshot = CurrentSnapshot();
  for (const SnapshotEntry& e : *snapshot) {
    if (e.handle == handle) {
      if (!e.live) return nullptr;
      return std::shared_ptr<Device>(e.live, e.live->device.get());
    }
  }
  return nullptr;
}

std::int32_t DeviceManager::GetHandleFromSerial(const char* serial) {
  if (serial == nullptr) return kNoDevice;
  const std::string wanted = SerialText(serial);
  const auto snapshot = CurrentSnapshot();
  std::int32_t handle = kNoDevice;
  // The first match is kept, but an activated match ends the search. Example: entries with the
  // same serial, one available and a later one activated, give the activated entry's handle.
  for (const SnapshotEntry& e : *snapshot) {
    if (e.serial != wanted) continue;
    handle = e.handle;
    if (e.status == kStatusActivated) break;
  }
  return handle;
}

// Registration stops at the first network that refuses. With no networks the result is true.
bool DeviceManager::Register(link::WindowHandle window) {
  std::lock_guard guard(lock_);
  bool result = true;
  for (auto& network : networks_) {
    if (!result) break;
    result = network->RegisterNotification(window);
  }
  return result;
}

// Only activated entries with a live device are queried. A wrong-state answer is only logged, and
// other failures are ignored until the next check.
void DeviceManager::CheckPresence() {
  std::lock_guard guard(lock_);
  Log::DebugLog(kManager, "DeviceManager::CheckPresence start");
  for (Entry& e : devices_) {
    if (e.identity.Status != kStatusActivated || !e.live) continue;
    std::uint8_t reason = 0;
    const int r = e.live->device->GetResetReason(&reason);
    if (r == kResultOk) {
      if (e.resetReason == kResetReasonUnread) {
        Log::DebugLog(kManager, "DeviceManager::CheckPresence reset 255");
        e.resetReason = reason;
      } else if (reason != 0) {
        Log::DebugLog(kManager, "DeviceManager::CheckPresence reset");
        e.resetReason = reason;
        e.live->device->PostResetReason(reason);
      }
    } else if (r == kResultWrongState) {
      Log::DebugLog(kManager, "DeviceManager::CheckPresence dev. not found");
    }
  }
  Log::DebugLog(kManager, "DeviceManager::CheckPresence end");
}

}  // namespace spectrometer::hx2040
