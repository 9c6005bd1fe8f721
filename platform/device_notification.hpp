// Device-change notifications: windows registered for a device class get
// WM_DEVICECHANGE when a transport sees a device of that class come or go.
//
// Differences from Win32: the message is posted, never sent, and lParam is
// 0 (there is no broadcast header to point to); a device class is the
// interface GUID as text ("{7DC6D4C1-A685-11D5-9CFB-00010228FCFB}"),
// compared ASCII-case-insensitively.  Registrations are process-wide (the
// platform's shared library), so a transport of one library reaches windows
// created by another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/messages.hpp"
#include "platform/window.hpp"

namespace platform {

// A registration's id; 0 means none.  Ids are never reused.
using NotificationId = std::uintptr_t;
inline constexpr NotificationId kNoNotification = 0;

enum class DeviceChange : std::uintptr_t {
  kArrival = DBT_DEVICEARRIVAL,
  kRemoval = DBT_DEVICEREMOVECOMPLETE,
};

// Registers `window` for changes of `deviceClass`.  A window may hold several
// registrations; each one ends with UnregisterDeviceNotification or with its
// window.  Returns the registration's id, or kNoNotification with last error
// kInvalidWindowHandle for an unknown window, kInvalidParameter for an empty
// class.
NotificationId RegisterDeviceNotification(WindowId window, std::string_view deviceClass) noexcept;

// Ends a registration.  False with last error kInvalidHandle when it does not
// exist (any more).
bool UnregisterDeviceNotification(NotificationId registration) noexcept;

// Posts WM_DEVICECHANGE (wParam the change, lParam 0) to each window with a
// registration for `deviceClass` (once per registration).  Never blocks;
// returns how many messages were queued (a full queue loses its message).
std::size_t NotifyDeviceChange(std::string_view deviceClass, DeviceChange change) noexcept;

}  // namespace platform
