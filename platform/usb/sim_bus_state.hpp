// The inside of the simulated bus (platform's shared library only): devices
// plugged by models, their endpoints with IN packets and pending transfers,
// the claims of the handles, the hotplug registrations and the one event
// thread that delivers every completion and hotplug event.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/usb/backend.hpp"
#include "platform/usb/sim_bus.h"

namespace platform::usb::sim {

class SimTransfer;

// Runs posted jobs in order on its own thread.
class EventThread {
 public:
  EventThread();
  ~EventThread();
  void Post(std::function<void()> job);

 private:
  void Run();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::thread thread_;
};

struct EndpointState {
  Endpoint info;
  std::deque<std::vector<std::uint8_t>> packets;  // IN only
  std::deque<SimTransfer*> pending;
  bool stalled = false;
};

struct Device {
  std::uint64_t id = 0;
  platform_usb_sim_model model{};
  std::vector<std::uint8_t> deviceDescriptor;
  std::vector<std::uint8_t> config;
  DeviceInfo info;
  bool present = true;
  bool heldElsewhere = false;
  std::map<std::uint8_t, EndpointState> endpoints;
  std::map<std::uint8_t, const void*> claims;  // interface -> claiming handle
};

struct HotplugRegistration {
  std::mutex mutex;  // held while the callback runs
  bool active = true;
  std::vector<DeviceId> filter;
  HotplugFn callback;
};

// An asynchronous transfer on the simulated bus.  Its state is guarded by
// the bus's lock.
class SimTransfer final : public AsyncTransfer {
 public:
  SimTransfer(std::shared_ptr<Device> device, std::uint8_t endpoint, std::size_t size,
              CompletionFn completion);
  ~SimTransfer() override;
  std::span<std::uint8_t> Buffer() noexcept override { return buffer_; }
  std::uint32_t Submit(std::size_t length) noexcept override;
  void Cancel() noexcept override;
  void AwaitIdle() noexcept override;

 private:
  friend class Bus;
  std::shared_ptr<Device> device_;
  std::uint8_t endpoint_;
  std::vector<std::uint8_t> buffer_;
  CompletionFn completion_;
  std::size_t length_ = 0;
  std::size_t count_ = 0;
  bool pending_ = false;
  // An OUT transfer whose data the model is taking: the device has it, so
  // an unplug meanwhile leaves its end to the model's answer.
  bool delivering_ = false;
  int inFlight_ = 0;  // submitted, completion not yet returned
};

class Bus {
 public:
  static Bus& Instance();
  Bus() = default;

  std::uint64_t Plug(const platform_usb_sim_model& model, std::uint8_t bus,
                     std::span<const std::uint8_t> ports);
  std::uint32_t Unplug(std::uint64_t id);
  std::uint32_t QueueIn(std::uint64_t id, std::uint8_t endpoint, std::span<const std::uint8_t> data,
                        bool onePacket);
  std::uint32_t Stall(std::uint64_t id, std::uint8_t endpoint, bool stalled);
  std::uint32_t CompletePending(std::uint64_t id, std::uint8_t endpoint, std::uint32_t status,
                                std::size_t count);
  std::uint32_t HoldElsewhere(std::uint64_t id, bool held);
  std::size_t Pending(std::uint64_t id, std::uint8_t endpoint);
  std::size_t QueuedPackets(std::uint64_t id, std::uint8_t endpoint);

  std::vector<DeviceInfo> Enumerate(std::span<const DeviceId> filter);
  std::shared_ptr<Device> Find(const std::string& path);
  std::uint64_t AddHotplug(std::span<const DeviceId> filter, HotplugFn callback);
  void RemoveHotplug(std::uint64_t id);

  // Claims and settings through a handle (owner).
  std::uint32_t Claim(Device& device, const void* owner, std::uint8_t interfaceNumber);
  std::uint32_t Release(Device& device, const void* owner, std::uint8_t interfaceNumber);
  void ReleaseAll(Device& device, const void* owner);
  std::uint32_t CheckPresent(const Device& device);
  // kAccessDenied while another handle holds a claim (or the device is held
  // elsewhere).
  std::uint32_t CheckConfigurable(const Device& device, const void* owner);
  std::uint32_t ClearHalt(Device& device, std::uint8_t endpoint);
  std::uint32_t AbortEndpoint(Device& device, std::uint8_t endpoint);
  bool HasEndpoint(const Device& device, std::uint8_t endpoint);

  // Transfers.
  std::uint32_t Submit(SimTransfer& transfer, std::size_t length);
  void Cancel(SimTransfer& transfer);
  void AwaitIdle(SimTransfer& transfer);

 private:
  // Under the lock: ends a pending transfer and posts its completion.
  void FinishLocked(SimTransfer& transfer, std::uint32_t status);
  void PumpLocked(EndpointState& endpoint);
  void PostHotplugLocked(const DeviceInfo& info, bool arrived);
  std::shared_ptr<Device> FindIdLocked(std::uint64_t id);

  std::mutex mutex_;
  std::condition_variable idle_;
  std::map<std::uint64_t, std::shared_ptr<Device>> devices_;
  std::uint64_t nextDevice_ = 1;
  std::map<std::uint64_t, std::shared_ptr<HotplugRegistration>> hotplug_;
  std::uint64_t nextHotplug_ = 1;
  EventThread events_;  // last member: its thread ends before the rest goes
};

// Loads the modules of SYSTEM_USB_SIM_MODULES once per process.
void LoadModulesOnce();

}  // namespace platform::usb::sim
