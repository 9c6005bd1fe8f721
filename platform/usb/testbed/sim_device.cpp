#include "platform/usb/testbed/sim_device.hpp"

#include <chrono>

#include "platform/error.hpp"

namespace platform::usb::testbed {

SimDevice::SimDevice(DeviceLayout layout, std::uint8_t bus, std::vector<std::uint8_t> ports)
    : deviceDescriptor_(BuildDeviceDescriptor(layout)),
      config_(BuildConfigDescriptor(layout)),
      bus_(bus),
      ports_(std::move(ports)) {}

SimDevice::~SimDevice() { Unplug(); }

bool SimDevice::Plug() {
  if (id_) return true;
  platform_usb_sim_model model{};
  model.context = this;
  model.device_descriptor = deviceDescriptor_.data();
  model.config_descriptor = config_.data();
  model.config_length = config_.size();
  model.set_configuration = &OnConfiguration;
  model.claim = &OnClaim;
  model.set_alt_setting = &OnAltSetting;
  model.reset = &OnReset;
  model.control = &OnControl;
  model.out = &OnOut;
  id_ = platform_usb_sim_plug(&model, bus_, ports_.data(), ports_.size());
  return id_ != 0;
}

void SimDevice::Unplug() {
  if (id_) platform_usb_sim_unplug(id_);
  id_ = 0;
}

std::string SimDevice::Path() const { return PathOf(bus_, ports_); }

std::uint32_t SimDevice::QueueIn(std::uint8_t endpoint, std::span<const std::uint8_t> data) {
  return platform_usb_sim_queue_in(id_, endpoint, data.data(), data.size());
}

std::uint32_t SimDevice::QueuePacket(std::uint8_t endpoint, std::span<const std::uint8_t> data) {
  return platform_usb_sim_queue_packet(id_, endpoint, data.data(), data.size());
}

std::vector<std::uint8_t> SimDevice::Received(std::uint8_t endpoint) {
  std::lock_guard lock(mutex_);
  return out_[endpoint];
}

bool SimDevice::WaitReceived(std::uint8_t endpoint, std::size_t bytes, std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  return received_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return out_[endpoint].size() >= bytes; });
}

std::size_t SimDevice::OutTransfers(std::uint8_t endpoint) {
  std::lock_guard lock(mutex_);
  return outTransfers_[endpoint];
}

uint32_t SimDevice::OnConfiguration(void* context, int) {
  return static_cast<SimDevice*>(context)->refuseConfiguration.load();
}

uint32_t SimDevice::OnClaim(void* context, uint8_t) { return static_cast<SimDevice*>(context)->refuseClaim.load(); }

uint32_t SimDevice::OnAltSetting(void* context, uint8_t, uint8_t) {
  return static_cast<SimDevice*>(context)->refuseAltSetting.load();
}

uint32_t SimDevice::OnReset(void* context) {
  auto& self = *static_cast<SimDevice*>(context);
  ++self.resets;
  return self.refuseReset.load();
}

uint32_t SimDevice::OnControl(void* context, const platform_usb_sim_setup* setup, uint8_t* data, size_t* count) {
  auto& self = *static_cast<SimDevice*>(context);
  if (const std::uint32_t refusal = self.refuseControl.load()) return refusal;
  if (setup->request != kEchoRequest || (setup->request_type & 0x60) != kRequestTypeVendor) {
    return win32::kGenFailure;  // a stall
  }
  std::lock_guard lock(self.mutex_);
  if (setup->request_type & kRequestDirIn) {
    std::vector<std::uint8_t> answer = self.echo_;
    if (answer.empty()) answer.assign(setup->length, static_cast<std::uint8_t>(setup->value & 0xFF));
    *count = std::min<std::size_t>(answer.size(), setup->length);
    std::copy_n(answer.begin(), *count, data);
  } else {
    self.echo_.assign(data, data + setup->length);
  }
  return win32::kSuccess;
}

uint32_t SimDevice::OnOut(void* context, uint8_t endpoint, const uint8_t* data, size_t length) {
  auto& self = *static_cast<SimDevice*>(context);
  std::lock_guard lock(self.mutex_);
  ++self.outTransfers_[endpoint];
  if (self.holdOut_) return PLATFORM_USB_SIM_PENDING;
  auto& out = self.out_[endpoint];
  out.insert(out.end(), data, data + length);
  self.received_.notify_all();
  return win32::kSuccess;
}

}  // namespace platform::usb::testbed
