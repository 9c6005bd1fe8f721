// The driver operations of the instrument link over the platform's USB
// backend (platform/usb/backend.hpp).  Every status is 0 for success or a
// Win32 number (platform/error.hpp) for a failure.
//
// A device list is a snapshot of the present instruments (the filter of
// instrument_ids.hpp), in the backend's stable order (bus, then port chain);
// the instance number is the index in it.  A list is only used to open a
// device: pipes work through the connection's own device handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/usb/backend.hpp"

namespace fennick::driver {

using Status = std::uint32_t;

// The interface the instruments are driven through.
inline constexpr std::uint8_t kInstrumentInterface = 0;

struct DeviceList {
  std::vector<platform::usb::DeviceInfo> devices;
};

// The present instruments (possibly none).
DeviceList CreateDeviceList();

// A device handle object: closed until OpenInstance.
class Device {
 public:
  Device() = default;
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  bool IsOpen() const noexcept { return handle_ != nullptr; }
  platform::usb::DeviceHandle* Handle() const noexcept { return handle_.get(); }
  // Whether the instruments' interface is claimed through it.
  bool IsClaimed() const noexcept { return claimed_; }

 private:
  friend Status OpenInstance(Device&, int, const DeviceList&);
  friend void CloseDevice(Device&);
  friend Status ResetDevice(Device&);
  friend Status SetConfiguration(Device&);
  friend Status Unconfigure(Device&);
  std::unique_ptr<platform::usb::DeviceHandle> handle_;
  std::string path_;
  bool claimed_ = false;
};

// Opens instance `instance` (0-based) of the list; fails on a missing
// instance and on a device object that is open already.
Status OpenInstance(Device& device, int instance, const DeviceList& list);
// Closes it (releasing its claim); an unopened object is unchanged.
void CloseDevice(Device& device);

Status GetDeviceDescriptor(Device& device, std::vector<std::uint8_t>& out);
// Configuration descriptor 0 with everything under it, at most
// buffer.size() bytes; `count` gets the bytes transferred.
Status GetConfigurationDescriptor(Device& device, std::span<std::uint8_t> buffer,
                                  std::size_t& count);
// Selects the first configuration when it is not the active one, then
// claims the instruments' interface exclusively: a claim held through any
// other handle (this process or another) fails with 5, "in use".
Status SetConfiguration(Device& device);
// Releases the claim.
Status Unconfigure(Device& device);
// A port reset; when the device re-enumerates, the handle is opened again
// on the same path (the claim is then gone).
Status ResetDevice(Device& device);

// One control transfer of request type vendor, recipient device.  The
// length travels in 16 bits: more than 65535 bytes fail with 87.
Status VendorRequestOut(Device& device, std::uint8_t request, std::uint16_t value,
                        std::uint16_t index, std::span<const std::uint8_t> data);
Status VendorRequestIn(Device& device, std::uint8_t request, std::uint16_t value,
                       std::uint16_t index, std::span<std::uint8_t> buffer, std::size_t& count);

// A pipe: a device's endpoint, bound while the device's claimed interface
// has it.
class Pipe {
 public:
  bool IsBound() const noexcept { return device_ != nullptr; }
  platform::usb::DeviceHandle* Handle() const noexcept;
  std::uint8_t Endpoint() const noexcept { return endpoint_; }
  std::uint16_t MaxPacketSize() const noexcept { return maxPacketSize_; }

 private:
  friend Status BindPipe(Pipe&, Device&, std::uint8_t);
  friend void UnbindPipe(Pipe&);
  Device* device_ = nullptr;
  std::uint8_t endpoint_ = 0;
  std::uint16_t maxPacketSize_ = 0;
};

// Binds the pipe to `endpoint` of the open, configured device; fails with
// 87 when interface 0 of its configuration lacks the endpoint, with 6 when
// the device is not open or not configured.
Status BindPipe(Pipe& pipe, Device& device, std::uint8_t endpoint);
void UnbindPipe(Pipe& pipe);

// One synchronous transfer; on time-out it is cancelled and awaited and the
// call fails (1460).  `count` gets the bytes moved.
Status ReadPipe(Pipe& pipe, std::span<std::uint8_t> buffer, std::uint32_t timeoutMs,
                std::size_t& count);
Status WritePipe(Pipe& pipe, std::span<const std::uint8_t> data, std::uint32_t timeoutMs,
                 std::size_t& count);

}  // namespace fennick::driver
