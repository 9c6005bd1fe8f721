// The library's one device manager, made when libhx110 is loaded; its
// devices end at unload (every thread joined), the transports with them.
#pragma once

#include <memory>
#include <string>

#include "platform/module.hpp"
#include "spectrometer/hx110/device_manager.hpp"

namespace spectrometer::hx110::library {

// The manager, held for the caller; null when it could not be made (no
// memory) and once the library ended (unload, or the exit handler below).
std::shared_ptr<DeviceManager> Manager();

// Shutdown before the platform's own statics end: static objects that the
// transports use (the USB backend, the notification registry) are made on
// first use, after the library was loaded, so at exit they end before the
// library's unload runs.  HMQ_Init (with USB transports) and HMQ_Register
// call this after their first use; it registers, once per kind, an exit
// handler that ends every device and the transports first.
enum class PlatformUse { kUsbTransports, kNotifications };
void EndBeforePlatformAtExit(PlatformUse use) noexcept;

// The library's own file path, recorded at load through the loader, and its
// module handle, whose version note gives the library's version.
const std::string& ModuleFileName();
platform::ModuleHandle Module();

}  // namespace spectrometer::hx110::library
