/*
 * Binds the older interface library and routes that generation's own steps to it: each step casts
 * the bound entry at its Entry index to the C type of that function and calls it. kNames lists the
 * exported names in the same order as Entry, so an enum value selects the address bound for its
 * name. ReadList hands the library a zeroed buffer of packed entries, lets UsableCount decide how
 * many of them to keep, and copies each kept entry's serial and status into the caller's vector.
 * The destructor stops the window thread and unloads the library.
 */
#include "prismol/hx110_communication.hpp"

#include <array>
#include <cstring>

#include "prismol/log_text.hpp"

namespace prismol {

namespace {

// One entry of the older library's list: the serial number as a
// zero-terminated text in 10 bytes, then the status.
#pragma pack(push, 1)
struct DeviceSerialEntry {
  char serialNumber[kListSerialBytes];
  std::uint8_t status;
};
#pragma pack(pop)
// Packing to one byte keeps the library's layout of 10 serial bytes and one status byte with no
// padding; with 20 entries the offered buffer is 20 × 11 = 220 bytes.
static_assert(sizeof(DeviceSerialEntry) == 11);

using InitFunction = int (*)(int port);
using DoneFunction = int (*)();
using GetListFunction = int (*)(unsigned size, unsigned* required, DeviceSerialEntry* entries);
using DeactivateFunction = int (*)(int handle);
using RegisterFunction = int (*)(std::uintptr_t window);
using GetDigInFunction = int (*)(int handle, std::uint8_t* inputs);

// The order must match kNames, because Bound(index) reads the address bound at that position;
// kInit to kDeactivate follow the shared alike order and kRegister comes last.
enum Entry : std::size_t {
  kInit, kDone, kGetList, kActivate, kDeactivate, kGetDetectorType, kGetFirmwareVersion, kCorrectDynamicDark,
  kSetSaturationDetection, kGetNumChannels, kGetNumPixels, kGetGain, kSetGain, kGetOffset, kSetOffset,
  kGetStartStopPixel, kSetStartStopPixel, kGetWLCoef, kSetPixelSelection, kGetScopeData, kSetDigOut, kMeasure,
  kGetSaturatedPixels, kSetSmoothing, kMeasureByInterval, kStopInterval, kSetStrobeControl, kGetDigIn, kRegister,
  kEntryCount
};

constexpr std::array<BoundName, kEntryCount> kNames{{
    {"HMQ_Init", "Init"},
    {"HMQ_Done", "Done"},
    {"HMQ_GetList", "GetList"},
    {"HMQ_Activate", "Activate"},
    {"HMQ_Deactivate", "Deactivate"},
    {"HMQ_M_GetDetectorType", "GetDetectorType"},
    {"HMQ_M_GetFirmwareVersion", "GetFirmwareVersion"},
    {"HMQ_M_CorrectDynamicDark", "CorrectDynamicDark"},
    {"HMQ_M_SetSaturationDetection", "SetSaturationDetection"},
    {"HMQ_M_GetNumChannels", "GetNumChannels"},
    {"HMQ_M_GetNumPixels", "GetNumPixels"},
    {"HMQ_M_GetGain", "GetGain"},
    {"HMQ_M_SetGain", "SetGain"},
    {"HMQ_M_GetOffset", "GetOffset"},
    {"HMQ_M_SetOffset", "SetOffset"},
    {"HMQ_M_GetStartStopPixel", "GetStartStopPixel"},
    {"HMQ_M_SetStartStopPixel", "SetStartStopPixel"},
    {"HMQ_M_GetWLCoef", "GetWLCoef"},
    {"HMQ_M_SetPixelSelection", "SetPixelSelection"},
    {"HMQ_M_GetScopeData", "GetScopeData"},
    {"HMQ_M_SetDigOut", "SetDigOut"},
    {"HMQ_M_Measure", "Measure"},
    {"HMQ_M_GetSaturatedPixels", "GetSaturatedPixels"},
    {"HMQ_M_SetSmoothing", "SetSmoothing"},
    {"HMQ_M_MeasureByInterval", "MeasureByInterval"},
    {"HMQ_M_StopInterval", "StopInterval"},
    {"HMQ_M_SetStrobeControl", "SetStrobe"},
    {"HMQ_M_GetDigIn", "GetDigIn"},
    {"HMQ_Register", "Register"},
}};

// The size the bridge offers the library for its list, bytes.
constexpr unsigned kListBytes = kMaxListedDevices * sizeof(DeviceSerialEntry);

}  // namespace

// Resolves the library's path from kUsb1LibraryFile, then delegates to the constructor that binds
// it.
Usb1Communication::Usb1Communication() : Usb1Communication(InterfaceLibraryPath(kUsb1LibraryFile)) {}

Usb1Communication::Usb1Communication(const std::string& libraryPath)
    : UsbCommunication(kUsb1Communication, "USB1Communication", kUsb1LibraryFile, Usb1CommunicationLog()) {
  // Binds in the order of kNames, which the Entry indices rely on.
  BindLibrary(libraryPath, kNames);
}

Usb1Communication::~Usb1Communication() {
  // Called here, while this class's library operations still exist; it is given no JNI environment
  // and no place for Done's result.
  StopAndUnload(nullptr, nullptr);
}

int Usb1Communication::LibraryInit(short port) { return Bound<InitFunction>(kInit)(port); }
int Usb1Communication::LibraryDone() { return Bound<DoneFunction>(kDone)(); }
int Usb1Communication::LibraryRegister(platform::WindowId window) {
  return Bound<RegisterFunction>(kRegister)(window);
}
int Usb1Communication::LibraryDeactivate(std::int32_t handle) {
  return Bound<DeactivateFunction>(kDeactivate)(handle);
}
int Usb1Communication::ProbeDigitalInput(std::int32_t handle) {
  // The inputs read are discarded; only the call's result counts, where non-zero means the device
  // does not answer.
  std::uint8_t inputs = 0;
  return Bound<GetDigInFunction>(kGetDigIn)(handle, &inputs);
}

int Usb1Communication::ReadList(std::vector<ListedDevice>& devices) {
  DeviceSerialEntry entries[kMaxListedDevices];
  // Zeroed, so entries the library leaves unfilled read as empty serials with status 0.
  std::memset(entries, 0, sizeof entries);
  PRISMOL_LOG(Log(), LogLevel::kDebug, "updateDevices -- vor dll.GetList");
  unsigned required = 0;
  // Offers kListBytes; the library writes the size it needs into required.
  const int count = Bound<GetListFunction>(kGetList)(kListBytes, &required, entries);
  // UsableCount weighs the answer, the required size and the offered size to decide how many
  // entries are copied.
  const int used = UsableCount(count, required, kListBytes);
  devices.clear();
  // BoundedSerial reads at most 10 bytes, so a serial that fills its field without a terminator is
  // not overrun.
  for (int i = 0; i < used; ++i) devices.push_back({BoundedSerial(entries[i].serialNumber), entries[i].status});
  // Returns the library's own answer rather than the number of entries copied, so the caller sees
  // it unchanged.
  return count;
}

}  // namespace prismol
