// The simulated backend over the process's bus, and the bus's C interface.
#include "platform/error.hpp"
#include "platform/process_state.hpp"
#include "platform/usb/sim_bus_state.hpp"
#include "platform/usb/sync_transfer.hpp"

namespace platform::usb::sim {

namespace {

// Its own address is the owner value the bus records for interface claims, so two handles on one
// device contend for interfaces like separate openers.
class SimHandle final : public DeviceHandle {
 public:
  explicit SimHandle(std::shared_ptr<Device> device) : device_(std::move(device)) {}
  // Drops every claim this handle still holds, so another handle can claim those interfaces
  // afterwards.
  ~SimHandle() override { Bus::Instance().ReleaseAll(*device_, this); }

  const std::string& Path() const noexcept override { return device_->info.path; }

  std::uint32_t SetConfiguration(int value) noexcept override {
    // Fails if the device is gone, is held elsewhere, or has any interface claimed by another
    // handle; claims held by this handle do not block it.
    if (const std::uint32_t status = Bus::Instance().CheckConfigurable(*device_, this))
      return status;
    // A model that leaves a hook null accepts the request, so these calls succeed without reaching
    // the model.
    if (!device_->model.set_configuration) return win32::kSuccess;
    return device_->model.set_configuration(device_->model.context, value);
  }

  std::uint32_t ClaimInterface(std::uint8_t number) noexcept override {
    if (const std::uint32_t status = Bus::Instance().Claim(*device_, this, number)) return status;
    if (!device_->model.claim) return win32::kSuccess;
    const std::uint32_t status = device_->model.claim(device_->model.context, number);
    // The bus claim was recorded first. Undoing it when the model refuses leaves the interface
    // free rather than owned by a failed claim.
    if (status != win32::kSuccess) Bus::Instance().Release(*device_, this, number);
    return status;
  }

  std::uint32_t ReleaseInterface(std::uint8_t number) noexcept override {
    return Bus::Instance().Release(*device_, this, number);
  }

  std::uint32_t SetAltSetting(std::uint8_t number, std::uint8_t alternate) noexcept override {
    if (const std::uint32_t status = Bus::Instance().CheckPresent(*device_)) return status;
    if (!device_->model.set_alt_setting) return win32::kSuccess;
    return device_->model.set_alt_setting(device_->model.context, number, alternate);
  }

  std::uint32_t DeviceDescriptor(std::vector<std::uint8_t>& out) noexcept override {
    if (const std::uint32_t status = Bus::Instance().CheckPresent(*device_)) return status;
    return Assign(out, device_->deviceDescriptor);
  }

  std::uint32_t ConfigDescriptor(std::uint8_t index,
                                 std::vector<std::uint8_t>& out) noexcept override {
    if (const std::uint32_t status = Bus::Instance().CheckPresent(*device_)) return status;
    // A simulated device has only one configuration, so any index other than 0 reports not found.
    if (index != 0) return win32::kFileNotFound;
    return Assign(out, device_->config);
  }

  TransferResult Transfer(std::uint8_t endpoint, std::span<std::uint8_t> buffer,
                          std::uint32_t timeoutMs) noexcept override {
    return RunSyncTransfer(*this, endpoint, buffer, timeoutMs);
  }

  std::unique_ptr<AsyncTransfer> NewTransfer(std::uint8_t endpoint, std::size_t bufferSize,
                                             CompletionFn completion) noexcept override {
    // The endpoint set is fixed at plug time, so an unknown address fails here before any buffer
    // is allocated. The error travels through platform_set_last_error because the return value is
    // only a pointer.
    if (!Bus::Instance().HasEndpoint(*device_, endpoint)) {
      platform_set_last_error(win32::kInvalidParameter);
      return nullptr;
    }
    try {
      return std::make_unique<SimTransfer>(device_, endpoint, bufferSize, std::move(completion));
    } catch (...) {
      platform_set_last_error(win32::kNotEnoughMemory);
      return nullptr;
    }
  }

  TransferResult Control(const ControlSetup& setup, std::span<std::uint8_t> data,
                         std::uint32_t /*timeoutMs: the model answers at once*/) noexcept override {
    if (const std::uint32_t status = Bus::Instance().CheckPresent(*device_)) return {status, 0};
    if (!device_->model.control) return {win32::kGenFailure, 0};
    constexpr std::size_t kMaxControlLength = 0xFFFF;
    // The setup's length field is 16 bits wide, so a buffer of 65536 bytes or more cannot be
    // described and is rejected.
    if (data.size() > kMaxControlLength) return {win32::kInvalidParameter, 0};
    const platform_usb_sim_setup simSetup{setup.requestType, setup.request, setup.value,
                                          setup.index, static_cast<std::uint16_t>(data.size())};
    // count is passed in and out. For an IN request it starts at 0 and the model sets how many
    // bytes it wrote. For OUT it starts at the buffer size.
    std::size_t count = (setup.requestType & kRequestDirIn) ? 0 : data.size();
    const std::uint32_t status =
        device_->model.control(device_->model.context, &simSetup, data.data(), &count);
    // Clamping keeps a model that reports, say, 80 bytes into a 64-byte buffer from reporting 80;
    // any failure reports 0 bytes.
    return {status, status == win32::kSuccess ? std::min(count, data.size()) : 0};
  }

  std::uint32_t ClearHalt(std::uint8_t endpoint) noexcept override {
    return Bus::Instance().ClearHalt(*device_, endpoint);
  }

  std::uint32_t AbortEndpoint(std::uint8_t endpoint) noexcept override {
    return Bus::Instance().AbortEndpoint(*device_, endpoint);
  }

  std::uint32_t ResetDevice() noexcept override {
    if (const std::uint32_t status = Bus::Instance().CheckPresent(*device_)) return status;
    if (!device_->model.reset) return win32::kSuccess;
    return device_->model.reset(device_->model.context);
  }

 private:
  // Copying can throw on allocation; this turns that into a status because the callers are
  // noexcept.
  static std::uint32_t Assign(std::vector<std::uint8_t>& out,
                              const std::vector<std::uint8_t>& from) noexcept {
    try {
      out = from;
      return win32::kSuccess;
    } catch (...) {
      return win32::kNotEnoughMemory;
    }
  }

  std::shared_ptr<Device> device_;
};

class SimBackend final : public Backend {
 public:
  const char* Name() const noexcept override { return "sim"; }

  std::vector<DeviceInfo> Enumerate(std::span<const DeviceId> filter) noexcept override {
    // Enumerate, Open and AddHotplug call this before reaching the bus; RemoveHotplug does not, as
    // it only takes an id that AddHotplug returned.
    LoadModulesOnce();
    try {
      return Bus::Instance().Enumerate(filter);
    } catch (...) {
      // An allocation failure gives an empty list, which the caller cannot tell apart from no
      // matching devices.
      return {};
    }
  }

  std::uint32_t Open(const std::string& path,
                     std::unique_ptr<DeviceHandle>& handle) noexcept override {
    LoadModulesOnce();
    try {
      auto device = Bus::Instance().Find(path);
      if (!device) return win32::kFileNotFound;
      handle = std::make_unique<SimHandle>(std::move(device));
      return win32::kSuccess;
    } catch (...) {
      return win32::kNotEnoughMemory;
    }
  }

  bool HotplugAvailable() const noexcept override { return true; }

  std::uint64_t AddHotplug(std::span<const DeviceId> filter, HotplugFn callback) noexcept override {
    LoadModulesOnce();
    try {
      return Bus::Instance().AddHotplug(filter, std::move(callback));
    } catch (...) {
      // 0 is the failure value for a registration id.
      return 0;
    }
  }

  void RemoveHotplug(std::uint64_t id) noexcept override { Bus::Instance().RemoveHotplug(id); }
};

// Runs call and returns onFailure if it throws. onFailure must have call's exact return type,
// hence the uint64_t{0} and size_t{0} arguments below.
template <typename F>
auto Guarded(F&& call, decltype(call()) onFailure) noexcept {
  try {
    return call();
  } catch (...) {
    return onFailure;
  }
}

}  // namespace

}  // namespace platform::usb::sim

using platform::usb::sim::Bus;
using platform::usb::sim::Guarded;
namespace win32 = platform::win32;

extern "C" {

uint64_t platform_usb_sim_plug(const platform_usb_sim_model* model, uint8_t bus,
                               const uint8_t* ports, size_t port_count) {
  // Null arguments give 0 without touching the bus. Plug also returns 0 for bad descriptors or a
  // path already in use.
  if (!model || !ports) return 0;
  return Guarded(
      [&] {
        return Bus::Instance().Plug(*model, bus, {ports, port_count});
      },
      uint64_t{0});
}

uint32_t platform_usb_sim_unplug(uint64_t device) {
  // These C entry points cannot let exceptions out, so any throw becomes kNotEnoughMemory.
  return Guarded([&] { return Bus::Instance().Unplug(device); }, win32::kNotEnoughMemory);
}

uint32_t platform_usb_sim_queue_in(uint64_t device, uint8_t endpoint, const uint8_t* data,
                                   size_t length) {
  // Null data is accepted only with zero length. That lets a test queue an empty input or an empty
  // packet.
  if (!data && length) return win32::kInvalidParameter;
  return Guarded(
      [&] {
        // false: the bus splits the data into max-packet-size pieces.
        return Bus::Instance().QueueIn(device, endpoint, {data, length}, false);
      },
      win32::kNotEnoughMemory);
}

uint32_t platform_usb_sim_queue_packet(uint64_t device, uint8_t endpoint, const uint8_t* data,
                                       size_t length) {
  if (!data && length) return win32::kInvalidParameter;
  return Guarded(
      [&] {
        // true: the data is queued as one packet, which may be short or empty and so ends a
        // pending read.
        return Bus::Instance().QueueIn(device, endpoint, {data, length}, true);
      },
      win32::kNotEnoughMemory);
}

uint32_t platform_usb_sim_stall(uint64_t device, uint8_t endpoint, int stalled) {
  return Guarded([&] { return Bus::Instance().Stall(device, endpoint, stalled != 0); },
                 win32::kNotEnoughMemory);
}

uint32_t platform_usb_sim_complete_pending(uint64_t device, uint8_t endpoint, uint32_t status,
                                           size_t count) {
  return Guarded([&] { return Bus::Instance().CompletePending(device, endpoint, status, count); },
                 win32::kNotEnoughMemory);
}

uint32_t platform_usb_sim_hold_elsewhere(uint64_t device, int held) {
  return Guarded([&] { return Bus::Instance().HoldElsewhere(device, held != 0); },
                 win32::kNotEnoughMemory);
}

size_t platform_usb_sim_pending(uint64_t device, uint8_t endpoint) {
  return Guarded([&] { return Bus::Instance().Pending(device, endpoint); }, size_t{0});
}

size_t platform_usb_sim_queued_packets(uint64_t device, uint8_t endpoint) {
  return Guarded([&] { return Bus::Instance().QueuedPackets(device, endpoint); }, size_t{0});
}

void* platform_usb_sim_backend(void) {
  static platform::usb::sim::SimBackend backend;
  // The static is built on the first call. The cast to Backend* before the conversion to void* is
  // what lets Simulated cast the pointer back safely.
  return static_cast<platform::usb::Backend*>(&backend);
}

}  // extern "C"
