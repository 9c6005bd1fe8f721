/*
 * Implements the HX2040 form's USB ports and the open steps the HX110 port shares. OpenUsbDevice
 * opens the path, claims interface 0, selects alternate setting 0 and picks the bulk pipes with
 * ChooseUsbPipes; OpenPort then starts a UsbFrameReceiveThread and waits for its first read. The
 * handle, pipes and thread sit under state_ and are copied out by every query and send, so
 * ClosePort can join the thread outside that lock. Each send frames the message with a sequence
 * number from a per-transport counter and writes it through UsbWriteLoop.
 */
#include "spectrometer/link/usb_interface.hpp"

#include <algorithm>

#include "platform/error.hpp"
#include "spectrometer/link/debug_log.hpp"
#include "spectrometer/link/usb_frame.hpp"
#include "spectrometer/link/usb_send.hpp"
#include "spectrometer/link/usb_timing.hpp"

namespace spectrometer::link {

namespace {

namespace win32 = platform::win32;
namespace usb = platform::usb;
using Log = Debug<Hx2040Form>;

constexpr std::uint8_t kInterfaceNumber = 0;
constexpr std::uint8_t kAlternateSetting = 0;
constexpr std::uint8_t kConfigurationIndex = 0;

// One counter per transport for every port of the library.
std::atomic<std::uint8_t> kernelDriverSequence{0};
std::atomic<std::uint8_t> winUsbSequence{0};

}  // namespace

bool ChooseUsbPipes(std::span<const usb::Endpoint> endpoints, UsbFlavor flavor, UsbPipes& pipes) {
  bool haveIn = false;
  bool haveOut = false;
  // With bulk IN 0x81, bulk IN 0x83 and bulk OUT 0x02, the kernel driver keeps the first of each
  // (in 0x81, out 0x02) and WinUSB the last (in 0x83, out 0x02); non-bulk endpoints never count.
  const bool lastWins = flavor == UsbFlavor::kWinUsb;
  for (const usb::Endpoint& endpoint : endpoints) {
    if (endpoint.type != usb::EndpointType::kBulk) continue;
    if (usb::IsInEndpoint(endpoint.address)) {
      if (!haveIn || lastWins) pipes.in = endpoint.address;
      haveIn = true;
    } else {
      if (!haveOut || lastWins) pipes.out = endpoint.address;
      haveOut = true;
    }
  }
  // On false, pipes may already hold the one direction that was found, so callers rely on it only
  // when true is returned.
  return haveIn && haveOut;
}

std::uint32_t OpenUsbDevice(const std::string& path, UsbFlavor flavor,
                            std::shared_ptr<usb::DeviceHandle>& device, UsbPipes& pipes) {
  std::unique_ptr<usb::DeviceHandle> handle;
  if (const std::uint32_t status = usb::Default().Open(path, handle)) return status;
  if (const std::uint32_t status = handle->ClaimInterface(kInterfaceNumber)) return status;
  if (const std::uint32_t status = handle->SetAltSetting(kInterfaceNumber, kAlternateSetting))
    return status;
  std::vector<std::uint8_t> config;
  if (const std::uint32_t status = handle->ConfigDescriptor(kConfigurationIndex, config))
    return status;
  // Any failure above returns at once; the local handle is then destroyed here and device is left
  // untouched.
  if (!ChooseUsbPipes(usb::EndpointsOf(config, kInterfaceNumber, kAlternateSetting), flavor,
                      pipes)) {
    return win32::kFileNotFound;  // a pipe that does not exist cannot be opened
  }
  device = std::move(handle);
  return win32::kSuccess;
}

UsbNetworkInterface<Hx2040Form>::UsbNetworkInterface(std::string path)
    : UsbNetworkInterface(std::move(path), UsbFlavor::kKernelDriver, {}) {}

UsbNetworkInterface<Hx2040Form>::UsbNetworkInterface(std::string path, UsbFlavor flavor,
                                                     std::vector<usb::DeviceId> filter)
    : PhysInterface(std::move(path)), flavor_(flavor), filter_(std::move(filter)) {}

UsbNetworkInterface<Hx2040Form>::~UsbNetworkInterface() { ClosePort(); }

std::uint32_t UsbNetworkInterface<Hx2040Form>::OpenPort(platform::Event* receive,
                                                        platform::Event* unsolicited,
                                                        platform::Event* error) {
  std::lock_guard lifecycle(lifecycle_);
  if (open_) return win32::kAlreadyExists;
  const std::string path = GetPortName();
  if (flavor_ == UsbFlavor::kWinUsb) {
    // The path must still name a present WinUSB device: never another one.
    const auto present = usb::Default().Enumerate(filter_);
    if (std::none_of(present.begin(), present.end(),
                     [&](const usb::DeviceInfo& d) { return d.path == path; })) {
      return win32::kFileNotFound;
    }
  }
  std::shared_ptr<usb::DeviceHandle> device;
  UsbPipes pipes;
  if (const std::uint32_t status = OpenUsbDevice(path, flavor_, device, pipes)) return status;

  UsbFrameReceiveThread::Setup setup{device, pipes.in, PipeResetOf(flavor_),
                                     error,  receive,  unsolicited};
  auto thread = std::make_shared<UsbFrameReceiveThread>(std::move(setup), ready_);
  // Reset after the thread has been built but before it starts, so a stale set cannot end the wait
  // below.
  ready_.Reset();
  if (!thread->Start())
    return platform::LastError() ? platform::LastError() : win32::kNotEnoughMemory;
  {
    std::lock_guard state(state_);
    device_ = std::move(device);
    pipes_ = pipes;
    thread_ = thread;
  }
  // Set before the wait so CloseLocked really tears down on a time-out; CloseLocked is used
  // because lifecycle_ is already held.
  open_ = true;
  if (!ready_.Wait(kUsbReadyWait<Hx2040Form>.Ms())) {
    CloseLocked();
    return win32::kTimeout;
  }
  const std::uint32_t first = thread->LastReadError();
  // Pending means the first read is outstanding, the normal state of a working link, so it maps to
  // success.
  return first == win32::kIoPending ? win32::kSuccess : first;
}

void UsbNetworkInterface<Hx2040Form>::ClosePort() {
  std::lock_guard lifecycle(lifecycle_);
  CloseLocked();
}

void UsbNetworkInterface<Hx2040Form>::CloseLocked() {
  if (!open_) return;
  std::shared_ptr<UsbFrameReceiveThread> thread;
  std::shared_ptr<usb::DeviceHandle> device;
  {
    std::lock_guard state(state_);
    // Moved out under state_ and joined outside it, so other calls see a null thread at once and
    // are not held up by Join.
    thread = std::move(thread_);
    device = std::move(device_);
  }
  if (thread) {
    thread->Terminate();
    thread->Join();
  }
  thread.reset();
  device.reset();  // releases the claim and closes the device
  open_ = false;
}

std::shared_ptr<UsbFrameReceiveThread> UsbNetworkInterface<Hx2040Form>::CurrentThread() const {
  std::lock_guard state(state_);
  return thread_;
}

bool UsbNetworkInterface<Hx2040Form>::IsLinkAlive() {
  const auto thread = CurrentThread();
  return thread && thread->Alive();
}

bool UsbNetworkInterface<Hx2040Form>::HasReceivedMsg() {
  const auto thread = CurrentThread();
  return thread && thread->Queues().HasReceivedMessage();
}

std::unique_ptr<RecMessageBuf> UsbNetworkInterface<Hx2040Form>::GetReceivedMsg() {
  Log::DebugLog(category::kPort, "UsbNetworkInterface: GetReceivedMsg");
  const auto thread = CurrentThread();
  return thread ? thread->Queues().GetReceivedFrame() : nullptr;
}

std::unique_ptr<RecMessageBuf> UsbNetworkInterface<Hx2040Form>::GetUnsolMsg() {
  Log::DebugLog(category::kPort, "UsbNetworkInterface: GetUnsolMsg");
  const auto thread = CurrentThread();
  return thread ? thread->Queues().GetUnsolRecFrame() : nullptr;
}

bool UsbNetworkInterface<Hx2040Form>::HasUnsolMsg() {
  const auto thread = CurrentThread();
  return thread && thread->Queues().HasUnsolicitedMessage();
}

// Commands and acknowledgements differ only in the frame type passed to Send.
bool UsbNetworkInterface<Hx2040Form>::SendMsg(Message* message) {
  return Send(message, kFrameCommand);
}

bool UsbNetworkInterface<Hx2040Form>::SendAckMsg(Message* message) {
  return Send(message, kFrameUnsolicited);
}

std::uint8_t UsbNetworkInterface<Hx2040Form>::NextSequence() noexcept {
  auto& counter = flavor_ == UsbFlavor::kWinUsb ? winUsbSequence : kernelDriverSequence;
  // fetch_add returns the old value, so a transport's first frame carries 0, and the uint8_t
  // counter wraps from 255 to 0; relaxed order is enough because only the value itself is used.
  return counter.fetch_add(1, std::memory_order_relaxed);
}

bool UsbNetworkInterface<Hx2040Form>::Send(Message* message, std::uint8_t frameType) {
  if (!message) return false;
  std::vector<std::uint8_t> frame;
  try {
    // When Bytes or BuildUsbFrame throws, a sequence number may already have been taken from the
    // shared counter.
    frame = BuildUsbFrame(frameType, NextSequence(), message->Bytes());
  } catch (...) {
    message->ReleaseStorage();
    return false;
  }
  message->ReleaseStorage();
  std::shared_ptr<usb::DeviceHandle> device;
  std::uint8_t out = 0;
  {
    std::lock_guard state(state_);
    // The copied shared handle keeps the device alive through the write even if ClosePort runs
    // meanwhile.
    device = device_;
    out = pipes_.out;
  }
  if (!device) return false;
  UsbSendRules rules;
  rules.reset = PipeResetOf(flavor_);
  rules.writeTimeoutMs = kUsbWriteTimeout<Hx2040Form>.Ms();
  rules.pipeNotConnectedPauseMs = kUsbPipeNotConnectedPause<Hx2040Form>.Ms();
  const UsbSendOutcome outcome =
      UsbWriteLoop(*device, out, frame, rules, [](UsbSendFailure failure, std::uint32_t code) {
        switch (failure) {
          case UsbSendFailure::kShortWrite:
            Log::DebugLog(category::kError, "USB: 1 WriteFile error %d", code);
            break;
          case UsbSendFailure::kTimeout:
            Log::DebugLog(category::kError, "USB: 2 WriteFile error %d", code);
            break;
          case UsbSendFailure::kRefused:
            Log::DebugLog(category::kError, "USB: 3 WriteFile error %d", code);
            break;
        }
      });
  Log::DebugLog(category::kPort, "USBNetwork::WriteFile %d",
                static_cast<std::int64_t>(outcome.lastAttemptBytes));
  return outcome.allWritten;
}

int UsbNetworkInterface<Hx2040Form>::ResetPort() {
  std::shared_ptr<usb::DeviceHandle> device;
  std::uint8_t out = 0;
  {
    std::lock_guard state(state_);
    device = device_;
    out = pipes_.out;
  }
  // A closed port reports an invalid-handle code and touches no device.
  if (!device) return static_cast<int>(win32::kInvalidHandle);
  // Resets the out pipe by the flavor's method, the same one Send uses after a write time-out.
  return static_cast<int>(ResetPipe(*device, out, PipeResetOf(flavor_)));
}

}  // namespace spectrometer::link
