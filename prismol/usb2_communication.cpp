/*
 * Binds the type-2 library's entry points by name when constructed and forwards the base class's
 * library hooks to them. The enum and the name table share one order, so an enum value indexes the
 * bound table directly. Bound casts a stored address to the type of the matching header
 * declaration before calling it. ReadList asks the library to rebuild its list, reads the list
 * into a zeroed local array and keeps the usable entries as serial and status.
 */
#include "prismol/usb2_communication.hpp"

#include <array>
#include <cstring>

#include "prismol/log_text.hpp"
#include "spectrometer/hx2040/hx2040.h"

namespace prismol {

namespace {

// The order must match kNames entry for entry; kEntryCount sizes the name table.
enum Entry : std::size_t {
  kInit, kDone, kGetList, kActivate, kDeactivate, kPrepareMeasure, kMeasure, kGetVersionInfo, kGetParameter,
  kStopMeasure, kGetScopeData, kGetSaturatedPixels, kSetDigOut, kGetNrOfDevices, kSetAnalogOut, kGetDigIn,
  kRegister, kEntryCount
};

// The first of each pair is the exported symbol; both are handed to BindLibrary.
constexpr std::array<BoundName, kEntryCount> kNames{{
    {"HMQ_Init", "Init"},
    {"HMQ_Done", "Done"},
    {"HMQ_GetList", "GetList"},
    {"HMQ_Activate", "Activate"},
    {"HMQ_Deactivate", "Deactivate"},
    {"HMQ_PrepareMeasure", "PrepareMeasure"},
    {"HMQ_Measure", "Measure"},
    {"HMQ_GetVersionInfo", "GetVersionInfo"},
    {"HMQ_GetParameter", "GetParameter"},
    {"HMQ_StopMeasure", "StopMeasure"},
    {"HMQ_GetScopeData", "GetScopeData"},
    {"HMQ_GetSaturatedPixels", "GetSaturatedPixels"},
    {"HMQ_SetDigOut", "SetDigOut"},
    {"HMQ_GetNrOfDevices", "GetNrOfDevices"},
    {"HMQ_SetAnalogOut", "SetAnalogOut"},
    {"HMQ_GetDigIn", "GetDigIn"},
    {"HMQ_Register", "Register"},
}};

// The size the bridge offers the library for its list, bytes.
constexpr unsigned kListBytes = 1500;
constexpr unsigned char kProbePort = 0;

}  // namespace

// Delegates to the path constructor with the library file beside the bridge library.
Usb2Communication::Usb2Communication() : Usb2Communication(InterfaceLibraryPath(kUsb2LibraryFile)) {}

Usb2Communication::Usb2Communication(const std::string& libraryPath)
    : UsbCommunication(kUsb2Communication, "USB2Communication", kUsb2LibraryFile, Usb2CommunicationLog()) {
  BindLibrary(libraryPath, kNames);
}

Usb2Communication::~Usb2Communication() {
  StopAndUnload(nullptr, nullptr);
}

// Each wrapper casts to the header prototype's type via decltype, so arguments convert as that
// prototype declares. The index passed must name the same function.
int Usb2Communication::LibraryInit(short port) { return Bound<decltype(&HMQ_Init)>(kInit)(port); }
int Usb2Communication::LibraryDone() { return Bound<decltype(&HMQ_Done)>(kDone)(); }
int Usb2Communication::LibraryRegister(platform::WindowId window) {
  return Bound<decltype(&HMQ_Register)>(kRegister)(window);
}
int Usb2Communication::LibraryDeactivate(std::int32_t handle) {
  return Bound<decltype(&HMQ_Deactivate)>(kDeactivate)(handle);
}
int Usb2Communication::ProbeDigitalInput(std::int32_t handle) {
  unsigned char value = 0;
  // Only the call's result is returned; the value read into `value` is discarded.
  return Bound<decltype(&HMQ_GetDigIn)>(kGetDigIn)(handle, kProbePort, &value);
}

int Usb2Communication::ReadList(std::vector<ListedDevice>& devices) {
  DeviceIdentity entries[kMaxListedDevices];
  // Zeroing makes entries the library does not fill hold no leftover bytes.
  std::memset(entries, 0, sizeof entries);
  PRISMOL_LOG(Log(), LogLevel::kDebug, "updateDevices -- vor dll.GetNrOfDevices");
  Bound<decltype(&HMQ_GetNrOfDevices)>(kGetNrOfDevices)();  // rebuilds the library's list
  unsigned required = kListBytes;
  // `required` is passed in as the buffer size and may come back changed. The raw `count` is
  // returned unchanged to the caller, even when fewer entries are used.
  const int count = Bound<decltype(&HMQ_GetList)>(kGetList)(kListBytes, &required, entries);
  const int used = UsableCount(count, required, kListBytes);
  devices.clear();
  // The output vector is rebuilt from scratch, one serial and status pair per usable entry.
  for (int i = 0; i < used; ++i) devices.push_back({BoundedSerial(entries[i].SerialNumber), entries[i].Status});
  return count;
}

}  // namespace prismol
