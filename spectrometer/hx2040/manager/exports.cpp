// The 41 HMQ_ functions of libhx2040.  Each looks the manager up (-20 when
// there is none), checks its pointers (the function's neutral answer for a
// null one), forwards to the manager or to the handle's device (-4 when it
// is not listed or not activated) and returns the result unchanged.  No
// exception leaves a function.
#include "spectrometer/hx2040/hx2040.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "platform/clock.hpp"
#include "platform/module.hpp"
#include "platform/notice.hpp"
#include "spectrometer/hx2040/manager/library.hpp"
#include "spectrometer/hx2040/operations/measurement_sink.hpp"
#include "spectrometer/link/export_guard.hpp"

namespace {

namespace hx = spectrometer::hx2040;
using hx::library::Manager;
using spectrometer::link::OnDevice;

// Returned when `Manager()` finds the slot empty: before the first HMQ_Init, or after HMQ_Done or
// unload took the manager out of it.
constexpr int kNoManager = -20;
// The same value also serves as the catch-all answer of HMQ_GetVersionInfo and HMQ_SetSyncMode
// when an exception is caught.
constexpr int kNullArgument = hx::kResultInvalidArgument;
constexpr int kVersionUnreadable = -18;
// Written into the caller's buffer, terminator included, before the version is read, so a failed
// read still leaves a readable string.
constexpr char kNoVersion[] = "0.0.0.0";
constexpr std::string_view kLibrary = spectrometer::link::Hx2040Form::kLibrary;

// What the per-device functions answer when a check fails.
struct Answers {
  // OnDevice's look-up: the returned shared_ptr keeps the manager alive for the whole call, even
  // if HMQ_Done takes it out of the slot meanwhile.
  static auto Manager() { return hx::library::Manager(); }
  static constexpr int kNoManager = ::kNoManager;
  static constexpr int kNullArgument = ::kNullArgument;
  static constexpr int kUnknownHandle = hx::kResultUnknownHandle;
  // Logs the given text under the error category and always answers kNullArgument; a logging
  // exception is swallowed because the function is noexcept.
  static int Failed(const char* what) noexcept {
    if (what != nullptr) {
      try {
        hx::Log::DebugLog(spectrometer::link::category::kError, "HMQ %s", std::string_view(what));
      } catch (...) {
      }
    }
    return kNullArgument;
  }
};

// The device's measurement side; the cast inside library::Measurement holds because MakeManager's
// factory builds every Device with a MeasurementSink.
hx::MeasurementSink& M(hx::Device& device) noexcept { return hx::library::Measurement(device); }

}  // namespace

extern "C" {

// The short port widens to int; Init makes the manager only once but opens transports on every
// call. An exception is reported as a notice and answered with 0.
int HMQ_Init(short port) {
  try {
    return hx::library::Init(port);
  } catch (const std::exception& e) {
    platform::Notice(kLibrary, "HMQ_INIT", std::string("Exception ") + e.what());
  } catch (...) {
    platform::Notice(kLibrary, "HMQ_INIT", "Exception");
  }
  return 0;
}

// Takes the manager out of the slot and shuts it down under the init lock; later calls then get
// kNoManager.
int HMQ_Done(void) {
  try {
    hx::library::Done();
  } catch (...) {
    platform::Notice(kLibrary, "HMQ_Done", "Exception");
  }
  // The pause is taken even when Done threw.
  platform::SleepMs(hx::timing::kManagerPause.Ms());
  return 0;
}

int HMQ_GetNrOfDevices(void) {
  try {
    const auto manager = Manager();
    // -20 means no manager; the 0 from the catch means the count failed.
    return manager ? manager->GetNrOfDevices() : kNoManager;
  } catch (...) {
    return 0;
  }
}

int HMQ_GetList(unsigned listSize, unsigned* requiredSize, DeviceIdentity* list) {
  try {
    const auto manager = Manager();
    if (!manager) return kNoManager;
    // Null pointers answer 0, checked after the manager, so a missing manager still reports -20.
    if (requiredSize == nullptr || list == nullptr) return 0;
    return manager->GetDeviceIds(listSize, requiredSize, list);
  } catch (...) {
    return 0;
  }
}

int HMQ_Activate(const DeviceIdentity* device) {
  try {
    const auto manager = Manager();
    if (!manager) return kNoManager;
    // With no device there is no handle; kNoDevice (1000) is the library's "no device" value.
    if (device == nullptr) return hx::kNoDevice;
    // The serial field may fill every byte without a terminator; this copy is one byte longer and
    // zero-filled, so Activate always gets a terminated string.
    char serial[sizeof device->SerialNumber + 1] = {};
    std::memcpy(serial, device->SerialNumber, sizeof device->SerialNumber);
    return manager->Activate(serial);
  } catch (...) {
    return hx::kNoDevice;
  }
}

int HMQ_Deactivate(int handle) {
  try {
    const auto manager = Manager();
    // 1 only when a manager exists and it reports the handle deactivated.
    return manager && manager->Deactivate(handle) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int HMQ_GetHandleFromSerial(const char* serial) {
  try {
    const auto manager = Manager();
    // kNoDevice here means the serial is unknown or cannot be looked up; GetHandleFromSerial reads
    // only the snapshot, so it takes no device lock.
    if (!manager || serial == nullptr) return hx::kNoDevice;
    return manager->GetHandleFromSerial(serial);
  } catch (...) {
    return hx::kNoDevice;
  }
}

int HMQ_Register(HMQ_Window window) {
  try {
    const auto manager = Manager();
    if (!manager) return 0;
    const bool registered = manager->Register(window);
    // Registered whether or not Register succeeded, so the manager is shut down at exit before the
    // platform's notification statics end.
    hx::library::EndBeforePlatformAtExit(hx::library::PlatformUse::kNotifications);
    return registered ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int HMQ_PrepareMeasure(int handle, const MeasConfig* config) {
  // The trailing arguments are the pointers OnDevice checks before it calls the lambda.
  return OnDevice<Answers>(
      handle, [=](hx::Device& d) { return M(d).PrepareMeasure(d, config); }, config);
}

int HMQ_Measure(int handle, HMQ_Window window, unsigned short nrOfMeasurements) {
  return OnDevice<Answers>(
      handle, [=](hx::Device& d) { return M(d).Measure(d, window, nrOfMeasurements); });
}

int HMQ_GetLambda(int handle, double* lambda) {
  return OnDevice<Answers>(
      handle, [=](hx::Device& d) { return M(d).GetLambda(d, lambda); }, lambda);
}

int HMQ_GetNumPixels(int handle, unsigned short* count) {
  return OnDevice<Answers>(
      handle, [count](hx::Device& d) { return d.GetNumPixels(count); }, count);
}

int HMQ_GetParameter(int handle, unsigned size, unsigned* requiredSize, DeviceConfig* config) {
  return OnDevice<Answers>(
      handle, [=](hx::Device& d) { return d.GetParameter(size, requiredSize, config); },
      requiredSize, config);
}

int HMQ_GetSecure(int handle, unsigned size, const char* accessCode, unsigned* requiredSize,
                  void* buffer) {
  return OnDevice<Answers>(
      handle,
      [=](hx::Device& d) {
        return d.GetSecure(size, accessCode, requiredSize, static_cast<std::uint8_t*>(buffer));
      },
      accessCode, requiredSize, buffer);
}

int HMQ_GetScopeData(int handle, unsigned* timeLabel, double* values) {
  return OnDevice<Answers>(
      handle,
      [=](hx::Device& d) {
        // This read gets its own try: an exception from GetScopeValues becomes kScanWrongSize,
        // logged under the engine category, instead of the generic answer.
        try {
          return M(d).GetScopeValues(d, timeLabel, values);
        } catch (...) {
          // The read's own failure: no scan for the caller.
          hx::Log::DebugLog(spectrometer::link::category::kEngine,
                            "Device: Exception in GetScopeValues");
          return hx::kScanWrongSize;
        }
      },
      timeLabel, values);
}

int HMQ_GetSaturatedPixels(int handle, unsigned char* flags) {
  // Any nonzero result from the sink is folded to 1.
  return OnDevice<Answers>(
      handle, [=](hx::Device& d) { return M(d).GetSaturatedPixels(d, flags) != 0 ? 1 : 0; }, flags);
}

int HMQ_GetAnalogIn(int handle, unsigned char port, float* value) {
  return OnDevice<Answers>(
      handle, [=](hx::Device& d) { return d.GetAnalogIn(port, value); }, value);
}

int HMQ_GetDigIn(int handle, unsigned char port, unsigned char* value) {
  return OnDevice<Answers>(
      handle, [=](hx::Device& d) { return d.GetDigIn(port, value); }, value);
}

// Needs no manager, so it works before HMQ_Init; HMQ_GetVersionInfo also calls it to fill its
// third buffer.
int HMQ_GetDLLVersion(char* version) {
  if (version == nullptr) return kVersionUnreadable;
  std::memcpy(version, kNoVersion, sizeof kNoVersion);
  try {
    // Module() is the module that holds this library's anchor, so the version read is libhx2040's
    // own.
    const auto found = platform::ReadModuleVersion(hx::library::Module());
    if (!found) return kVersionUnreadable;
    char text[sizeof(VersionString)] = {};
    const int n = std::snprintf(text, sizeof text, "%d.%d.%d.%d", found->parts[0], found->parts[1],
                                found->parts[2], found->parts[3]);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text) return kVersionUnreadable;
    std::memcpy(version, text, static_cast<std::size_t>(n) + 1);
    return 0;
  } catch (...) {
    return kVersionUnreadable;
  }
}

int HMQ_GetVersionInfo(int handle, char* fpga, char* firmware, char* library) {
  try {
    const auto manager = Manager();
    if (!manager) return kNoManager;
    if (fpga == nullptr || firmware == nullptr || library == nullptr) return kNullArgument;
    const auto device = manager->FindDevice(handle);
    // An unknown handle leaves fpga and firmware untouched but still yields -4.
    const int result = device ? device->GetVersionInfo(fpga, firmware) : hx::kResultUnknownHandle;
    // The library version is written regardless of the device result, and its own failure does not
    // change the answer.
    HMQ_GetDLLVersion(library);
    return result;
  } catch (...) {
    return kNullArgument;
  }
}

// Only bytes6 is checked for null; a, b and n are passed on as given.
int HMQ_SaveSpectraToSDCard(int handle, unsigned char a, unsigned char b,
                            const unsigned char* bytes6, int n) {
  return OnDevice<Answers>(
      handle, [=](hx::Device& d) { return d.SaveSpectraToSDCard(a, b, bytes6, n); }, bytes6);
}

int HMQ_SetParameter(int handle, const DeviceConfig* config) {
  return OnDevice<Answers>(
      handle,
      [=](hx::Device& d) {
        DeviceConfig copy;  // the device adjusts what it sends; the caller's record stays as given
        // The whole record is copied byte for byte, so the device works on its own DeviceConfig.
        std::memcpy(&copy, config, sizeof copy);
        return d.SetParameter(&copy);
      },
      config);
}

int HMQ_SetSecure(int handle, const char* accessCode, const void* buffer) {
  return OnDevice<Answers>(
      handle,
      [=](hx::Device& d) {
        return d.SetSecure(accessCode, static_cast<const std::uint8_t*>(buffer));
      },
      accessCode, buffer);
}

int HMQ_SetAnalogOut(int handle, unsigned char port, float value) {
  return OnDevice<Answers>(handle, [=](hx::Device& d) { return d.SetAnalogOut(port, value); });
}

int HMQ_SetDigOut(int handle, unsigned char port, unsigned char value) {
  return OnDevice<Answers>(handle, [=](hx::Device& d) { return d.SetDigOut(port, value); });
}

int HMQ_PollScan(int handle) {
  return OnDevice<Answers>(handle, [](hx::Device& d) { return M(d).PollScan(); });
}

int HMQ_SetPwmOut(int handle, int port, int frequency, int dutyCycle) {
  return OnDevice<Answers>(handle,
                           [=](hx::Device& d) { return d.SetPwmOut(port, frequency, dutyCycle); });
}

int HMQ_StopMeasure(int handle) {
  return OnDevice<Answers>(handle, [](hx::Device& d) { return M(d).StopMeasure(d); });
}

int HMQ_SetSyncMode(int handle, unsigned char enable) {
  try {
    const auto manager = Manager();
    if (!manager) return kNoManager;
    // Not routed through OnDevice because the manager resolves the handle itself, as part of its
    // sync bookkeeping.
    return manager->SetSyncMode(handle, enable != 0);
  } catch (...) {
    return kNullArgument;
  }
}

int HMQ_GetFileSize(int handle, const char* name, unsigned* size) {
  return OnDevice<Answers>(
      handle, [=](hx::Device& d) { return d.GetFileSize(name, size); }, name, size);
}

// size stays a signed int on its way to the device, and the buffer is handed over as bytes.
int HMQ_GetFile(int handle, const char* name, void* buffer, int size) {
  return OnDevice<Answers>(
      handle,
      [=](hx::Device& d) { return d.GetFile(name, static_cast<std::uint8_t*>(buffer), size); },
      name, buffer);
}

int HMQ_GetFirstFile(int handle, char* name) {
  return OnDevice<Answers>(
      handle, [=](hx::Device& d) { return d.GetFirstFile(name); }, name);
}

int HMQ_GetNextFile(int handle, const char* previous, char* name) {
  return OnDevice<Answers>(
      handle, [=](hx::Device& d) { return d.GetNextFile(previous, name); }, previous, name);
}

int HMQ_DeleteFile(int handle, const char* name) {
  return OnDevice<Answers>(
      handle, [=](hx::Device& d) { return d.DeleteFile(name); }, name);
}

int HMQ_SetPrescanMode(int handle, unsigned char on) {
  return OnDevice<Answers>(handle, [=](hx::Device& d) { return d.SetPrescanMode(on); });
}

int HMQ_UseHighResAdc(int handle, unsigned char on) {
  return OnDevice<Answers>(handle, [=](hx::Device& d) { return d.UseHighResAdc(on); });
}

int HMQ_GetFirstDirectory(int handle, char* name) {
  return OnDevice<Answers>(
      handle, [=](hx::Device& d) { return d.GetFirstDirectory(name); }, name);
}

int HMQ_GetNextDirectory(int handle, const char* previous, char* name) {
  return OnDevice<Answers>(
      handle, [=](hx::Device& d) { return d.GetNextDirectory(previous, name); }, previous, name);
}

int HMQ_DeleteDirectory(int handle, const char* name) {
  return OnDevice<Answers>(
      handle, [=](hx::Device& d) { return d.DeleteDirectory(name); }, name);
}

int HMQ_SetDirectory(int handle, const unsigned char* directory) {
  return OnDevice<Answers>(
      handle, [=](hx::Device& d) { return d.SetDirectory(directory); }, directory);
}

// Not checked for length here; the measurement side decides how many values it writes.
int HMQ_GetDarkPixelData(int handle, double* values) {
  return OnDevice<Answers>(
      handle, [=](hx::Device& d) { return M(d).GetDarkPixelData(d, values); }, values);
}

}  // extern "C"
