// The device manager: transports, the list and its update, handles,
// activation and the look-ups of the exports.
#include "spectrometer/hx110/device_manager.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "spectrometer/link/rs232_network.hpp"
#include "spectrometer/link/usb_hx110_interface.hpp"

namespace spectrometer::hx110 {

namespace {

using link::category::kError;

// The serial a caller passed: at most 9 characters before the end of the
// 10-byte field (a text that fills the field matches no entry).
std::string_view CallerSerial(const char* serial) {
  return std::string_view(serial, strnlen(serial, kSerialFieldBytes));
}

}  // namespace

LiveDevice::~LiveDevice() {
  device.reset();  // closes the port and joins the thread while the port still exists
  port.reset();
}

std::int32_t TakeHandle(std::int32_t& counter, const std::function<bool(std::int32_t)>& held) {
  std::int32_t handle = counter;
  for (std::int32_t tries = 0; tries < kHandleLimit; ++tries) {
    handle = counter;
    counter = (counter + 1) % kHandleLimit;
    if (!held(handle)) break;
  }
  return handle;
}

DeviceManager::DeviceManager(NetworkFactory networks)
    : networkFactory_(networks ? std::move(networks)
                               : NetworkFactory(&DeviceManager::StandardNetworks)) {}

DeviceManager::~DeviceManager() { Shutdown(); }

std::vector<std::unique_ptr<Network>> DeviceManager::StandardNetworks(int port) {
  std::vector<std::unique_ptr<Network>> networks;
  if (port == kPortSerialAndUsb) {
    // Each new transport goes to the front: USB is made first, so serial
    // ports are probed (and listed) first.
    networks.push_back(std::make_unique<link::RS232Network<link::Hx110Form>>());
    networks.push_back(std::make_unique<link::UsbNetwork<link::Hx110Form>>());
  } else if (port == kPortUsbOnly) {
    networks.push_back(std::make_unique<link::UsbNetwork<link::Hx110Form>>());
  } else {
    networks.push_back(std::make_unique<link::RS232Network<link::Hx110Form>>());
  }
  return networks;
}

int DeviceManager::Init(int port) {
  std::lock_guard guard(lock_);
  Done();
  port_ = port;
  networks_.clear();
  networks_ = networkFactory_(port);
  const int result = UpdateDeviceList();
  return entries_.empty() ? kNoneFound : result;
}

int DeviceManager::InitWithRetry(int port) {
  std::lock_guard guard(lock_);
  int result = Init(port);
  if (result < 0) {
    identifyOld_ = true;  // every model answers 0x01; stays for the process
    result = Init(port);
  }
  return result;
}

bool DeviceManager::IdentificationSwitch() const {
  std::lock_guard guard(lock_);
  return identifyOld_;
}

void DeviceManager::Done() {
  std::lock_guard guard(lock_);
  ClearEntries();
  currentHandle_ = kNoDevice;
  Publish();
}

void DeviceManager::Shutdown() {
  try {
    std::lock_guard guard(lock_);
    Done();
    networks_.clear();
  } catch (...) {
  }
}

void DeviceManager::ClearEntries() {
  for (Entry& e : entries_) EndLive(e.live);
  entries_.clear();
}

void DeviceManager::EndLive(std::shared_ptr<LiveDevice>& live) noexcept {
  if (!live) return;
  live->device->Disconnect();
  live->device->Terminate();
  live.reset();  // the last reference destroys it; an export running on it keeps it until it
                 // returns
}

DeviceManager::Entry* DeviceManager::FindEntry(std::int32_t handle) {
  for (Entry& e : entries_) {
    if (e.handle == handle) return &e;
  }
  return nullptr;
}

void DeviceManager::Publish() {
  auto next = std::make_shared<Snapshot>();
  for (const Entry& e : entries_) {
    if (e.live) next->push_back({e.handle, e.live});
  }
  std::lock_guard guard(snapshotLock_);
  snapshot_ = std::move(next);
}

std::shared_ptr<LiveDevice> DeviceManager::Connected(const std::shared_ptr<Port>& port) {
  auto live = std::make_shared<LiveDevice>();
  live->port = port;
  live->device = std::make_unique<Device>();
  live->device->SetIdentificationSwitch(identifyOld_);
  if (live->device->Connect(port.get()) != engine_result::kOk) {
    EndLive(live);  // thread joined, port closed; nothing names the dead device
    return nullptr;
  }
  return live;
}

int DeviceManager::UpdateDeviceList() {
  std::lock_guard guard(lock_);
  int result = kNoneFound;
  for (Entry& e : entries_) {
    e.previousStatus = e.status;
    e.status = status::kGone;
  }
  for (auto& network : networks_) {
    const int count = network->Enumerate(port_);
    for (int i = 0; i < count; ++i) {
      try {
        ProbePort(*network, static_cast<unsigned>(i), result);
      } catch (...) {
        Log::DebugLog(kError, "DeviceManager::UpdateDeviceList");
      }
    }
  }
  for (std::size_t i = entries_.size(); i-- > 0;) {
    Entry& e = entries_[i];
    if (e.status != status::kGone && e.status != status::kInUseElsewhere) continue;
    // The current device is gone with its entry: the next single-device
    // call chooses again instead of naming a handle that no longer exists.
    if (e.handle == currentHandle_) currentHandle_ = kNoDevice;
    EndLive(e.live);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  Publish();
  return result;
}

void DeviceManager::ProbePort(Network& network, unsigned index, int& result) {
  std::shared_ptr<Port> port = network.CreateInterface(index);
  if (!port) return;
  const std::string name = port->GetPortName();
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return e.port && e.port->GetPortName() == name;
  });

  std::uint8_t probed = status::kGone;
  char serial[kSerialFieldBytes + 1] = {};
  {
    // On the heap: a Device holds its fixed buffers (some 220 KB), too much
    // for the stack of a caller's thread.
    const auto probe = std::make_unique<Device>();
    probe->SetIdentificationSwitch(identifyOld_);
    const int r = probe->Connect(port.get());
    if (r == engine_result::kOk) {
      probed = status::kAvailable;
      probe->GetSerialNumber(std::span<char, kSerialFieldBytes>(serial, kSerialFieldBytes));
      result = probe->GetPortNumber();
    } else if (r == kErrorAccessDenied || r == kErrorAlreadyExists) {
      probed = status::kInUseElsewhere;
    }
    probe->Disconnect();
    probe->Terminate();
  }  // the probe's thread is joined before its port changes hands

  if (found == entries_.end()) {
    // Only an entry that stays in the list takes a handle.
    if (probed != status::kAvailable) return;
    Entry entry;
    entry.port = std::move(port);
    std::memcpy(entry.serial, serial, sizeof serial);
    entry.status = probed;
    entry.handle =
        TakeHandle(nextHandle_, [this](std::int32_t h) { return FindEntry(h) != nullptr; });
    entries_.push_back(std::move(entry));
    return;
  }
  switch (probed) {
    case status::kAvailable:
      std::memcpy(found->serial, serial, sizeof serial);
      // A device this entry still holds fails the probe (its port is open
      // here, 5 or 183): one that answers was unplugged and plugged in again
      // at the same place while its old Device kept the vanished port.  That
      // Device ends as Deactivate ends it; the entry keeps its handle and
      // Activate connects afresh.
      EndLive(found->live);
      found->status = status::kAvailable;
      break;
    case status::kInUseElsewhere:
      found->status = found->previousStatus == status::kActivated ? status::kActivated
                                                                  : status::kInUseElsewhere;
      break;
    default:
      found->status = status::kGone;
      break;
  }
}

int DeviceManager::GetList(std::uint32_t size, std::uint32_t* required, std::uint8_t* entries) {
  std::lock_guard guard(lock_);
  UpdateDeviceList();
  const std::uint64_t need = static_cast<std::uint64_t>(kListEntryBytes) * entries_.size();
  if (size < need) {
    if (required != nullptr) *required = static_cast<std::uint32_t>(need);
    return 0;
  }
  if (entries_.empty()) return 0;
  if (entries == nullptr) return 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    std::uint8_t* out = entries + i * kListEntryBytes;
    std::memcpy(out, e.serial, strnlen(e.serial, kSerialFieldBytes - 1) + 1);
    out[kSerialFieldBytes] =
        (e.status == status::kActivated && !activated_) ? status::kAvailable : e.status;
  }
  return static_cast<int>(entries_.size());
}

std::int32_t DeviceManager::Activate(const char* serial) {
  if (serial == nullptr) return kNoDevice;
  const std::string_view wanted = CallerSerial(serial);
  std::lock_guard guard(lock_);
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return std::string_view(e.serial) == wanted; });
  if (it == entries_.end()) return kNoDevice;
  const std::int32_t handle = it->handle;
  if (!it->live) {
    if (!activated_) Deactivate(currentHandle_);
    Entry* entry = FindEntry(handle);
    if (entry == nullptr) return kNoDevice;
    auto live = Connected(entry->port);
    if (!live) {
      // No dead device stays with the entry; a later Activate tries afresh.
      entry->status = status::kGone;
      Publish();
      return kNoDevice;
    }
    entry->live = std::move(live);
  } else if (activated_) {
    return kNoDevice;
  }
  Entry* entry = FindEntry(handle);
  activated_ = true;
  currentHandle_ = handle;
  entry->status = status::kActivated;
  Publish();
  return handle;
}

int DeviceManager::Deactivate(std::int32_t handle) {
  std::lock_guard guard(lock_);
  Entry* entry = FindEntry(handle);
  if (entry == nullptr) return 0;
  if (entry->live) {
    EndLive(entry->live);
    entry->status = status::kAvailable;
    Publish();
  }
  return 1;
}

bool DeviceManager::Register(link::WindowHandle window) {
  std::lock_guard guard(lock_);
  bool result = true;
  for (auto& network : networks_) {
    if (!result) break;
    result = network->RegisterNotification(window);
  }
  return result;
}

std::int32_t DeviceManager::CurrentDevice() {
  std::lock_guard guard(lock_);
  if (currentHandle_ != kNoDevice || entries_.empty()) return currentHandle_;
  Entry& first = entries_.front();
  if (!first.live) {
    auto live = Connected(first.port);
    if (!live) return kNoDevice;  // status unchanged; the next call tries again
    first.live = std::move(live);
  }
  first.status = status::kActivated;
  currentHandle_ = first.handle;
  Publish();
  return currentHandle_;
}

std::shared_ptr<Device> DeviceManager::FindDevice(std::int32_t handle) const {
  std::shared_ptr<const Snapshot> snapshot;
  {
    std::lock_guard guard(snapshotLock_);
    snapshot = snapshot_;
  }
  for (const SnapshotEntry& e : *snapshot) {
    if (e.handle == handle) return std::shared_ptr<Device>(e.live, e.live->device.get());
  }
  return nullptr;
}

}  // namespace spectrometer::hx110
