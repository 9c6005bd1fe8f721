// The simulated bus: devices, packets, pending transfers and claims.
#include <algorithm>

#include "platform/error.hpp"
#include "platform/shared/process_global.hpp"
#include "platform/usb/sim_bus_state.hpp"

namespace platform::usb::sim {

namespace {

// Plug rejects port chains longer than this.
constexpr std::size_t kMaxPorts = 7;
// Byte offsets of idVendor and idProduct in a standard USB device descriptor.
constexpr std::size_t kVendorOffset = 8;
constexpr std::size_t kProductOffset = 10;
// Offset of wTotalLength in the configuration descriptor header.
constexpr std::size_t kConfigTotalLengthOffset = 2;
constexpr std::size_t kConfigHeaderSize = 9;
// Offsets of bInterfaceNumber and bAlternateSetting in an interface descriptor.
constexpr std::size_t kInterfaceNumberOffset = 2;
constexpr std::size_t kAlternateOffset = 3;

std::uint16_t Le16(const std::uint8_t* bytes) {
  // Little-endian: bytes {0x34, 0x12} give 0x1234.
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

// Every endpoint of every interface setting; the first descriptor of an
// address gives its type and packet size.
void CollectEndpoints(Device& device) {
  // The set removes duplicate settings and orders them, so endpoints are collected in ascending
  // (interface, alternate) order.
  std::set<std::pair<std::uint8_t, std::uint8_t>> settings;
  const auto& config = device.config;
  // Starts past the header by using its own length byte. A descriptor claiming a length below 2
  // stops the walk, since a zero length would never advance.
  for (std::size_t at = config[0]; at + 2 <= config.size();) {
    const std::size_t length = config[at];
    if (length < 2) break;
    if (config[at + 1] == kDescriptorTypeInterface) {
      settings.emplace(config[at + kInterfaceNumberOffset], config[at + kAlternateOffset]);
    }
    at += length;
  }
  for (const auto& [number, alternate] : settings) {
    for (const Endpoint& endpoint : EndpointsOf(config, number, alternate)) {
      device.endpoints.try_emplace(endpoint.address, EndpointState{endpoint, {}, {}, false});
    }
  }
}

}  // namespace

EventThread::EventThread() : thread_([this] { Run(); }) {}

EventThread::~EventThread() {
  {
    std::lock_guard lock(mutex_);
    // stop_ is set under the mutex so that Run's wait predicate cannot miss it.
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void EventThread::Post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void EventThread::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    // Run returns only once the queue is empty, so jobs posted before shutdown still run.
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    // Jobs run without this mutex, so they can take the bus mutex and post more jobs without
    // blocking Post.
    lock.unlock();
    job();
    lock.lock();
  }
}

Bus& Bus::Instance() {
  // Never destroyed: transfers of threads still running at exit may use it.
  static shared::ProcessGlobal<Bus> bus;
  return *bus;
}

// The caller must hold mutex_.
std::shared_ptr<Device> Bus::FindIdLocked(std::uint64_t id) {
  const auto it = devices_.find(id);
  return it == devices_.end() ? nullptr : it->second;
}

std::uint64_t Bus::Plug(const platform_usb_sim_model& model, std::uint8_t busNumber,
                        std::span<const std::uint8_t> ports) {
  if (!model.device_descriptor || !model.config_descriptor || ports.empty() ||
      ports.size() > kMaxPorts)
    return 0;
  // The device descriptor must start with its exact size and the device type byte.
  if (model.device_descriptor[0] != kDeviceDescriptorSize ||
      model.device_descriptor[1] != kDescriptorTypeDevice) {
    return 0;
  }
  // The configuration's wTotalLength must equal the length supplied: config_length 32 needs bytes
  // 2 and 3 to be 0x20 0x00.
  if (model.config_length < kConfigHeaderSize ||
      model.config_descriptor[1] != kDescriptorTypeConfig ||
      Le16(model.config_descriptor + kConfigTotalLengthOffset) != model.config_length) {
    return 0;
  }
  // Copying and parsing happen before the lock; only the path check and id assignment need it.
  auto device = std::make_shared<Device>();
  device->model = model;
  device->deviceDescriptor.assign(model.device_descriptor,
                                  model.device_descriptor + kDeviceDescriptorSize);
  device->config.assign(model.config_descriptor, model.config_descriptor + model.config_length);
  device->info.id = {Le16(model.device_descriptor + kVendorOffset),
                     Le16(model.device_descriptor + kProductOffset)};
  device->info.path = PathOf(busNumber, ports);
  CollectEndpoints(*device);
  std::lock_guard lock(mutex_);
  for (const auto& [id, present] : devices_) {
    // A second device on the same bus and port path is refused with 0.
    if (present->info.path == device->info.path) return 0;
  }
  device->id = nextDevice_++;
  devices_[device->id] = device;
  // Notifications are posted under the lock, so their order matches the order of plugs and
  // unplugs. Callbacks run later on the event thread.
  PostHotplugLocked(device->info, true);
  return device->id;
}

std::uint32_t Bus::Unplug(std::uint64_t id) {
  std::shared_ptr<Device> device;
  {
    std::lock_guard lock(mutex_);
    device = FindIdLocked(id);
    if (!device) return win32::kFileNotFound;
    devices_.erase(id);
    device->present = false;
    for (auto& [address, endpoint] : device->endpoints) {
      // FinishLocked erases from endpoint.pending, so the loop walks a copy. A transfer still
      // inside model.out is left for Submit to finish.
      const std::vector<SimTransfer*> pending(endpoint.pending.begin(), endpoint.pending.end());
      for (SimTransfer* transfer : pending) {
        if (!transfer->delivering_) FinishLocked(*transfer, win32::kDeviceNotConnected);
      }
      endpoint.packets.clear();
    }
    PostHotplugLocked(device->info, false);
  }
  // Called after the lock is released, so the model may call back into the bus.
  if (device->model.unplugged) device->model.unplugged(device->model.context);
  return win32::kSuccess;
}

std::uint32_t Bus::QueueIn(std::uint64_t id, std::uint8_t address,
                           std::span<const std::uint8_t> data, bool onePacket) {
  std::lock_guard lock(mutex_);
  const auto device = FindIdLocked(id);
  if (!device) return win32::kFileNotFound;
  const auto it = device->endpoints.find(address);
  // Only IN endpoints accept queued data.
  if (it == device->endpoints.end() || !IsInEndpoint(address)) return win32::kInvalidParameter;
  EndpointState& endpoint = it->second;
  const std::size_t packetSize = endpoint.info.maxPacketSize;
  if (onePacket) {
    if (data.size() > packetSize) return win32::kInvalidParameter;
    endpoint.packets.emplace_back(data.begin(), data.end());
  } else {
    if (packetSize == 0) return win32::kInvalidParameter;
    // With a packet size of 64, 150 bytes become 64, 64 and 22. The short last piece ends a read.
    // Empty data queues nothing, and an exact multiple leaves no short packet.
    for (std::size_t at = 0; at < data.size(); at += packetSize) {
      const auto piece = data.subspan(at, std::min(packetSize, data.size() - at));
      endpoint.packets.emplace_back(piece.begin(), piece.end());
    }
  }
  PumpLocked(endpoint);
  return win32::kSuccess;
}

std::uint32_t Bus::Stall(std::uint64_t id, std::uint8_t address, bool stalled) {
  std::lock_guard lock(mutex_);
  const auto device = FindIdLocked(id);
  if (!device) return win32::kFileNotFound;
  const auto it = device->endpoints.find(address);
  if (it == device->endpoints.end()) return win32::kInvalidParameter;
  it->second.stalled = stalled;
  if (stalled) {
    // Each pass finishes and removes the front transfer, so the loop ends. Every pending transfer
    // fails.
    while (!it->second.pending.empty())
      FinishLocked(*it->second.pending.front(), win32::kGenFailure);
  } else {
    // Unstalling delivers any packets queued while stalled.
    PumpLocked(it->second);
  }
  return win32::kSuccess;
}

std::uint32_t Bus::CompletePending(std::uint64_t id, std::uint8_t address, std::uint32_t status,
                                   std::size_t count) {
  std::lock_guard lock(mutex_);
  const auto device = FindIdLocked(id);
  if (!device) return win32::kFileNotFound;
  const auto it = device->endpoints.find(address);
  if (it == device->endpoints.end()) return win32::kInvalidParameter;
  // Only the oldest pending transfer is completed.
  if (it->second.pending.empty()) return win32::kNoMoreItems;
  SimTransfer& transfer = *it->second.pending.front();
  // For OUT the caller chooses how many bytes were taken, clamped to the submitted length. IN
  // keeps what was already pumped into the buffer.
  if (!IsInEndpoint(address)) transfer.count_ = std::min(count, transfer.length_);
  FinishLocked(transfer, status);
  return win32::kSuccess;
}

std::uint32_t Bus::HoldElsewhere(std::uint64_t id, bool held) {
  std::lock_guard lock(mutex_);
  const auto device = FindIdLocked(id);
  if (!device) return win32::kFileNotFound;
  // While set, Claim and CheckConfigurable deny access; claims already held stay.
  device->heldElsewhere = held;
  return win32::kSuccess;
}

std::size_t Bus::Pending(std::uint64_t id, std::uint8_t address) {
  std::lock_guard lock(mutex_);
  const auto device = FindIdLocked(id);
  if (!device) return 0;
  const auto it = device->endpoints.find(address);
  return it == device->endpoints.end() ? 0 : it->second.pending.size();
}

std::size_t Bus::QueuedPackets(std::uint64_t id, std::uint8_t address) {
  std::lock_guard lock(mutex_);
  const auto device = FindIdLocked(id);
  if (!device) return 0;
  const auto it = device->endpoints.find(address);
  return it == device->endpoints.end() ? 0 : it->second.packets.size();
}

std::vector<DeviceInfo> Bus::Enumerate(std::span<const DeviceId> filter) {
  std::vector<DeviceInfo> found;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, device] : devices_) {
      if (Matches(filter, device->info.id)) found.push_back(device->info);
    }
  }
  // Entries are copied under the lock and sorted after releasing it.
  std::sort(found.begin(), found.end(),
            [](const DeviceInfo& a, const DeviceInfo& b) { return PathLess(a.path, b.path); });
  return found;
}

std::shared_ptr<Device> Bus::Find(const std::string& path) {
  std::lock_guard lock(mutex_);
  for (const auto& [id, device] : devices_) {
    if (device->info.path == path) return device;
  }
  return nullptr;
}

std::uint64_t Bus::AddHotplug(std::span<const DeviceId> filter, HotplugFn callback) {
  auto registration = std::make_shared<HotplugRegistration>();
  registration->filter.assign(filter.begin(), filter.end());
  registration->callback = std::move(callback);
  std::lock_guard lock(mutex_);
  const std::uint64_t id = nextHotplug_++;
  hotplug_[id] = std::move(registration);
  return id;
}

void Bus::RemoveHotplug(std::uint64_t id) {
  std::shared_ptr<HotplugRegistration> registration;
  {
    std::lock_guard lock(mutex_);
    const auto it = hotplug_.find(id);
    if (it == hotplug_.end()) return;
    registration = it->second;
    hotplug_.erase(it);
  }
  // Taking the registration's mutex waits out any callback running for it. After active is
  // cleared, queued events for it do nothing.
  std::lock_guard running(registration->mutex);
  registration->active = false;
}

void Bus::PostHotplugLocked(const DeviceInfo& info, bool arrived) {
  for (const auto& [id, registration] : hotplug_) {
    if (!Matches(registration->filter, info.id)) continue;
    // Each job holds the registration by shared_ptr and copies info, so it stays valid after
    // RemoveHotplug or Unplug.
    events_.Post([registration, info, arrived] {
      std::lock_guard running(registration->mutex);
      if (registration->active) registration->callback(info, arrived);
    });
  }
}

std::uint32_t Bus::CheckPresent(const Device& device) {
  std::lock_guard lock(mutex_);
  return device.present ? win32::kSuccess : win32::kDeviceNotConnected;
}

std::uint32_t Bus::CheckConfigurable(const Device& device, const void* owner) {
  std::lock_guard lock(mutex_);
  if (!device.present) return win32::kDeviceNotConnected;
  if (device.heldElsewhere) return win32::kAccessDenied;
  for (const auto& [number, holder] : device.claims) {
    if (holder != owner) return win32::kAccessDenied;
  }
  return win32::kSuccess;
}

std::uint32_t Bus::Claim(Device& device, const void* owner, std::uint8_t interfaceNumber) {
  std::lock_guard lock(mutex_);
  if (!device.present) return win32::kDeviceNotConnected;
  if (device.heldElsewhere) return win32::kAccessDenied;
  // try_emplace never overwrites. A repeat claim by the same owner succeeds, while another owner
  // is denied.
  const auto [it, inserted] = device.claims.try_emplace(interfaceNumber, owner);
  return it->second == owner ? win32::kSuccess : win32::kAccessDenied;
}

std::uint32_t Bus::Release(Device& device, const void* owner, std::uint8_t interfaceNumber) {
  std::lock_guard lock(mutex_);
  const auto it = device.claims.find(interfaceNumber);
  // Releasing an interface that is unclaimed, or claimed by another owner, fails.
  if (it == device.claims.end() || it->second != owner) return win32::kInvalidParameter;
  device.claims.erase(it);
  return win32::kSuccess;
}

void Bus::ReleaseAll(Device& device, const void* owner) {
  std::lock_guard lock(mutex_);
  std::erase_if(device.claims, [owner](const auto& claim) { return claim.second == owner; });
}

bool Bus::HasEndpoint(const Device& device, std::uint8_t endpoint) {
  // No lock is taken here.
  return device.endpoints.count(endpoint) != 0;  // fixed at plug time
}

std::uint32_t Bus::ClearHalt(Device& device, std::uint8_t address) {
  std::lock_guard lock(mutex_);
  if (!device.present) return win32::kDeviceNotConnected;
  const auto it = device.endpoints.find(address);
  if (it == device.endpoints.end()) return win32::kInvalidParameter;
  it->second.stalled = false;
  // Clearing a halt also resumes delivery of queued packets.
  PumpLocked(it->second);
  return win32::kSuccess;
}

std::uint32_t Bus::AbortEndpoint(Device& device, std::uint8_t address) {
  std::lock_guard lock(mutex_);
  if (!device.present) return win32::kDeviceNotConnected;
  const auto it = device.endpoints.find(address);
  if (it == device.endpoints.end()) return win32::kInvalidParameter;
  while (!it->second.pending.empty())
    FinishLocked(*it->second.pending.front(), win32::kOperationAborted);
  return win32::kSuccess;
}

std::uint32_t Bus::Submit(SimTransfer& transfer, std::size_t length) {
  Device& device = *transfer.device_;
  const std::uint8_t address = transfer.endpoint_;
  {
    std::lock_guard lock(mutex_);
    // A transfer can be in flight only once, and its length cannot exceed the buffer allocated at
    // creation.
    if (transfer.pending_ || length > transfer.buffer_.size()) return win32::kInvalidParameter;
    if (!device.present) return win32::kDeviceNotConnected;
    EndpointState& endpoint = device.endpoints.at(address);
    transfer.pending_ = true;
    transfer.length_ = length;
    transfer.count_ = 0;
    // inFlight_ drops only after the completion callback has run, so AwaitIdle also waits for
    // callbacks.
    ++transfer.inFlight_;
    endpoint.pending.push_back(&transfer);
    if (endpoint.stalled) {
      // A stalled endpoint still accepts the submission; the failure arrives through the
      // completion.
      FinishLocked(transfer, win32::kGenFailure);
      return win32::kSuccess;
    }
    if (IsInEndpoint(address)) {
      // An IN transfer is filled from queued packets now, or later by QueueIn.
      PumpLocked(endpoint);
      return win32::kSuccess;
    }
    // Marks the model call in progress so that Unplug leaves this transfer to the code below.
    transfer.delivering_ = device.model.out != nullptr;
  }
  // OUT: the model takes the data outside the lock (it may call the bus, or
  // unplug the device as it answers).  Data the model took was delivered,
  // as on a real device that vanishes after acknowledging it; a transfer the
  // model holds ends with the unplug.
  std::uint32_t status = win32::kSuccess;
  if (device.model.out) {
    status = device.model.out(device.model.context, address, transfer.buffer_.data(), length);
  }
  std::lock_guard lock(mutex_);
  transfer.delivering_ = false;
  // A completion triggered during the model call may already have finished the transfer.
  if (!transfer.pending_) return win32::kSuccess;
  if (status != PLATFORM_USB_SIM_PENDING) {
    // A finished OUT transfer reports its full length on success and 0 otherwise.
    transfer.count_ = status == win32::kSuccess ? length : 0;
    FinishLocked(transfer, status);
  } else if (!device.present) {
    FinishLocked(transfer, win32::kDeviceNotConnected);
  }
  return win32::kSuccess;
}

void Bus::Cancel(SimTransfer& transfer) {
  std::lock_guard lock(mutex_);
  // Cancelling a transfer that is not pending does nothing.
  if (transfer.pending_) FinishLocked(transfer, win32::kOperationAborted);
}

void Bus::AwaitIdle(SimTransfer& transfer) {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&transfer] { return transfer.inFlight_ == 0; });
}

// The caller holds mutex_. The completion is posted rather than called, so it runs on the event
// thread without the bus lock.
void Bus::FinishLocked(SimTransfer& transfer, std::uint32_t status) {
  auto& pending = transfer.device_->endpoints.at(transfer.endpoint_).pending;
  pending.erase(std::remove(pending.begin(), pending.end(), &transfer), pending.end());
  transfer.pending_ = false;
  const TransferResult result{status, transfer.count_};
  // The job references the transfer, which is why ~SimTransfer waits for inFlight_ to reach zero
  // before the object goes away.
  events_.Post([this, &transfer, result] {
    transfer.completion_(transfer, result);
    std::lock_guard lock(mutex_);
    --transfer.inFlight_;
    idle_.notify_all();
  });
}

void Bus::PumpLocked(EndpointState& endpoint) {
  while (!endpoint.stalled && !endpoint.pending.empty() && !endpoint.packets.empty()) {
    SimTransfer& transfer = *endpoint.pending.front();
    std::vector<std::uint8_t>& packet = endpoint.packets.front();
    const std::size_t room = transfer.length_ - transfer.count_;
    // A packet that does not fit is dropped and ends the transfer with what it already holds. With
    // length 100, count 64 and a 64-byte packet, room is 36.
    if (packet.size() > room) {
      endpoint.packets.pop_front();
      FinishLocked(transfer, win32::kMoreData);
      continue;
    }
    std::copy(packet.begin(), packet.end(),
              transfer.buffer_.begin() + static_cast<std::ptrdiff_t>(transfer.count_));
    transfer.count_ += packet.size();
    // A packet shorter than the maximum, including an empty one, ends the transfer, as does
    // filling it exactly.
    const bool shortPacket = packet.size() < endpoint.info.maxPacketSize;
    endpoint.packets.pop_front();
    if (shortPacket || transfer.count_ == transfer.length_) FinishLocked(transfer, win32::kSuccess);
  }
}

SimTransfer::SimTransfer(std::shared_ptr<Device> device, std::uint8_t endpoint, std::size_t size,
                         CompletionFn completion)
    : device_(std::move(device)),
      endpoint_(endpoint),
      buffer_(size),
      completion_(std::move(completion)) {}

SimTransfer::~SimTransfer() {
  // Cancelling and then waiting ensures no posted completion still refers to this object.
  Cancel();
  AwaitIdle();
}

std::uint32_t SimTransfer::Submit(std::size_t length) noexcept {
  try {
    // Enqueueing may allocate and throw; that becomes a status because Submit is noexcept.
    return Bus::Instance().Submit(*this, length);
  } catch (...) {
    return win32::kNotEnoughMemory;
  }
}

void SimTransfer::Cancel() noexcept { Bus::Instance().Cancel(*this); }

void SimTransfer::AwaitIdle() noexcept { Bus::Instance().AwaitIdle(*this); }

}  // namespace platform::usb::sim
