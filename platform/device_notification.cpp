// Device-change registrations, kept in the platform's shared library.
#include "platform/device_notification.hpp"

#include "platform/process_state.hpp"

namespace platform {

// Passes the class as a pointer and a length rather than a C string, so a view that is not
// null-terminated still arrives whole.
NotificationId RegisterDeviceNotification(WindowId window, std::string_view deviceClass) noexcept {
  return platform_notification_register(window, deviceClass.data(), deviceClass.size());
}

// Any nonzero answer from the shared library counts as success.
bool UnregisterDeviceNotification(NotificationId registration) noexcept {
  return platform_notification_unregister(registration) != 0;
}

// The change travels as its DBT_ number, widened to the integer type the shared library takes.
std::size_t NotifyDeviceChange(std::string_view deviceClass, DeviceChange change) noexcept {
  return platform_notify_device_change(deviceClass.data(), deviceClass.size(),
                                       static_cast<std::uintptr_t>(change));
}

}  // namespace platform
