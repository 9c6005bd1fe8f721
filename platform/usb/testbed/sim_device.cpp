/*
 * Implements the test device's answers. Each handler first returns the status stored in its refuse
 * field, where 0 accepts. Control requests run a vendor echo, and OUT data is appended per
 * endpoint under mutex_, so the host thread's callbacks and a test reading Received do not race.
 * Destruction unplugs the device before the members go, as SimModel requires of derived models.
 */
#include "platform/usb/testbed/sim_device.hpp"

#include "platform/error.hpp"

namespace platform::usb::testbed {

SimDevice::SimDevice(DeviceLayout layout, std::uint8_t bus, std::vector<std::uint8_t> ports)
    : SimModel(BuildDeviceDescriptor(layout), BuildConfigDescriptor(layout)),
      bus_(bus),
      ports_(std::move(ports)) {}

SimDevice::~SimDevice() { Unplug(); }

std::string SimDevice::Path() const { return PathOf(bus_, ports_); }

std::vector<std::uint8_t> SimDevice::Received(std::uint8_t endpoint) {
  std::lock_guard lock(mutex_);
  return out_[endpoint];
}

std::size_t SimDevice::OutTransfers(std::uint8_t endpoint) {
  std::lock_guard lock(mutex_);
  return outTransfers_[endpoint];
}

std::uint32_t SimDevice::OnConfiguration(int) { return refuseConfiguration.load(); }

std::uint32_t SimDevice::OnClaim(std::uint8_t) { return refuseClaim.load(); }

std::uint32_t SimDevice::OnAltSetting(std::uint8_t, std::uint8_t) {
  return refuseAltSetting.load();
}

std::uint32_t SimDevice::OnReset() {
  ++resets;
  return refuseReset.load();
}

std::uint32_t SimDevice::OnControl(const platform_usb_sim_setup& setup, std::uint8_t* data,
                                   std::size_t& count) {
  if (const std::uint32_t refusal = refuseControl.load()) return refusal;
  // Mask 0x60 selects the type bits of bmRequestType, so a standard or class request that uses
  // number 1 is refused as well.
  if (setup.request != kEchoRequest || (setup.request_type & 0x60) != kRequestTypeVendor) {
    return win32::kGenFailure;  // a stall
  }
  std::lock_guard lock(mutex_);
  if (setup.request_type & kRequestDirIn) {
    std::vector<std::uint8_t> answer = echo_;
    // Before any OUT echo, an IN request with wValue 0x1234 and wLength 4 answers 34 34 34 34.
    if (answer.empty()) answer.assign(setup.length, static_cast<std::uint8_t>(setup.value & 0xFF));
    // A stored echo longer than wLength is cut; a shorter one gives a short answer.
    count = std::min<std::size_t>(answer.size(), setup.length);
    std::copy_n(answer.begin(), count, data);
  } else {
    // OUT data replaces the echo; a zero-length OUT empties it, so the next IN falls back to
    // wValue.
    echo_.assign(data, data + setup.length);
  }
  return win32::kSuccess;
}

std::uint32_t SimDevice::OnOut(std::uint8_t endpoint, const std::uint8_t* data,
                               std::size_t length) {
  const std::uint32_t status = [&] {
    std::lock_guard lock(mutex_);
    ++outTransfers_[endpoint];
    // While held, only the transfer count grows; the data is not recorded.
    if (holdOut_) return static_cast<std::uint32_t>(PLATFORM_USB_SIM_PENDING);
    auto& out = out_[endpoint];
    out.insert(out.end(), data, data + length);
    return win32::kSuccess;
  }();
  // exchange(false) makes the unplug happen once per UnplugOnOut(true), after the data is recorded
  // or held; the status computed before is still returned.
  if (unplugOnOut_.exchange(false)) Unplug();
  return status;
}

}  // namespace platform::usb::testbed
