// Load and unload of libhx2040, and the life of its device manager.
#include "spectrometer/hx2040/manager/library.hpp"

#include <mutex>
#include <new>

#include "platform/module.hpp"
#include "spectrometer/hx2040/operations/measurement_sink.hpp"

namespace spectrometer::hx2040::library {

namespace {

// The locks and the manager's slot, never destroyed: the host's threads
// and the bridge's window threads may still call in while the process
// ends; the manager itself is ended before the platform's objects (see
// ShutdownAtExit) and at unload.  They lie in the library's own storage, which
// goes with the library when it is unloaded.
struct State {
  std::mutex initDone;
  std::mutex pointer;
  std::shared_ptr<DeviceManager> manager;
};

State& Lasting() {
  alignas(State) static unsigned char storage[sizeof(State)];
  static State* const state = new (storage) State();
  return *state;
}

std::mutex& InitDoneLock() { return Lasting().initDone; }

std::mutex& PointerLock() { return Lasting().pointer; }

std::shared_ptr<DeviceManager>& Slot() { return Lasting().manager; }

std::string& FileName() {
  static std::string name;
  return name;
}

const char moduleAnchor = 0;

// Ends the manager: its devices, its thread (joined) and its transports.
// The object itself goes with the last reference.
void EndManager(std::shared_ptr<DeviceManager> manager) noexcept {
  if (manager) manager->Shutdown();
}

std::shared_ptr<DeviceManager> Take() {
  std::lock_guard guard(PointerLock());
  return std::move(Slot());
}

// Load: the library's own path, the debug log as the sink of its notices.
[[gnu::constructor]] void OnLoad() {
  try {
    FileName() = platform::ModulePath(platform::ModuleOf(&moduleAnchor));
    Log::InstallNoticeSink();
  } catch (...) {
  }
}

// Unload (dlclose or exit): the manager ends as HMQ_Done ends it, joined,
// and is deleted (at exit its devices were ended before, by ShutdownAtExit).
[[gnu::destructor]] void OnUnload() {
  std::lock_guard serial(InitDoneLock());
  EndManager(Take());
}

// At exit, before the platform's statics that the transports use end: the
// devices, the manager's thread and the transports end; the object stays
// for the unload handler.
void ShutdownAtExit() {
  std::shared_ptr<DeviceManager> manager;
  {
    std::lock_guard guard(PointerLock());
    manager = Slot();
  }
  if (manager) manager->Shutdown();
}

// Every device gets its measurement side, which asks the manager about
// synchronised cycles; a cycle starts one scan on each device (without
// waiting for the answer when the device says it is still busy).
std::unique_ptr<DeviceManager> MakeManager() {
  DeviceFactory devices = [](std::int32_t handle, SyncControl& sync) {
    return std::make_unique<Device>(handle, std::make_unique<MeasurementSink>(&sync));
  };
  SyncStarter starter = [](Device& device) { Measurement(device).StartSyncScan(device); };
  return std::make_unique<DeviceManager>(nullptr, std::move(devices), std::move(starter));
}

}  // namespace

std::shared_ptr<DeviceManager> Manager() {
  std::lock_guard guard(PointerLock());
  return Slot();
}

int Init(int port) {
  std::lock_guard serial(InitDoneLock());
  std::shared_ptr<DeviceManager> manager = Manager();
  if (!manager) {
    manager = MakeManager();
    std::lock_guard guard(PointerLock());
    Slot() = manager;
  }
  const int result = manager->OpenTransports(port);
  EndBeforePlatformAtExit(port == kPortUsbAndSerial || port == kPortUsbOnly
                              ? PlatformUse::kUsbTransports
                              : PlatformUse::kSerialTransports);
  return result;
}

void EndBeforePlatformAtExit(PlatformUse use) noexcept {
  // Statics of this library: the handler also runs when it is unloaded
  // (then after OnUnload, finding no manager).
  switch (use) {
    case PlatformUse::kSerialTransports: {
      static const platform::ExitAction afterSerial(&ShutdownAtExit);
      break;
    }
    case PlatformUse::kUsbTransports: {
      static const platform::ExitAction afterUsb(&ShutdownAtExit);
      break;
    }
    case PlatformUse::kNotifications: {
      static const platform::ExitAction afterNotifications(&ShutdownAtExit);
      break;
    }
  }
}

void Done() {
  std::lock_guard serial(InitDoneLock());
  EndManager(Take());
}

const std::string& ModuleFileName() { return FileName(); }

MeasurementSink& Measurement(Device& device) noexcept {
  return static_cast<MeasurementSink&>(
      device.Sink());  // every device of the library is made with one
}

platform::ModuleHandle Module() { return platform::ModuleOf(&moduleAnchor); }

}  // namespace spectrometer::hx2040::library
