// The ports of the USB transports of the HX2040 form: UsbNetworkInterface
// (the maker's kernel driver) and WinUsbNetworkInterface (WinUSB), on one
// implementation over the USB backend (platform/usb/backend.hpp).
//
// OpenPort opens the device at the port's path, claims interface 0 (a claim
// held elsewhere, also by another port of this process, gives 5), selects
// alternate setting 0 and takes the bulk endpoints of that setting as the
// pipes: "\PIPE00" the bulk IN endpoint, "\PIPE01" the bulk OUT endpoint
// (kernel driver: the first of each; WinUSB: the last of each; interrupt
// endpoints are ignored).  Then the receive thread starts; OpenPort waits at
// most usbReadyWait for its first read: 997 (pending) gives 0, a time-out
// closes the port and gives 1460, any other code is returned as it is.  The
// WinUSB port first looks its path up among the present WinUSB devices and
// fails with 2 when it is gone.
//
// A send writes the frame (usb_frame.hpp) in attempts, each one OUT transfer
// of the bytes still to write, waiting at most usbWriteTimeout: a time-out
// resets the out pipe (WinUSB: aborts it) and ends the send; a refused
// submission ends it at once (after a first refusal with 233, the
// usbPipeNotConnectedPause).  True only when every byte went.  Each
// transport's sequence counter is one for all its ports of the library.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sync.hpp"
#include "platform/usb/backend.hpp"
#include "spectrometer/link/form.hpp"
#include "spectrometer/link/network.hpp"
#include "spectrometer/link/usb_receive_thread.hpp"

namespace spectrometer::link {

enum class UsbFlavor { kKernelDriver, kWinUsb };

// The pipes of alternate setting 0 of interface 0 as the flavor picks them;
// false when the setting lacks a bulk IN or a bulk OUT endpoint.
struct UsbPipes {
  std::uint8_t in = 0;
  std::uint8_t out = 0;
};
bool ChooseUsbPipes(std::span<const platform::usb::Endpoint> endpoints, UsbFlavor flavor,
                    UsbPipes& pipes);

// Opens, claims interface 0 and selects alternate setting 0; finds the pipes.
std::uint32_t OpenUsbDevice(const std::string& path, UsbFlavor flavor,
                            std::shared_ptr<platform::usb::DeviceHandle>& device, UsbPipes& pipes);

// How the flavor resets a pipe.
constexpr UsbPipeReset PipeResetOf(UsbFlavor flavor) {
  return flavor == UsbFlavor::kWinUsb ? UsbPipeReset::kAbort : UsbPipeReset::kResetRequest;
}

template <class Form>
class UsbNetworkInterface;

template <>
class UsbNetworkInterface<Hx2040Form> : public PhysInterface<Hx2040Form> {
 public:
  explicit UsbNetworkInterface(std::string path);
  ~UsbNetworkInterface() override;

  std::uint32_t OpenPort(platform::Event* receive, platform::Event* unsolicited,
                         platform::Event* error) override;
  void ClosePort() override;
  bool IsLinkAlive() override;
  bool HasReceivedMsg() override;
  std::unique_ptr<RecMessageBuf> GetReceivedMsg() override;
  std::unique_ptr<RecMessageBuf> GetUnsolMsg() override;
  bool HasUnsolMsg() override;
  bool SendMsg(Message* message) override;
  bool SendAckMsg(Message* message) override;
  int GetPortNumber() override { return 0; }
  LossCount LinkLosses() override {
    const auto thread = CurrentThread();
    return thread ? thread->Losses() : LossCount{};
  }
  std::uint64_t UnfinishedFrameSince() override {
    const auto thread = CurrentThread();
    return thread ? thread->UnfinishedFrameSince() : 0;
  }
  int ResetPort() override;

 protected:
  // The WinUSB port: its flavor and the filter of the present WinUSB devices.
  UsbNetworkInterface(std::string path, UsbFlavor flavor,
                      std::vector<platform::usb::DeviceId> filter);

 private:
  void CloseLocked();
  bool Send(Message* message, std::uint8_t frameType);
  std::uint8_t NextSequence() noexcept;
  std::shared_ptr<UsbFrameReceiveThread> CurrentThread() const;

  const UsbFlavor flavor_;
  const std::vector<platform::usb::DeviceId> filter_;  // WinUSB: where the path must still be
  std::mutex lifecycle_;                               // OpenPort against ClosePort
  mutable std::mutex state_;  // device_, pipes_ and thread_ for the other operations
  std::shared_ptr<platform::usb::DeviceHandle> device_;
  UsbPipes pipes_;
  std::shared_ptr<UsbFrameReceiveThread> thread_;
  bool open_ = false;  // under lifecycle_
  platform::Event ready_{platform::EventReset::kAuto};
};

class WinUsbNetworkInterface final : public UsbNetworkInterface<Hx2040Form> {
 public:
  WinUsbNetworkInterface(std::string path, std::vector<platform::usb::DeviceId> filter)
      : UsbNetworkInterface(std::move(path), UsbFlavor::kWinUsb, std::move(filter)) {}
};

}  // namespace spectrometer::link
