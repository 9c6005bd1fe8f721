/*
 * Lists the USB devices that match a vendor/product filter, keeps one window registration for
 * device-change notifications, and builds port interfaces from the listed paths. UsbNetworkCore
 * holds the filter, the class string, the registration and one backend hotplug handle. Enumerate
 * refills the inherited names_ list that CreateInterface indexes, so an index refers to the latest
 * Enumerate. The HX2040 UsbNetwork and its WinUsbNetwork subclass differ only in the setting their
 * filter comes from, their class string and the interface type they create.
 */
#include "spectrometer/link/usb_network.hpp"

#include "platform/error.hpp"
#include "platform/usb/device_ids.hpp"
#include "spectrometer/link/debug_log.hpp"
#include "spectrometer/link/usb_interface.hpp"
#include "spectrometer/link/usb_settings.hpp"

namespace spectrometer::link {

template <class Form>
UsbNetworkCore<Form>::UsbNetworkCore(std::vector<platform::usb::DeviceId> filter,
                                     const char* deviceClass)
    : filter_(std::move(filter)), deviceClass_(deviceClass) {}

template <class Form>
UsbNetworkCore<Form>::~UsbNetworkCore() {
  // A zero hotplug_ and kNoNotification mark registrations that were never made, so only the ones
  // that exist are removed.
  if (hotplug_) platform::usb::Default().RemoveHotplug(hotplug_);
  if (registration_ != platform::kNoNotification)
    platform::UnregisterDeviceNotification(registration_);
}

template <class Form>
int UsbNetworkCore<Form>::Enumerate(int) {
  // Each call starts from an empty list, so a device that is gone drops out; the port argument is
  // not used.
  this->names_.clear();
  for (const auto& device : platform::usb::Default().Enumerate(filter_)) {
    // Devices past the limit of 128 are left out, in the order the backend enumerates them.
    if (this->names_.size() >= kMaxUsbDevices) break;
    this->names_.push_back(device.path);
  }
  return static_cast<int>(this->names_.size());
}

template <class Form>
bool UsbNetworkCore<Form>::RegisterNotification(WindowHandle window) {
  // Only one window registration is kept, so registering a second window unregisters the first.
  if (registration_ != platform::kNoNotification)
    platform::UnregisterDeviceNotification(registration_);
  registration_ = platform::RegisterDeviceNotification(window, deviceClass_);
  if (registration_ == platform::kNoNotification) {
    Debug<Form>::DebugLog(category::kPort, "Usb: RegisterDeviceNotification failed: %lx.\n",
                          static_cast<std::int64_t>(platform::LastError()));
    return false;
  }
  // The hotplug callback is added once for the network's life, on the first successful
  // registration. It turns each arrival or removal of a filtered device into a device-change
  // notification of this class, and the callback captures a copy of the class string.
  if (!hotplug_) {
    // Without hotplug in the backend no event comes; the registration still
    // stands, as on a system that never plugs a device.
    hotplug_ = platform::usb::Default().AddHotplug(
        filter_, [deviceClass = deviceClass_](const platform::usb::DeviceInfo&, bool arrived) {
          platform::NotifyDeviceChange(deviceClass, arrived ? platform::DeviceChange::kArrival
                                                            : platform::DeviceChange::kRemoval);
        });
  }
  return true;
}

UsbNetwork<Hx2040Form>::UsbNetwork()
    : UsbNetworkCore(UsbIdSetting(kHx2040UsbIdsValue, platform::usb::kHx2040KernelDriverId),
                     kHx2040UsbClass) {}

std::unique_ptr<PhysInterface<Hx2040Form>> UsbNetwork<Hx2040Form>::CreateInterface(unsigned index) {
  // Null when HasIndex refuses the index; otherwise the interface gets the path stored at that
  // index by the latest Enumerate.
  if (!HasIndex(index)) return nullptr;
  return std::make_unique<UsbNetworkInterface<Hx2040Form>>(names_[index]);
}

WinUsbNetwork::WinUsbNetwork()
    : UsbNetwork(UsbIdSetting(kHx2040WinUsbIdsValue, platform::usb::kHx2040WinUsbId),
                 kWinUsbClass) {}

std::unique_ptr<PhysInterface<Hx2040Form>> WinUsbNetwork::CreateInterface(unsigned index) {
  if (!HasIndex(index)) return nullptr;
  // Unlike the kernel-driver interface, the WinUSB interface is also given the id filter.
  return std::make_unique<WinUsbNetworkInterface>(names_[index], Filter());
}

// These explicit instantiations for both forms match the extern declarations in the header, so
// other units use these.
template class UsbNetworkCore<Hx2040Form>;
template class UsbNetworkCore<Hx110Form>;

}  // namespace spectrometer::link
