/*
 * Drives the older electronics through a table of entry points bound from its library, one
 * specialization of LibraryCommunication per operation. Most operations first check Usable or
 * Loaded and return kNeutralNumber when the binding cannot be used, then call the entry through
 * the header's function type and log a failing answer. A measurement is set up in steps (pixel
 * selection, smoothing, strobe) and then started. FinishMeasurement switches the strobe off again
 * afterwards. Integration time and average are checked here against this generation's fixed
 * limits.
 */
#include "prismol/devices/usb1_communication.hpp"

#include <array>
#include <cmath>
#include <cstring>

#include "platform/clock.hpp"
#include "prismol/log/log_text.hpp"
#include "spectrometer/hx110/hx110.h"

namespace prismol {

namespace {

// Each enumerator from kGetDetectorType to kGetDigIn is the index of the row of kNames in the same
// order, and Bound(index) fetches that entry, so the two lists must be reordered together or a
// call reaches the wrong function. Enumeration starts at kAlikeEntries, above the indices of the
// shared entries such as kInitEntry.
enum Entry : std::size_t {
  kGetDetectorType = kAlikeEntries,
  kGetFirmwareVersion,
  kCorrectDynamicDark,
  kSetSaturationDetection,
  kGetNumChannels,
  kGetNumPixels,
  kGetGain,
  kSetGain,
  kGetOffset,
  kSetOffset,
  kGetStartStopPixel,
  kSetStartStopPixel,
  kGetWLCoef,
  kSetPixelSelection,
  kGetScopeData,
  kSetDigOut,
  kMeasure,
  kGetSaturatedPixels,
  kSetSmoothing,
  kMeasureByInterval,
  kStopInterval,
  kSetStrobeControl,
  kGetDigIn,
  kRegister,
  kEntryCount
};

// The first text of each row is looked up in the library; the second is what Bind prints when the
// lookup fails (for example "SetStrobe not found").
constexpr auto kNames = LibraryNames<kEntryCount>({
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
});

// The size the bridge offers the library for its list, bytes.
constexpr unsigned kListBytes = kMaxListedDevices * sizeof(DeviceSerialEntry);
// The serial field of a list entry must be as wide as the buffer LibraryActivate fills, so a
// serial taken from the list fits it.
static_assert(sizeof(DeviceSerialEntry::SerialNumber) == kListSerialBytes);

// Bytes the library writes: the firmware identifier and its zero, the
// detector's name with its zero and fill bytes (at most 20).
constexpr std::size_t kFirmwareTextBytes = 5;
// The name buffer passed to GetDetectorType is zeroed and larger than the most the library writes,
// so the copied name always ends inside it.
constexpr std::size_t kDetectorNameBytes = 32;
// Serial number characters the library's activation reads.
constexpr std::size_t kActivateSerialCharacters = 9;
constexpr unsigned short kStrobeOff = 0;
constexpr int kSmoothingUnused = 0;

// Hands the shared code this communication's id and name, its library file, its log, the bound
// names, the entry that drives digital outputs, kNeutralNumber where the other generation puts
// kNoDevice, and the output that drives the shutter.
constexpr LibraryTable kTable{
    kUsb1Communication, "USB1Communication", kUsb1LibraryFile,  &Usb1CommunicationLog, kNames,
    kSetDigOut,         kNeutralNumber,      kUsb1ShutterOutput};

// Compile-time check through HasAlikeEntries against this library's header declarations of Done,
// Deactivate, SetDigOut and Register.
static_assert(HasAlikeEntries(&HMQ_Done, &HMQ_Deactivate, &HMQ_M_SetDigOut, &HMQ_Register));

}  // namespace

using Usb1Operations = LibraryCommunication<Usb1Communication>;

template <>
int Usb1Operations::LibraryInit(short port) {
  // The entry is called through the function type the library's header declares, so a change of
  // that declaration reaches every call of it.
  return Bound<decltype(&HMQ_Init)>(kInitEntry)(port);
}

template <>
int Usb1Operations::ProbeDigitalInput(std::int32_t handle) {
  // The inputs read are discarded; only the library's answer is returned.
  std::uint8_t inputs = 0;
  return Bound<decltype(&HMQ_M_GetDigIn)>(kGetDigIn)(handle, &inputs);
}

template <>
LibraryList Usb1Operations::ReadList() {
  PRISMOL_LOG(Log(), LogLevel::kDebug, "updateDevices -- vor dll.GetList");
  // The library writes DeviceSerialEntry records into a buffer of kListBytes, room for
  // kMaxListedDevices of them.
  return ReadEntries<DeviceSerialEntry>(Bound<decltype(&HMQ_GetList)>(kGetListEntry), kListBytes,
                                        0);
}

template <>
int Usb1Operations::LibraryActivate(const char* serialNumber) {
  // Zeroed first: a null serial passes an all-zero buffer, and a longer one is cut to
  // kActivateSerialCharacters with the rest of the buffer still zero.
  char serial[kListSerialBytes] = {};
  if (serialNumber != nullptr)
    CopyLibraryText(serial, sizeof serial, serialNumber, kActivateSerialCharacters);
  return Bound<decltype(&HMQ_Activate)>(kActivateEntry)(serial);
}

template <>
int Usb1Operations::Measure(std::int32_t handle, std::uint8_t channel, std::uint16_t startPixel,
                            std::uint16_t endPixel, float intTime, std::int32_t average,
                            std::uint16_t smooth, std::uint16_t strobe) {
  // Usable gets the operation's name; a binding that cannot be used gives kNeutralNumber without
  // calling the library.
  if (!Usable("measure")) return kNeutralNumber;
  // Each step stops the set-up at its failure; nothing is undone.
  int result = Bound<decltype(&HMQ_M_SetPixelSelection)>(kSetPixelSelection)(handle, channel,
                                                                             startPixel, endPixel);
  if (result != 0) {
    PRISMOL_LOG(
        Log(), LogLevel::kDebug,
        "measure -- dll.SetPixelSelection Fehlernummer %d, Kanal %d, Startpixel %d, Endpixel %d",
        result, channel, startPixel, endPixel);
    return result;
  }
  // Only the channel's smoothing width is passed; the last argument is the fixed kSmoothingUnused.
  result = Bound<decltype(&HMQ_M_SetSmoothing)>(kSetSmoothing)(handle, channel, smooth,
                                                               kSmoothingUnused);
  if (result != 0) {
    PRISMOL_LOG(Log(), LogLevel::kDebug,
                "measure -- dll.SetSmoothing Fehlernummer %d, Kanal %d, Glättung %d", result,
                channel, smooth);
    return result;
  }
  result = Bound<decltype(&HMQ_M_SetStrobeControl)>(kSetStrobeControl)(handle, strobe);
  if (result != 0) {
    PRISMOL_LOG(Log(), LogLevel::kDebug, "measure -- dll.SetStrobe Fehlernummer %d, strobe %d",
                result, strobe);
    return result;
  }
  // Valid times are whole milliseconds within the library's range; the
  // truncation of anything else is only what the library receives.
  const int ms = static_cast<int>(intTime);
  result = Bound<decltype(&HMQ_M_Measure)>(kMeasure)(handle, ms, average, MessageWindow());
  if (result != 0) {
    PRISMOL_LOG(Log(), LogLevel::kDebug,
                "measure -- dll.Measure Fehlernummer %d, Integrationszeit %d, Average %d", result,
                ms, average);
  } else {
    PRISMOL_LOG(Log(), LogLevel::kInfo, "measure -- Messung erfolgreichgestartet");
  }
  return result;
}

template <>
int Usb1Operations::FinishMeasurement(std::int32_t handle) {
  // Loaded, not Usable, guards this call, so no operation name is passed to the check.
  if (!Loaded()) return kNeutralNumber;
  PRISMOL_LOG(Log(), LogLevel::kTrace, "finishMeasurement -- abbrechen des strobes");
  // Sets the strobe to kStrobeOff after a measurement, undoing the strobe that Measure set.
  const int result =
      Bound<decltype(&HMQ_M_SetStrobeControl)>(kSetStrobeControl)(handle, kStrobeOff);
  if (result != 0)
    PRISMOL_LOG(Log(), LogLevel::kDebug,
                "finishMeasurement -- dll.SetStrobe Fehlernummer %d, strobe 0", result);
  return result;
}

// The library offers no stop of a single measurement.
template <>
int Usb1Operations::StopMeasure(std::int32_t) {
  // Always reports success, so a caller's stop goes on without a library call.
  return 0;
}

template <>
int Usb1Operations::SetStrobe(std::int32_t handle, std::uint16_t strobe) {
  // Same call as in Measure, without the rest of the set-up; the log text carries the measure
  // prefix.
  if (!Loaded()) return kNeutralNumber;
  const int result = Bound<decltype(&HMQ_M_SetStrobeControl)>(kSetStrobeControl)(handle, strobe);
  if (result != 0)
    PRISMOL_LOG(Log(), LogLevel::kDebug, "measure -- dll.SetStrobe Fehlernummer %d, strobe %d",
                result, strobe);
  return result;
}

template <>
int Usb1Operations::GetFirmware(std::int32_t handle, char* text, std::size_t capacity) {
  if (!Usable("getFirmware")) return kNeutralNumber;
  // Zeroed so the copy finds its end inside the buffer; on failure `text` is left as it was.
  char firmware[kFirmwareTextBytes] = {};
  const int result =
      Bound<decltype(&HMQ_M_GetFirmwareVersion)>(kGetFirmwareVersion)(handle, firmware);
  if (result != 0) {
    PRISMOL_LOG(Log(), LogLevel::kDebug, "getFirmware -- dll.GetFirmwareVersion Fehlernummer %d",
                result);
    return result;
  }
  // CopyLibraryText receives the caller's capacity and reads at most the five library bytes.
  CopyLibraryText(text, capacity, firmware, sizeof firmware);
  return result;
}

template <>
int Usb1Operations::GetDetectorType(std::int32_t handle, char* text, std::size_t capacity) {
  if (!Usable("getDetectorType")) return kNeutralNumber;
  unsigned char type = 0;
  char name[kDetectorNameBytes] = {};
  // The library's answer is not used: a name it did not write stays empty
  // and the record's check of the name finds it.
  Bound<decltype(&HMQ_M_GetDetectorType)>(kGetDetectorType)(handle, &type, name);
  // The name is copied whatever the library answered; a name it did not write copies as empty.
  CopyLibraryText(text, capacity, name, sizeof name);
  PRISMOL_LOG(
      Log(), LogLevel::kDebug,
      "getDetectorType -- dll.GetDetectorType oder dll.CorrectDynamicDark mit Fehlernummer %d", 0);
  // Always success; the log line always reports 0 as the failure number.
  return 0;
}

template <>
int Usb1Operations::GetNoChannel(std::int32_t handle, std::uint8_t* channels) {
  if (!Usable("getNoChannel")) return kNeutralNumber;
  // The count is written straight into the caller's byte; a null pointer is handed to the library
  // as it is.
  const int result = Bound<decltype(&HMQ_M_GetNumChannels)>(kGetNumChannels)(handle, channels);
  if (result != 0)
    PRISMOL_LOG(Log(), LogLevel::kDebug, "getNoChannel -- dll.GetNumChannels Fehlernummer %d",
                result);
  return result;
}

template <>
int Usb1Operations::GetNoPixel(std::int32_t handle, std::uint32_t* pixels) {
  if (!Usable("getNoPixel")) return kNeutralNumber;
  int count = 0;
  const int result = Bound<decltype(&HMQ_M_GetNumPixels)>(kGetNumPixels)(handle, &count);
  if (result != 0) {
    PRISMOL_LOG(Log(), LogLevel::kDebug, "getNoPixel -- dll.GetNumPixels Fehlernummer %d", result);
  } else if (pixels != nullptr) {
    *pixels = count < 0 ? 0 : static_cast<std::uint32_t>(count);  // a negative count is no pixel
  }
  return result;
}

template <>
int Usb1Operations::GetStartStopPixel(std::int32_t handle, std::uint8_t channel,
                                      std::uint16_t* first, std::uint16_t* last) {
  if (!Usable("getStartStopPixel")) return kNeutralNumber;
  short start = 0;
  short stop = 0;
  const int result =
      Bound<decltype(&HMQ_M_GetStartStopPixel)>(kGetStartStopPixel)(handle, channel, &start, &stop);
  if (result != 0) {
    PRISMOL_LOG(Log(), LogLevel::kDebug,
                "getStartStopPixel -- dll.GetStartStopPixel Fehlernummer %d", result);
    return result;
  }
  // The library's shorts are reinterpreted as unsigned: a stop of -1 would come out as 65535. On
  // failure neither output is touched.
  if (first != nullptr) *first = static_cast<std::uint16_t>(start);
  if (last != nullptr) *last = static_cast<std::uint16_t>(stop);
  return result;
}

template <>
int Usb1Operations::SetPixelSelection(std::int32_t handle, std::uint8_t channel,
                                      std::uint16_t first, std::uint16_t last) {
  if (!Usable("setPixelSelection")) return kNeutralNumber;
  // The pixel range is passed on unchecked; the library's answer decides.
  const int result =
      Bound<decltype(&HMQ_M_SetPixelSelection)>(kSetPixelSelection)(handle, channel, first, last);
  if (result != 0) {
    PRISMOL_LOG(Log(), LogLevel::kDebug,
                "setPixelSelection -- dll.SetPixelSelection Fehlernummer %d, Kanal %d, Startpixel "
                "%d, Endpixel %d",
                result, channel, first, last);
  }
  return result;
}

template <>
int Usb1Operations::GetWLCoeff(std::int32_t handle, std::uint8_t channel, float coefficients[5]) {
  if (!Usable("getWLCoeff")) return kNeutralNumber;
  // The caller's array must hold the five coefficients the library writes.
  const int result = Bound<decltype(&HMQ_M_GetWLCoef)>(kGetWLCoef)(handle, channel, coefficients);
  if (result != 0)
    PRISMOL_LOG(Log(), LogLevel::kDebug, "getWLCoeff -- dll.GetWLCoef Fehlernummer %d", result);
  return result;
}

template <>
bool Usb1Operations::IntTimeIsValid(std::int32_t, float intTime) {
  // Written so that a time that is no number fails the range as well.
  if (!(intTime >= static_cast<float>(kUsb1MinIntegrationMs) &&
        intTime <= static_cast<float>(kUsb1MaxIntegrationMs))) {
    PRISMOL_LOG(Log(), LogLevel::kDebug,
                "intTimeIsValid -- ungültige Integrationszeit %f, minimal %d, maximal %d", intTime,
                kUsb1MinIntegrationMs, kUsb1MaxIntegrationMs);
    return false;
  }
  const float whole = std::trunc(intTime);
  // Example: 2.5 truncates to 2.0, differs from 2.5 and is turned down, while 100.0 passes.
  if (whole != intTime) {
    PRISMOL_LOG(Log(), LogLevel::kDebug,
                "intTimeIsValid -- Integrationszeit %f muss ganzzahlig sein %f", intTime, whole);
    return false;
  }
  PRISMOL_LOG(Log(), LogLevel::kTrace,
              "intTimeIsValid -- ok, Integrationszeit %f ist groesser als minimale %d und kleiner "
              "als maximale Zeit %d",
              intTime, kUsb1MinIntegrationMs, kUsb1MaxIntegrationMs);
  return true;
}

template <>
bool Usb1Operations::AverageIsValid(std::int32_t average) {
  // The cast sends negative averages far above the limit: -1 becomes 4294967295 and is turned
  // down, while 0 and 32767 pass.
  return static_cast<std::uint32_t>(average) <= kUsb1MaxAverage;
}

template <>
void Usb1Operations::GetValidIntegrationLimits(std::int32_t, float limits[2]) {
  // The largest time goes first and the smallest second, the same order the other generation uses.
  limits[0] = static_cast<float>(kUsb1MaxIntegrationMs);
  limits[1] = static_cast<float>(kUsb1MinIntegrationMs);
}

// The library writes the channel's selected pixels; `pixels` is not used.
template <>
int Usb1Operations::GetRawData(std::int32_t handle, std::uint8_t channel, double* counts,
                               std::int32_t* saturated, std::uint32_t) {
  if (!Usable("getRawData")) return kNeutralNumber;
  // `counts` must hold the selected pixels the library writes; a failure here skips the flags
  // altogether.
  int result = Bound<decltype(&HMQ_M_GetScopeData)>(kGetScopeData)(handle, channel, counts);
  if (result != 0) {
    PRISMOL_LOG(Log(), LogLevel::kDebug, "getRawData -- dll.GetScopeData Fehlernummer %d", result);
    return result;
  }
  // One 32-bit flag per pixel; a failure leaves the flags as they are.
  result =
      Bound<decltype(&HMQ_M_GetSaturatedPixels)>(kGetSaturatedPixels)(handle, channel, saturated);
  if (result != 0)
    PRISMOL_LOG(Log(), LogLevel::kDebug, "getRawData -- dll.GetSaturatedPixels Fehlernummer %d",
                result);
  return result;
}

// The library offers the bridge no analog output.
template <>
int Usb1Operations::SetAnalogOut(std::int32_t, int, float) {
  // Reports success without any output being set.
  return 0;
}

template <>
void Usb1Operations::InvalidPort() {
  // Only logs; the port is not used.
  PRISMOL_LOG(Log(), LogLevel::kWarn, "setDigitalOut -- portID unzulässig, gültig nur 1-10");
}

template <>
unsigned char Usb1Operations::OutputOfPort(int port) {
  // Example: port 1 drives output 9, port 5 output 3, port 10 output 8, the shutter output.
  return Usb1OutputOfPort(port);
}

// The path defaults to the library beside the bridge (see the header); a missing file leaves the
// binding unusable.
Usb1Communication::Usb1Communication(const std::string& libraryPath)
    : LibraryCommunication(kTable, libraryPath) {}

// Called here, while the derived part of the object still exists, rather than left to the base's
// destructor.
Usb1Communication::~Usb1Communication() { StopAndUnload(nullptr, nullptr); }

// Explicit instantiation emits the members of the shared template for this type in this file,
// where the specializations above are visible.
template class LibraryCommunication<Usb1Communication>;

}  // namespace prismol
