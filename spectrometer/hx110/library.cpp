// Load and unload of libhx110.
#include "spectrometer/hx110/library.hpp"

#include <mutex>
#include <new>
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

// The manager's slot and its lock, never destroyed: host threads may still
// be inside calls while the process ends, each holding the manager it found.
// They lie in the library's own storage, which goes with the library when it
// is unloaded.
struct State {
  std::mutex lock;
  std::shared_ptr<DeviceManager> manager;
  bool ended = false;  // ended at unload or exit: no manager is made again
};

State& Lasting() {
  alignas(State) static unsigned char storage[sizeof(State)];
  static State* const state = new (storage) State();
  return *state;
}

// The manager, made by the first call (the load, or a call from another
// library's constructor that comes before it); null once ended.
std::shared_ptr<DeviceManager> Made() {
  State& state = Lasting();
  std::lock_guard guard(state.lock);
  if (!state.manager && !state.ended) state.manager = std::make_shared<DeviceManager>();
  return state.manager;
}

// Every device ends as HMQ_Done ends it, joined; then the transports.  The
// manager goes with the last reference: a call still running finishes on
// it, later calls find none.
void End() noexcept {
  std::shared_ptr<DeviceManager> manager;
  {
    State& state = Lasting();
    std::lock_guard guard(state.lock);
    state.ended = true;
    manager = std::move(state.manager);
  }
  if (manager) manager->Shutdown();
}

// Load: the library's own path, the debug log as the sink of its notices,
// the USB port's receive thread, the manager.
[[gnu::constructor]] void OnLoad() {
  try {
    FileName() = platform::ModulePath(platform::ModuleOf(&moduleAnchor));
    Log::InstallNoticeSink();
    link::SetHx110UsbReceiverFactory(&UsbReceiveThread::Create);
    Made();
  } catch (...) {
  }
}

// Unload (dlclose or exit): the manager ends.
[[gnu::destructor]] void OnUnload() {
  End();
  link::SetHx110UsbReceiverFactory(nullptr);
}

void ShutdownAtExit() { End(); }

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

std::shared_ptr<DeviceManager> Manager() {
  try {
    return Made();
  } catch (...) {
    return nullptr;  // no memory for it
  }
}

const std::string& ModuleFileName() { return FileName(); }

platform::ModuleHandle Module() { return platform::ModuleOf(&moduleAnchor); }

}  // namespace spectrometer::hx110::library
