// The USB port and network of the HX110 form (the maker's kernel driver):
// OpenPort without events; the receive event is handed over with each send;
// the payload is written unchanged, without a header; a write time-out
// resets the out pipe and the write loop goes on; every failed attempt
// writes "USB: WriteFile error %d".
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/sync.hpp"
#include "platform/usb/backend.hpp"
#include "spectrometer/link/network.hpp"
#include "spectrometer/link/usb_hx110_receiver.hpp"
#include "spectrometer/link/usb_interface.hpp"
#include "spectrometer/link/usb_network.hpp"

namespace spectrometer::link {

template <>
class UsbNetworkInterface<Hx110Form> final : public PhysInterface<Hx110Form> {
 public:
  explicit UsbNetworkInterface(std::string path);
  ~UsbNetworkInterface() override;

  std::uint32_t OpenPort() override;
  void ClosePort() override;
  bool IsLinkAlive() override;
  bool HasReceivedMsg() override;
  std::unique_ptr<RecMessageBuf> GetReceivedMsg() override;
  bool SendMsg(platform::Event* receiveEvent, Message* message) override;
  int GetPortNumber() override { return 0; }

 private:
  void CloseLocked();
  std::shared_ptr<Hx110UsbReceiver> CurrentReceiver() const;

  std::mutex lifecycle_;
  mutable std::mutex state_;
  std::shared_ptr<platform::usb::DeviceHandle> device_;
  UsbPipes pipes_;
  std::shared_ptr<Hx110UsbReceiver> receiver_;
  bool open_ = false;
  platform::Event ready_{platform::EventReset::kAuto};
};

template <>
class UsbNetwork<Hx110Form> final : public UsbNetworkCore<Hx110Form> {
 public:
  UsbNetwork();
  std::unique_ptr<PhysInterface<Hx110Form>> CreateInterface(unsigned index) override;
};

}  // namespace spectrometer::link
