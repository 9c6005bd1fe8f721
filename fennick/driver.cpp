/*
 * Implements the instrument driver operations on the platform's default USB backend. A Device owns
 * the backend handle and the path it was opened from. OpenInstance fills both from a DeviceList
 * entry, and SetConfiguration claims the instrument interface and sets claimed_; CloseDevice,
 * Unconfigure and ResetDevice clear it again. Vendor requests are control transfers on the device
 * handle. A Pipe keeps a raw Device pointer plus an endpoint found in configuration 0, and reads
 * and writes through that device's current handle, so the Device must outlive the binding.
 */
#include "fennick/driver.hpp"

#include <algorithm>

#include "fennick/instrument_ids.hpp"
#include "fennick/timing.hpp"
#include "platform/error.hpp"

namespace fennick::driver {

namespace win32 = platform::win32;
using platform::usb::ControlSetup;

namespace {

constexpr std::uint8_t kConfigIndex = 0;
constexpr std::size_t kConfigValueOffset = 5;  // bConfigurationValue
constexpr std::uint8_t kRequestTypeStandardIn = 0x80;
constexpr std::uint8_t kGetConfiguration = 0x08;
// The largest value of the 16-bit wLength field; longer data stages are refused with
// kInvalidParameter before any transfer.
constexpr std::size_t kMaxControlLength = 0xFFFF;

platform::usb::Backend& Usb() { return platform::usb::Default(); }

// The configuration value the device reports as active, -1 when it does not say.
int ActiveConfiguration(platform::usb::DeviceHandle& handle) {
  std::uint8_t value = 0;
  // A standard GET_CONFIGURATION with wValue and wIndex 0 and a one-byte data stage; anything
  // short of a one-byte success reads as unknown.
  const auto result = handle.Control(ControlSetup{kRequestTypeStandardIn, kGetConfiguration, 0, 0},
                                     std::span<std::uint8_t>(&value, 1), kVendorTimeout.Ms());
  return result.status == win32::kSuccess && result.count == 1 ? value : -1;
}

}  // namespace

DeviceList CreateDeviceList() {
  const auto filter = InstrumentFilter();
  return DeviceList{Usb().Enumerate(filter)};
}

Device::~Device() { CloseDevice(*this); }

Status OpenInstance(Device& device, int instance, const DeviceList& list) {
  if (device.IsOpen()) return win32::kInvalidParameter;
  // A negative instance, or one past the end (e.g. 3 in a list of 3), reports kFileNotFound.
  if (instance < 0 || static_cast<std::size_t>(instance) >= list.devices.size())
    return win32::kFileNotFound;
  const std::string& path = list.devices[static_cast<std::size_t>(instance)].path;
  std::unique_ptr<platform::usb::DeviceHandle> handle;
  // The handle is moved into the device only after Open succeeds, so a failed open leaves the
  // object closed.
  if (const Status status = Usb().Open(path, handle)) return status;
  device.handle_ = std::move(handle);
  // Kept so ResetDevice can reopen the same device after it re-enumerates.
  device.path_ = path;
  device.claimed_ = false;
  return win32::kSuccess;
}

void CloseDevice(Device& device) {
  if (!device.IsOpen()) return;
  // The release goes through the handle, so it must come before the reset.
  if (device.claimed_) device.handle_->ReleaseInterface(kInstrumentInterface);
  device.handle_.reset();
  device.claimed_ = false;
}

Status GetDeviceDescriptor(Device& device, std::vector<std::uint8_t>& out) {
  if (!device.IsOpen()) return win32::kInvalidHandle;
  return device.Handle()->DeviceDescriptor(out);
}

Status GetConfigurationDescriptor(Device& device, std::span<std::uint8_t> buffer,
                                  std::size_t& count) {
  count = 0;
  if (!device.IsOpen()) return win32::kInvalidHandle;
  std::vector<std::uint8_t> config;
  if (const Status status = device.Handle()->ConfigDescriptor(kConfigIndex, config)) return status;
  // Truncates to the caller's buffer: a 32-byte descriptor into a 9-byte buffer copies 9 and sets
  // count to 9.
  count = std::min(buffer.size(), config.size());
  std::copy_n(config.begin(), count, buffer.begin());
  return win32::kSuccess;
}

Status SetConfiguration(Device& device) {
  if (!device.IsOpen()) return win32::kInvalidHandle;
  platform::usb::DeviceHandle& handle = *device.Handle();
  std::vector<std::uint8_t> config;
  if (const Status status = handle.ConfigDescriptor(kConfigIndex, config)) return status;
  // Byte 5 must exist, so descriptors of 5 bytes or fewer fail with kGenFailure.
  if (config.size() <= kConfigValueOffset) return win32::kGenFailure;
  const int value = config[kConfigValueOffset];
  // ActiveConfiguration's -1 never equals a byte value, so an unknown state always leads to a set.
  if (ActiveConfiguration(handle) != value) {
    if (const Status status = handle.SetConfiguration(value)) return status;
  }
  // The claim is tried even when the configuration was already active; claimed_ is set only on
  // success, so later releases only undo a real claim.
  if (const Status status = handle.ClaimInterface(kInstrumentInterface)) return status;
  device.claimed_ = true;
  return win32::kSuccess;
}

Status Unconfigure(Device& device) {
  if (!device.IsOpen()) return win32::kInvalidHandle;
  if (!device.claimed_) return win32::kSuccess;
  // Cleared before the release, so a failed release still leaves the object unclaimed and only its
  // status is reported.
  device.claimed_ = false;
  return device.Handle()->ReleaseInterface(kInstrumentInterface);
}

Status ResetDevice(Device& device) {
  if (!device.IsOpen()) return win32::kInvalidHandle;
  const Status status = device.Handle()->ResetDevice();
  // Any other status, success included, keeps the current handle and claim flag.
  if (status != win32::kDeviceNotConnected && status != win32::kFileNotFound) return status;
  // The device came back as a new device in the same socket: open it again.
  device.handle_.reset();
  // The new handle holds no claim, so SetConfiguration must run again; a bound Pipe now reaches
  // the new handle through the device.
  device.claimed_ = false;
  std::unique_ptr<platform::usb::DeviceHandle> handle;
  // A failed reopen leaves the device closed, its handle already reset.
  if (const Status reopened = Usb().Open(device.path_, handle)) return reopened;
  device.handle_ = std::move(handle);
  return win32::kSuccess;
}

Status VendorRequestOut(Device& device, std::uint8_t request, std::uint16_t value,
                        std::uint16_t index, std::span<const std::uint8_t> data) {
  if (!device.IsOpen()) return win32::kInvalidHandle;
  if (data.size() > kMaxControlLength) return win32::kInvalidParameter;
  // The transfer runs on a private copy; the caller's bytes are left untouched.
  std::vector<std::uint8_t> copy(data.begin(), data.end());
  const auto result = device.Handle()->Control(
      ControlSetup{platform::usb::kRequestTypeVendor, request, value, index}, copy,
      kVendorTimeout.Ms());
  // Only the status comes back; the transferred count is not reported.
  return result.status;
}

Status VendorRequestIn(Device& device, std::uint8_t request, std::uint16_t value,
                       std::uint16_t index, std::span<std::uint8_t> buffer, std::size_t& count) {
  count = 0;
  if (!device.IsOpen()) return win32::kInvalidHandle;
  if (buffer.size() > kMaxControlLength) return win32::kInvalidParameter;
  const auto result = device.Handle()->Control(
      ControlSetup{platform::usb::kRequestTypeVendor | platform::usb::kRequestDirIn, request, value,
                   index},
      buffer, kVendorTimeout.Ms());
  // count stays 0 on failure, even if some bytes moved.
  if (result.status == win32::kSuccess) count = result.count;
  return result.status;
}

platform::usb::DeviceHandle* Pipe::Handle() const noexcept {
  // An unbound pipe yields null, which ReadPipe and WritePipe turn into kInvalidHandle.
  return device_ ? device_->Handle() : nullptr;
}

Status BindPipe(Pipe& pipe, Device& device, std::uint8_t endpoint) {
  // Binding needs the claim, so pipes are bound only after SetConfiguration.
  if (!device.IsOpen() || !device.IsClaimed()) return win32::kInvalidHandle;
  std::vector<std::uint8_t> config;
  if (const Status status = device.Handle()->ConfigDescriptor(kConfigIndex, config)) return status;
  // The endpoint must equal a listed address of the instrument interface in configuration
  // descriptor 0 exactly.
  for (const auto& found : platform::usb::EndpointsOf(config, kInstrumentInterface, 0)) {
    if (found.address == endpoint) {
      pipe.device_ = &device;
      pipe.endpoint_ = endpoint;
      pipe.maxPacketSize_ = found.maxPacketSize;
      return win32::kSuccess;
    }
  }
  // With no match the pipe keeps its previous binding.
  return win32::kInvalidParameter;
}

// Endpoint and packet size keep their old values until the next bind.
void UnbindPipe(Pipe& pipe) { pipe.device_ = nullptr; }

Status ReadPipe(Pipe& pipe, std::span<std::uint8_t> buffer, std::uint32_t timeoutMs,
                std::size_t& count) {
  count = 0;
  platform::usb::DeviceHandle* handle = pipe.Handle();
  if (!handle) return win32::kInvalidHandle;
  const auto result = handle->Transfer(pipe.Endpoint(), buffer, timeoutMs);
  // count is stored even on failure, so a timed-out or failed read can still report bytes moved.
  count = result.count;
  return result.status;
}

Status WritePipe(Pipe& pipe, std::span<const std::uint8_t> data, std::uint32_t timeoutMs,
                 std::size_t& count) {
  count = 0;
  platform::usb::DeviceHandle* handle = pipe.Handle();
  if (!handle) return win32::kInvalidHandle;
  std::vector<std::uint8_t> copy(data.begin(), data.end());
  const auto result = handle->Transfer(pipe.Endpoint(), copy, timeoutMs);
  count = result.count;
  return result.status;
}

}  // namespace fennick::driver
