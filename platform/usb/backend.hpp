// The USB backend: what the spectrometer transports and the instrument link
// need of USB, behind one interface with two implementations.
//
//   - libusb (the default): one libusb context and one event thread per
//     library that uses it (this header's implementation is part of the
//     static platform layer, so every library has its own).
//   - the simulated bus (SYSTEM_USB_BACKEND=sim): one bus per process, kept in
//     the platform's shared library, whose devices are models plugged through
//     the C interface of platform/usb/sim_bus.h.  Every library of a process,
//     a JVM's too, sees the same simulated devices.
//
// Every status is a Win32 number of platform::win32 (platform/error.hpp):
// kSuccess, kFileNotFound (no such device), kAccessDenied (in use: claimed
// through another handle), kGenFailure (general failure or a stalled
// endpoint), kInvalidParameter, kMoreData (overflow: the device sent more
// than the buffer had room for), kOperationAborted (cancelled),
// kDeviceNotConnected (device gone) and kTimeout.  No member throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::usb {

// Standard USB numbers the callers name.
inline constexpr std::uint8_t kEndpointDirIn = 0x80;  // bit 7 of an endpoint address
inline constexpr std::uint8_t kDescriptorTypeDevice = 1;
inline constexpr std::uint8_t kDescriptorTypeConfig = 2;
inline constexpr std::uint8_t kDescriptorTypeInterface = 4;
inline constexpr std::uint8_t kDescriptorTypeEndpoint = 5;
inline constexpr std::size_t kDeviceDescriptorSize = 18;
inline constexpr std::size_t kConfigDescriptorSize = 9;  // the configuration's own header
inline constexpr std::size_t kInterfaceDescriptorSize = 9;
inline constexpr std::size_t kEndpointDescriptorSize = 7;
inline constexpr std::uint8_t kRequestTypeVendor = 0x40;  // bmRequestType: vendor, recipient device
inline constexpr std::uint8_t kRequestDirIn = 0x80;       // bmRequestType: device to host

constexpr bool IsInEndpoint(std::uint8_t address) { return (address & kEndpointDirIn) != 0; }

// One VID/PID pair of a filter list.
struct DeviceId {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  friend bool operator==(const DeviceId&, const DeviceId&) = default;
};

// A present device: its ids and its stable path "usb:<bus>-<port chain>",
// e.g. "usb:1-2.3" for bus 1, port 3 of the hub on root port 2.  The path
// stays the same while the device stays in the same socket.
struct DeviceInfo {
  DeviceId id;
  std::string path;
};

enum class EndpointType : std::uint8_t {
  kControl = 0,
  kIsochronous = 1,
  kBulk = 2,
  kInterrupt = 3
};

struct Endpoint {
  std::uint8_t address = 0;  // bit 7 set: IN
  EndpointType type = EndpointType::kBulk;
  std::uint16_t maxPacketSize = 0;
};

// The setup packet of a control request.  The data direction follows bit 7
// of requestType.
struct ControlSetup {
  std::uint8_t requestType = kRequestTypeVendor;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
};

// A finished transfer: its status and how many bytes moved (also when the
// status is a failure: a time-out or a cancel reports the part that moved).
struct TransferResult {
  std::uint32_t status = 0;
  std::size_t count = 0;
};

class AsyncTransfer;

// Runs on the backend's event thread (never on the submitting thread) once
// per successful Submit.  It may set events, copy the data and Submit the
// same transfer again; it must not call the synchronous members (Transfer,
// Control, ...) nor destroy the transfer or its device handle.
using CompletionFn = std::function<void(AsyncTransfer& transfer, TransferResult result)>;

// One reusable asynchronous bulk or interrupt transfer on one endpoint, with
// its own buffer.  Created by DeviceHandle::NewTransfer; belongs to the
// caller and must not outlive its device handle.
class AsyncTransfer {
 public:
  virtual ~AsyncTransfer() = default;  // implementations cancel and await a pending completion

  // The transfer's buffer: filled by IN transfers, sent by OUT transfers.
  virtual std::span<std::uint8_t> Buffer() noexcept = 0;

  // Submits `length` bytes of the buffer (IN: the room offered; OUT: the
  // bytes sent; at most Buffer().size()).  0: the completion will come exactly
  // once; otherwise no completion comes: kInvalidParameter when the transfer
  // is pending already or the length exceeds the buffer, kDeviceNotConnected
  // when the device is gone, kAccessDenied when the interface is not claimed
  // by this handle, else the backend's code.
  virtual std::uint32_t Submit(std::size_t length) noexcept = 0;

  // Asks a pending transfer to end; its completion comes with kOperationAborted
  // and the bytes moved so far (or with its own status when it finished first).
  // Harmless when nothing is pending.  Does not wait.
  virtual void Cancel() noexcept = 0;

  // Waits until no completion of this transfer is pending or running.  Must
  // not be called from the transfer's own completion.
  virtual void AwaitIdle() noexcept = 0;
};

// An open device.  Destroying it cancels its transfers, waits for their
// completions, releases its interfaces and closes it.
class DeviceHandle {
 public:
  virtual ~DeviceHandle() = default;

  // The path it was opened with.
  virtual const std::string& Path() const noexcept = 0;

  // Selects configuration bConfigurationValue `value` (usually 1).  0 or the
  // code of the refusal (the model's, or kAccessDenied while an interface is
  // claimed through another handle).
  virtual std::uint32_t SetConfiguration(int value) noexcept = 0;

  // Claims interface `number` exclusively for this handle: a claim through any
  // other handle (another process, another library, or another handle of the
  // same library) fails with kAccessDenied until this one releases it.  Claiming
  // again through the same handle succeeds.
  virtual std::uint32_t ClaimInterface(std::uint8_t number) noexcept = 0;
  virtual std::uint32_t ReleaseInterface(std::uint8_t number) noexcept = 0;

  // Selects an alternate setting of a claimed interface.
  virtual std::uint32_t SetAltSetting(std::uint8_t interfaceNumber,
                                      std::uint8_t alternate) noexcept = 0;

  // The 18-byte device descriptor.
  virtual std::uint32_t DeviceDescriptor(std::vector<std::uint8_t>& out) noexcept = 0;

  // Configuration descriptor `index` (0-based) with every descriptor under it,
  // whatever its wTotalLength.
  virtual std::uint32_t ConfigDescriptor(std::uint8_t index,
                                         std::vector<std::uint8_t>& out) noexcept = 0;

  // A synchronous bulk or interrupt transfer (the endpoint's type decides; bit
  // 7 of the address its direction) of buffer.size() bytes.  It ends when the
  // device sends a short or zero-length packet, when the buffer is full, or
  // after timeoutMs (0: no limit) with kTimeout and the bytes moved so far.
  virtual TransferResult Transfer(std::uint8_t endpoint, std::span<std::uint8_t> buffer,
                                  std::uint32_t timeoutMs) noexcept = 0;

  // A reusable asynchronous transfer on `endpoint` with a buffer of
  // `bufferSize` bytes; null (and the last error kInvalidParameter) for an
  // endpoint that the active configuration does not have.
  virtual std::unique_ptr<AsyncTransfer> NewTransfer(std::uint8_t endpoint, std::size_t bufferSize,
                                                     CompletionFn completion) noexcept = 0;

  // A control request on endpoint 0.  OUT sends data; IN receives at most
  // data.size() bytes, and a short answer is no failure (count tells).  A
  // refused request (stall) gives kGenFailure; kTimeout after timeoutMs (0: no
  // limit).
  virtual TransferResult Control(const ControlSetup& setup, std::span<std::uint8_t> data,
                                 std::uint32_t timeoutMs) noexcept = 0;

  // Clears a halt (stall) of the endpoint.
  virtual std::uint32_t ClearHalt(std::uint8_t endpoint) noexcept = 0;

  // Cancels every pending asynchronous transfer of the endpoint (each completes
  // with kOperationAborted) without touching the endpoint's halt state.
  virtual std::uint32_t AbortEndpoint(std::uint8_t endpoint) noexcept = 0;

  // A USB port reset; claims are kept when the device comes back unchanged.
  virtual std::uint32_t ResetDevice() noexcept = 0;
};

// Called on the backend's event thread when a device that matches the filter
// arrives (arrived true) or goes.  The same rules as for CompletionFn.
using HotplugFn = std::function<void(const DeviceInfo& device, bool arrived)>;

class Backend {
 public:
  virtual ~Backend() = default;

  // "libusb" or "sim".
  virtual const char* Name() const noexcept = 0;

  // The present devices whose ids are in `filter` (every device when it is
  // empty), ordered by path (bus, then port chain, numerically), so that the
  // same devices always come in the same order.
  virtual std::vector<DeviceInfo> Enumerate(std::span<const DeviceId> filter) noexcept = 0;

  // Opens the device at `path`.  kSuccess and the handle, or kFileNotFound
  // when no device is there (any more), kAccessDenied when the system refuses
  // access.
  virtual std::uint32_t Open(const std::string& path,
                             std::unique_ptr<DeviceHandle>& handle) noexcept = 0;

  // Whether hotplug events can come at all (libusb without udev or netlink
  // has none).
  virtual bool HotplugAvailable() const noexcept = 0;

  // Registers a hotplug callback for devices of `filter` (every device when
  // empty); 0 when none can be registered, else an id for RemoveHotplug.
  // No events for the devices present at registration.
  virtual std::uint64_t AddHotplug(std::span<const DeviceId> filter,
                                   HotplugFn callback) noexcept = 0;

  // Removes a registration; when it returns, the callback is not running and
  // will not run again.  Must not be called from a hotplug callback.
  virtual void RemoveHotplug(std::uint64_t id) noexcept = 0;
};

// The backend of this library: chosen at its first use from
// SYSTEM_USB_BACKEND ("sim" the simulated bus, anything else or unset libusb).
Backend& Default() noexcept;

// Which backend Default() gives; for tests, before Default() is first used.
enum class BackendKind { kLibusb, kSim };
void SelectBackend(BackendKind kind) noexcept;

// The simulated bus's backend (platform's shared library), whatever
// SYSTEM_USB_BACKEND says.
Backend& Simulated() noexcept;

// Endpoints of alternate setting `alternate` of interface `interfaceNumber`
// in a configuration descriptor, in descriptor order; empty for a malformed
// descriptor or when the setting is not there.
std::vector<Endpoint> EndpointsOf(std::span<const std::uint8_t> configDescriptor,
                                  std::uint8_t interfaceNumber, std::uint8_t alternate);

// Does `id` match `filter` (an empty filter matches everything)?
bool Matches(std::span<const DeviceId> filter, DeviceId id) noexcept;

// "usb:<bus>-<p1>.<p2>..." for a bus number and its port chain.
std::string PathOf(std::uint8_t bus, std::span<const std::uint8_t> ports);

// Orders paths as Enumerate does (numerically by bus, then by port chain).
bool PathLess(const std::string& a, const std::string& b);

}  // namespace platform::usb
