// Load and unload of libhx110.
#include "spectrometer/hx110/library.hpp"

#include <string>

#include "platform/module.hpp"
#include "spectrometer/hx110/usb_receive_thread.hpp"
#include "spectrometer/link/usb_hx110_receiver.hpp"

namespace spectrometer::hx110::library {

namespace {

const char moduleAnchor = 0;

std::string& FileName() {
  static std::string name;
  return name;
}

DeviceManager*& Slot() {
  static DeviceManager* manager = nullptr;
  return manager;
}

// Load: the library's own path, the debug log as the sink of its notices,
// the USB port's receive thread, the manager.
[[gnu::constructor]] void OnLoad() {
  try {
    FileName() = platform::ModulePath(platform::ModuleOf(&moduleAnchor));
    Log::InstallNoticeSink();
    link::SetHx110UsbReceiverFactory(&UsbReceiveThread::Create);
    if (Slot() == nullptr) Slot() = new DeviceManager();
  } catch (...) {
  }
}

// Unload (dlclose or exit): every device ends as HMQ_Done ends it, joined;
// then the transports and the manager go.
[[gnu::destructor]] void OnUnload() {
  DeviceManager* manager = Slot();
  Slot() = nullptr;
  if (manager != nullptr) {
    manager->Shutdown();
    delete manager;
  }
  link::SetHx110UsbReceiverFactory(nullptr);
}

void ShutdownAtExit() {
  if (DeviceManager* manager = Slot()) manager->Shutdown();
}

}  // namespace

void EndBeforePlatformAtExit(PlatformUse use) noexcept {
  // Statics of this library: the handler also runs when it is unloaded.
  switch (use) {
    case PlatformUse::kUsbTransports: {
      static const platform::ExitAction afterTransports(&ShutdownAtExit);
      break;
    }
    case PlatformUse::kNotifications: {
      static const platform::ExitAction afterNotifications(&ShutdownAtExit);
      break;
    }
  }
}

DeviceManager* Manager() {
  // Made at load; a call that comes before the load's constructor ran (from
  // another library's constructor) makes it then.
  if (Slot() == nullptr) OnLoad();
  return Slot();
}

const std::string& ModuleFileName() { return FileName(); }

platform::ModuleHandle Module() { return platform::ModuleOf(&moduleAnchor); }

}  // namespace spectrometer::hx110::library
