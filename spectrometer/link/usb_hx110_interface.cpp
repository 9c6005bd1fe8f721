/*
 * Gives the HX110 form a USB port on the kernel-driver transport, whose receive side comes from a
 * factory installed at run time. OpenPort opens the device through OpenUsbDevice, has the factory
 * build a receiver on the IN pipe and the ready event, starts it and waits for its first read;
 * ClosePort stops and joins it. The handle, pipes and receiver sit under state_, so queries and
 * sends copy them out and work outside the lock, while lifecycle_ keeps OpenPort and ClosePort
 * apart.
 */
#include "spectrometer/link/usb_hx110_interface.hpp"

#include <atomic>

#include "platform/error.hpp"
#include "platform/usb/device_ids.hpp"
#include "spectrometer/link/debug_log.hpp"
#include "spectrometer/link/usb_send.hpp"
#include "spectrometer/link/usb_settings.hpp"
#include "spectrometer/link/usb_timing.hpp"

namespace spectrometer::link {

namespace {

namespace win32 = platform::win32;
using Log = Debug<Hx110Form>;

// Atomic so that an install on one thread and the load in OpenPort on another need no lock; null
// means no factory.
std::atomic<Hx110UsbReceiverFactory> receiverFactory{nullptr};

}  // namespace

void SetHx110UsbReceiverFactory(Hx110UsbReceiverFactory factory) noexcept {
  receiverFactory.store(factory);
}

UsbNetworkInterface<Hx110Form>::UsbNetworkInterface(std::string path)
    : PhysInterface(std::move(path)) {}

UsbNetworkInterface<Hx110Form>::~UsbNetworkInterface() { ClosePort(); }

std::uint32_t UsbNetworkInterface<Hx110Form>::OpenPort() {
  std::lock_guard lifecycle(lifecycle_);
  if (open_) return win32::kAlreadyExists;
  const Hx110UsbReceiverFactory factory = receiverFactory.load();
  if (!factory) return win32::kNotSupported;
  std::shared_ptr<platform::usb::DeviceHandle> device;
  UsbPipes pipes;
  if (const std::uint32_t status =
          OpenUsbDevice(GetPortName(), UsbFlavor::kKernelDriver, device, pipes)) {
    return status;
  }
  // Cleared before the receiver exists, so a stale set cannot end the wait below early.
  ready_.Reset();
  std::shared_ptr<Hx110UsbReceiver> receiver = factory({device, pipes.in, &ready_});
  // The factory's unique_ptr becomes shared here, so queries can keep the receiver past a
  // concurrent close; a null result and a failed start give the same code.
  if (!receiver || !receiver->Start()) return win32::kNotEnoughMemory;
  {
    std::lock_guard state(state_);
    device_ = std::move(device);
    pipes_ = pipes;
    receiver_ = receiver;
  }
  // Set before the wait so that CloseLocked, which returns at once while open_ is false, tears the
  // receiver down on a time-out.
  open_ = true;
  if (!ready_.Wait(kUsbReadyWait<Hx110Form>.Ms())) {
    // CloseLocked, not ClosePort, because lifecycle_ is already held and std::mutex is not
    // recursive.
    CloseLocked();
    return win32::kTimeout;
  }
  const std::uint32_t first = receiver->LastReadError();
  // The pending code means the first read is outstanding, the normal state of a working link; any
  // other code is passed back while the port stays open.
  return first == win32::kIoPending ? win32::kSuccess : first;
}

void UsbNetworkInterface<Hx110Form>::ClosePort() {
  std::lock_guard lifecycle(lifecycle_);
  CloseLocked();
}

void UsbNetworkInterface<Hx110Form>::CloseLocked() {
  if (!open_) return;
  std::shared_ptr<Hx110UsbReceiver> receiver;
  std::shared_ptr<platform::usb::DeviceHandle> device;
  {
    std::lock_guard state(state_);
    // Taken out under state_ and joined outside it, so calls that lock state_ are not held up for
    // the length of Join.
    receiver = std::move(receiver_);
    device = std::move(device_);
  }
  if (receiver) {
    receiver->Terminate();
    receiver->Join();
  }
  receiver.reset();
  device.reset();
  open_ = false;
}

std::shared_ptr<Hx110UsbReceiver> UsbNetworkInterface<Hx110Form>::CurrentReceiver() const {
  std::lock_guard state(state_);
  return receiver_;
}

bool UsbNetworkInterface<Hx110Form>::IsLinkAlive() {
  const auto receiver = CurrentReceiver();
  return receiver && receiver->Alive();
}

bool UsbNetworkInterface<Hx110Form>::HasReceivedMsg() {
  const auto receiver = CurrentReceiver();
  return receiver && receiver->Queues().HasReceivedMessage();
}

std::unique_ptr<RecMessageBuf> UsbNetworkInterface<Hx110Form>::GetReceivedMsg() {
  Log::DebugLog(category::kPort, "UsbNetworkInterface: GetReceivedMsg");
  const auto receiver = CurrentReceiver();
  return receiver ? receiver->Queues().GetReceivedFrame() : nullptr;
}

bool UsbNetworkInterface<Hx110Form>::SendMsg(platform::Event* receiveEvent, Message* message) {
  if (!message) return false;
  std::vector<std::uint8_t> payload;
  try {
    const auto bytes = message->Bytes();
    payload.assign(bytes.begin(), bytes.end());
  } catch (...) {
    // Storage is released on both paths, after the bytes have been copied into payload.
    message->ReleaseStorage();
    return false;
  }
  message->ReleaseStorage();
  std::shared_ptr<Hx110UsbReceiver> receiver;
  std::shared_ptr<platform::usb::DeviceHandle> device;
  std::uint8_t out = 0;
  {
    std::lock_guard state(state_);
    receiver = receiver_;
    device = device_;
    out = pipes_.out;
  }
  if (!receiver || !device) return false;  // no thread to take the event
  // Set before the write, so the receive thread has the caller's event before any reply to this
  // write can come in.
  receiver->Queues().SetReceiveEvent(receiveEvent);
  UsbSendRules rules;
  rules.reset = UsbPipeReset::kResetRequest;
  // After a write time-out the out pipe is reset and the loop goes on with the remaining bytes
  // instead of ending the send.
  rules.timeoutEndsSend = false;
  rules.pauseAfterPipeNotConnected = false;
  rules.writeTimeoutMs = kUsbWriteTimeout<Hx110Form>.Ms();
  const UsbSendOutcome outcome =
      UsbWriteLoop(*device, out, payload, rules, [](UsbSendFailure, std::uint32_t code) {
        Log::DebugLog(category::kError, "USB: WriteFile error %d", code);
      });
  Log::DebugLog(category::kPort, "USBNetwork::WriteFile %d",
                static_cast<std::int64_t>(outcome.lastAttemptBytes));
  return outcome.allWritten;
}

UsbNetwork<Hx110Form>::UsbNetwork()
    : UsbNetworkCore(UsbIdSetting(kHx110UsbIdsValue, platform::usb::kHx110Id), kHx110UsbClass) {}

std::unique_ptr<PhysInterface<Hx110Form>> UsbNetwork<Hx110Form>::CreateInterface(unsigned index) {
  if (!HasIndex(index)) return nullptr;
  return std::make_unique<UsbNetworkInterface<Hx110Form>>(names_[index]);
}

}  // namespace spectrometer::link
