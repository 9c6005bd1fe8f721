// The library's one device manager: made by the first HMQ_Init, ended by
// HMQ_Done, at exit and at unload.  Init and Done are serialised; an export holds a
// reference for its whole call, so a Done that runs meanwhile ends the
// manager's thread and devices at once and the object goes with the last
// call that still uses it.
#pragma once

#include <memory>
#include <string>

#include "platform/module.hpp"
#include "spectrometer/hx2040/manager/device_manager.hpp"

namespace spectrometer::hx2040 {
class MeasurementSink;
}

namespace spectrometer::hx2040::library {

// The manager, or null before the first HMQ_Init and after HMQ_Done.
std::shared_ptr<DeviceManager> Manager();

// HMQ_Init's work: makes the manager when there is none, then opens the
// transports for `port`.
int Init(int port);
// HMQ_Done's work (without its pause): ends and drops the manager.
void Done();

// Shutdown before the platform's own statics end: static objects that the
// transports use (the USB backend, the notification registry) are made on
// first use, after the library was loaded, so at exit they end before the
// library's unload runs.  Init (for its kind of transports) and
// HMQ_Register call this after their first use; it registers, once per
// kind, an exit handler that ends the devices, the manager's thread and the
// transports first.  The unload handler deletes the manager later; ending
// it twice is harmless.
enum class PlatformUse { kSerialTransports, kUsbTransports, kNotifications };
void EndBeforePlatformAtExit(PlatformUse use) noexcept;

// The library's own file path (read at load through the loader) and its
// module handle, whose version note gives the library's version.
const std::string& ModuleFileName();
platform::ModuleHandle Module();

// The measurement side of a device of the library.
MeasurementSink& Measurement(Device& device) noexcept;

}  // namespace spectrometer::hx2040::library
