// The libusb backend of this library: one libusb context and one event
// thread, started at the first use, stopped when the library is unloaded
// (or at exit): stop flag, hotplug callbacks deregistered, event thread woken
// and joined, libusb_exit.
#pragma once

#include "platform/usb/backend.hpp"

namespace platform::usb {

Backend& Libusb() noexcept;

}  // namespace platform::usb
