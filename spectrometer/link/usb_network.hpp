// The USB transports' networks: UsbNetwork (devices on the maker's kernel
// driver; HX2040 and HX110 forms) and WinUsbNetwork (HX2040 devices bound to
// WinUSB).  Each lists the present devices of its VID/PID filter (settings,
// usb_settings.hpp) by their stable paths "usb:<bus>-<port chain>", at most
// 128, and registers windows for arrival and removal notifications of its
// device class: a device of its filter that comes or goes raises
// WM_DEVICECHANGE (DBT_DEVICEARRIVAL / DBT_DEVICEREMOVECOMPLETE) at every
// registered window of that class.  RegisterNotification is true also when
// the backend cannot report hotplug at all (libusb without udev): the bridge
// then simply gets no notification.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/device_notification.hpp"
#include "platform/usb/backend.hpp"
#include "spectrometer/link/form.hpp"
#include "spectrometer/link/network.hpp"

namespace spectrometer::link {

inline constexpr unsigned kMaxUsbDevices = 128;

// Device classes (the interface GUIDs of the Windows drivers, as the
// notification service names classes).
inline constexpr char kHx2040UsbClass[] = "{C4E3F3FA-5002-4A0E-86CC-38B099C61D4E}";
inline constexpr char kHx110UsbClass[] = "{7DC6D4C1-A685-11D5-9CFB-00010228FCFB}";
inline constexpr char kWinUsbClass[] = "{2967D846-1C91-4370-BAB0-99A0B3711F75}";

// What the USB networks share: the filter, the class and the registrations.
template <class Form>
class UsbNetworkCore : public Network<Form> {
 public:
  UsbNetworkCore(std::vector<platform::usb::DeviceId> filter, const char* deviceClass);
  ~UsbNetworkCore() override;

  int Enumerate(int port) override;
  bool RegisterNotification(WindowHandle window) override;

  const std::vector<platform::usb::DeviceId>& Filter() const noexcept { return filter_; }

 private:
  const std::vector<platform::usb::DeviceId> filter_;
  const std::string deviceClass_;
  platform::NotificationId registration_ = platform::kNoNotification;
  std::uint64_t hotplug_ = 0;
};

template <class Form>
class UsbNetwork;

template <>
class UsbNetwork<Hx2040Form> : public UsbNetworkCore<Hx2040Form> {
 public:
  UsbNetwork();
  std::unique_ptr<PhysInterface<Hx2040Form>> CreateInterface(unsigned index) override;

 protected:
  UsbNetwork(std::vector<platform::usb::DeviceId> filter, const char* deviceClass)
      : UsbNetworkCore(std::move(filter), deviceClass) {}
};

class WinUsbNetwork final : public UsbNetwork<Hx2040Form> {
 public:
  WinUsbNetwork();
  std::unique_ptr<PhysInterface<Hx2040Form>> CreateInterface(unsigned index) override;
};

extern template class UsbNetworkCore<Hx2040Form>;
extern template class UsbNetworkCore<Hx110Form>;

}  // namespace spectrometer::link
