/*
 * Drives the newer electronics through a table of entry points bound from its library. Channel and
 * pixel-selection arguments are ignored because the device has one channel, and a measurement is
 * described by one MeasConfig built from the detector type and handed to PrepareMeasure before the
 * start. The device configuration is read with GetParameter and cached per handle, and detector
 * type, pixel count, pixel range, wavelength coefficients and the minimum integration time are all
 * taken from that cache. Strobe and pixel selection travel only inside MeasConfig, so their
 * separate setters do nothing.
 */
#include "prismol/devices/usb2_communication.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "platform/clock.hpp"
#include "prismol/log/console.hpp"
#include "prismol/log/log_text.hpp"
#include "spectrometer/hx2040/hx2040.h"

namespace prismol {

namespace {

// Each enumerator from kPrepareMeasure to kGetDigIn is the index of the row of kNames in the same
// order; reordering one list without the other binds the wrong function to an index.
enum Entry : std::size_t {
  kPrepareMeasure = kAlikeEntries,
  kMeasure,
  kGetVersionInfo,
  kGetParameter,
  kStopMeasure,
  kGetScopeData,
  kGetSaturatedPixels,
  kSetDigOut,
  kGetNrOfDevices,
  kSetAnalogOut,
  kGetDigIn,
  kRegister,
  kEntryCount
};

constexpr auto kNames = LibraryNames<kEntryCount>({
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
});

// The size the bridge offers the library for its list, bytes.
constexpr unsigned kListBytes = 1500;
// The input read when probing a handle; its value is discarded.
constexpr unsigned char kProbePort = 0;

constexpr int kNoDetectorType = 0;
constexpr int kDetectorTypes = 10;
// Indexed by the device's sensor type; row 0 stands for every type outside 1 to 10.
constexpr const char* kDetectorNames[kDetectorTypes + 1] = {
    "???????", "HAMS8378_256", "HAMS8378_1024", "ILX554",   "HAMS9201", "TCD1304",
    "TSL1301", "TSL1401",      "HAMS8378_512",  "HAMS9840", "ILX511"};
// Minimum integration times by the same index as kDetectorNames; row 0 is kUnknownMinimum.
constexpr float kMinIntegrationTimes[kDetectorTypes + 1] = {
    kUnknownMinimum, 0.56f, 2.2f, 1.1f, 0.52f, 0.01f, 0.06f, 0.07f, 1.1f, 2.17f, 1.1f};
// Detector types whose scans the device corrects for the dark pixels.
constexpr int kDarkCorrectedTypes[] = {3, 5, 9, 10};
constexpr int kIlx554 = 3;
// Passed as ForgetPercentage whenever dark correction is on.
constexpr std::uint8_t kForgetAll = 100;
constexpr std::uint8_t kSaturationDetection = 1;
constexpr std::uint8_t kSaturationDetectionSingleScan = 2;  // ILX554 without averaging
// The device counts its delays in steps of 125/6 us; the integration delay
// adds the sensor's 20.84 us.
constexpr double kDelayStepsPerUs = 6.0 / 125.0;
constexpr double kIntegrationDelayUs = 20.84;
constexpr std::uint16_t kOneScan = 1;
// Answers of the library's measurement start that a stop clears.
constexpr int kInvalidState = -21;
constexpr int kCommandPending = -5;
constexpr std::size_t kFpgaBytes = 16;
constexpr std::size_t kFirmwareTextBytes = 20;
constexpr std::size_t kLibraryBytes = 16;
constexpr std::size_t kFirmwareCapacity = 16;
constexpr std::size_t kDetectorCapacity = 30;
constexpr std::size_t kActivateSerialCharacters = 9;

// Hands the shared code this communication's id, name, library file, log and bound names, the
// entry that drives digital outputs, kNoDevice and the shutter port.
constexpr LibraryTable kTable{
    kUsb2Communication, "USB2Communication", kUsb2LibraryFile, &Usb2CommunicationLog, kNames,
    kSetDigOut,         kNoDevice,           kShutterPort};
static_assert(HasAlikeEntries(&HMQ_Done, &HMQ_Deactivate, &HMQ_SetDigOut, &HMQ_Register));

std::uint32_t DelaySteps(double us) {
  // Rounds to the nearest step: 20.84 us gives 20.84 * 0.048 + 0.5 = 1.5003, that is 1 step, and 0
  // us gives 0.
  return static_cast<std::uint32_t>(us * kDelayStepsPerUs + 0.5);
}

bool DarkCorrected(int type) {
  for (int t : kDarkCorrectedTypes)
    if (t == type) return true;
  return false;
}

}  // namespace

using Usb2Operations = LibraryCommunication<Usb2Communication>;

const char* DetectorName(int detectorType) noexcept {
  // Any type outside 1 to 10, including kNoDetectorType, gets the name in row 0.
  return detectorType >= 1 && detectorType <= kDetectorTypes ? kDetectorNames[detectorType]
                                                             : kDetectorNames[0];
}

float MinIntegrationTimeOf(int detectorType) noexcept {
  return detectorType >= 1 && detectorType <= kDetectorTypes ? kMinIntegrationTimes[detectorType]
                                                             : kUnknownMinimum;
}

MeasConfig BuildMeasConfig(int detectorType, std::uint16_t first, std::uint16_t last, float intTime,
                           std::int32_t average, std::uint16_t smooth,
                           std::uint16_t strobe) noexcept {
  MeasConfig config{};
  // An unknown type (0) is not in the list, so its configuration has dark correction off and
  // ForgetPercentage 0.
  const bool darkCorrected = DarkCorrected(detectorType);
  config.StartPixel = first;
  config.StopPixel = last;
  config.IntegrationTime = intTime;
  // Only the sensor's own delay is counted, one step by DelaySteps.
  config.IntegrationDelay = DelaySteps(0.0 + kIntegrationDelayUs);
  // The average is cast unchecked; AverageIsValid accepts any value for this generation.
  config.NrAverages = static_cast<std::uint32_t>(average);
  config.DarkCorrectionEnable = darkCorrected ? 1 : 0;
  config.ForgetPercentage = darkCorrected ? kForgetAll : 0;
  config.SmoothPix = smooth;
  config.SmoothModel = 0;
  // Example: an ILX554 (type 3) with average 1 gets 2, with average 10 gets 1, and any other type
  // gets 1.
  config.SaturationDetection = detectorType == kIlx554 && average == 1
                                   ? kSaturationDetectionSingleScan
                                   : kSaturationDetection;
  config.TriggerMode = 0;
  config.TriggerSource = 0;
  config.TriggerSourceType = 0;
  config.StrobeControl = strobe;
  // Laser delay and width are always 0 steps.
  config.LaserDelay = DelaySteps(0.0);
  config.LaserWidth = DelaySteps(0.0);
  config.LaserWavelength = 0.0f;
  config.StoreToRam = 0;
  return config;
}

template <>
int Usb2Operations::LibraryInit(short port) {
  return Bound<decltype(&HMQ_Init)>(kInitEntry)(port);
}

template <>
int Usb2Operations::ProbeDigitalInput(std::int32_t handle) {
  unsigned char value = 0;
  // Only the library's answer is returned; the value read is dropped.
  return Bound<decltype(&HMQ_GetDigIn)>(kGetDigIn)(handle, kProbePort, &value);
}

template <>
LibraryList Usb2Operations::ReadList() {
  PRISMOL_LOG(Log(), LogLevel::kDebug, "updateDevices -- vor dll.GetNrOfDevices");
  // Its answer is not used.
  Bound<decltype(&HMQ_GetNrOfDevices)>(kGetNrOfDevices)();  // rebuilds the library's list
  return ReadEntries<DeviceIdentity>(Bound<decltype(&HMQ_GetList)>(kGetListEntry), kListBytes,
                                     kListBytes);
}

template <>
int Usb2Operations::LibraryActivate(const char* serialNumber) {
  DeviceIdentity identity{};
  // Zeroed first; at most nine characters are copied into room for ten, so the serial stays
  // terminated. A null serial leaves the identity all zero.
  if (serialNumber != nullptr)
    CopyLibraryText(identity.SerialNumber, kActivateSerialCharacters + 1, serialNumber,
                    kActivateSerialCharacters);
  // Waits kActivatePause before every activation.
  platform::SleepMs(kActivatePause.Ms());
  return Bound<decltype(&HMQ_Activate)>(kActivateEntry)(&identity);
}

template <>
int Usb2Operations::StopMeasure(std::int32_t handle) {
  if (!Usable("stopMeasure")) return kNeutralNumber;
  const int result = Bound<decltype(&HMQ_StopMeasure)>(kStopMeasure)(handle);
  if (result != 0)
    PRISMOL_LOG(Log(), LogLevel::kDebug, "stopMeasure -- dll.StopMeasure Fehlernummer %d", result);
  return result;
}

template <>
int Usb2Operations::Measure(std::int32_t handle, std::uint8_t, std::uint16_t startPixel,
                            std::uint16_t endPixel, float intTime, std::int32_t average,
                            std::uint16_t smooth, std::uint16_t strobe) {
  if (!Usable("measure")) return kNeutralNumber;
  // Reads the type through the cached configuration; when that read fails the type is 0 and the
  // measurement still goes on with the settings for an unknown type.
  const int type = Self().GetNumDetectorType(handle);
  const MeasConfig config =
      BuildMeasConfig(type, startPixel, endPixel, intTime, average, smooth, strobe);
  int result = Bound<decltype(&HMQ_PrepareMeasure)>(kPrepareMeasure)(handle, &config);
  if (result != 0) {
    PRISMOL_LOG(Log(), LogLevel::kWarn, "measure -- dll.PrepareMeasure Fehlernummer %d", result);
    // Logs in turn the values asked for, then three lines of the values actually put into the
    // configuration.
    PRISMOL_LOG(Log(), LogLevel::kDebug,
                "measure -- dll.PrepareMeasure (1-4, Sollwerte): StartPixel %d, EndPixel %d, "
                "IntTime %f, Average %d, strobe %d",
                startPixel, endPixel, intTime, average, strobe);
    PRISMOL_LOG(Log(), LogLevel::kDebug,
                "measure -- dll.PrepareMeasure (2-4, Übertragene Werte): StartPixel %d, EndPixel "
                "%d, IntTime %f, Average %d, strobe %d",
                config.StartPixel, config.StopPixel, config.IntegrationTime,
                static_cast<int>(config.NrAverages), config.StrobeControl);
    PRISMOL_LOG(Log(), LogLevel::kDebug,
                "measure -- dll.PrepareMeasure (3-4, Übertragene Werte): Darkkorrektur %d, Forget "
                "%d, SmoothModel %d, SmoothPix %d, Trigger (alle 0?) %d, %d, %d",
                config.DarkCorrectionEnable, config.ForgetPercentage, config.SmoothModel,
                config.SmoothPix, config.TriggerMode, config.TriggerSource,
                config.TriggerSourceType);
    PRISMOL_LOG(Log(), LogLevel::kDebug,
                "measure -- dll.PrepareMeasure (4-4, Übertragene Werte): LaseDelay %d, LaseWL %f, "
                "LaserWidth %d, StoreToRam %d, IntegrationDelay: %d",
                static_cast<int>(config.LaserDelay), config.LaserWavelength,
                static_cast<int>(config.LaserWidth), config.StoreToRam,
                static_cast<int>(config.IntegrationDelay));
    return result;
  }
  const auto start = Bound<decltype(&HMQ_Measure)>(kMeasure);
  // One scan, to be reported to MessageWindow().
  result = start(handle, MessageWindow(), kOneScan);
  if (result == kInvalidState || result == kCommandPending) {
    PRISMOL_LOG(Log(), LogLevel::kDebug,
                "measure -- dll.Measure Fehlernummer %d, invalid state oder operation pending, "
                "Messung wird gestoppt und nochmal gestartet",
                result);
    // Only one retry: if the stop fails the first answer is returned, otherwise the second start's
    // answer, whatever it is. Example: -5, a successful stop and then 0 gives 0.
    if (StopMeasure(handle) != 0) return result;
    result = start(handle, MessageWindow(), kOneScan);
    if (result == 0) {
      PRISMOL_LOG(Log(), LogLevel::kInfo,
                  "measure -- Messung beim 2. Versuch erfolgreich gestartet");
    } else {
      PRISMOL_LOG(Log(), LogLevel::kDebug,
                  "measure -- dll.Measure 2. Versuch nicht erfolgreich, Messung konnte nicht "
                  "gestartet werden, Fehlernummer %d, WAT NU??",
                  result);
    }
    return result;
  }
  if (result == 0) PRISMOL_LOG(Log(), LogLevel::kInfo, "measure -- Messung erfolgreichgestartet");
  return result;
}

template <>
int Usb2Operations::FinishMeasurement(std::int32_t) {
  // Always succeeds; the strobe lives only in the configuration of each measurement.
  return 0;
}

template <>
int Usb2Operations::SetStrobe(std::int32_t, std::uint16_t) {
  // The strobe reaches the device only through the configuration PrepareMeasure receives, so there
  // is nothing to set here.
  return 0;
}

template <>
int Usb2Operations::GetFirmware(std::int32_t handle, char* text, std::size_t capacity) {
  if (!Usable("getFirmware")) return kNeutralNumber;
  char fpga[kFpgaBytes] = {};
  char firmware[kFirmwareTextBytes] = {};
  char library[kLibraryBytes] = {};
  const int result =
      Bound<decltype(&HMQ_GetVersionInfo)>(kGetVersionInfo)(handle, fpga, firmware, library);
  if (result == 0) {
    // The library's texts are terminated within their buffers; a stray one is cut.
    fpga[kFpgaBytes - 1] = firmware[kFirmwareTextBytes - 1] = library[kLibraryBytes - 1] = '\0';
    PRISMOL_LOG(Log(), LogLevel::kTrace, "FPGA %s, Hx2040 %s, Dll: %s", fpga, firmware, library);
    // The copy is capped at kFirmwareCapacity: a capacity of 64 still allows only 16.
    CopyLibraryText(text, std::min(capacity, kFirmwareCapacity), firmware, sizeof firmware);
  } else {
    PRISMOL_LOG(Log(), LogLevel::kDebug, "getFirmware -- dll.GetVersionInfo Fehlernummer %d",
                result);
  }
  return result;
}

int Usb2Communication::GetDeviceConfig(std::int32_t handle) {
  if (!Usable("getDeviceConfig")) return kNeutralNumber;
  // The cache answers while the handle matches the last one read successfully; a failed read
  // leaves configHandle_ unchanged, so the next call asks the library again.
  if (handle == configHandle_) return 0;
  unsigned required = sizeof configCache_;
  // The buffer's size is passed in and `required` comes back from the library, but it is not
  // checked afterwards.
  const int result = Bound<decltype(&HMQ_GetParameter)>(kGetParameter)(handle, sizeof configCache_,
                                                                       &required, &configCache_);
  if (result == 0) {
    configHandle_ = handle;
  } else {
    PRISMOL_LOG(Log(), LogLevel::kDebug, "getDeviceConfig -- dll.GetParameter Fehlernummer %d",
                result);
  }
  return result;
}

int Usb2Communication::GetNumDetectorType(std::int32_t handle) {
  if (!Loaded()) {
    // Called only for its report under this name; its answer is not used.
    Usable("getNumDetectorType");
    return kNoDetectorType;
  }
  // Every caller that needs the type goes through the per-handle cache, so only the first call for
  // a handle reaches the library.
  if (GetDeviceConfig(handle) == 0) return configCache_.SensorType;
  PRISMOL_LOG(Log(), LogLevel::kWarn, "getNumDetectorType -- konnte Typ nicht korrekt auslesen");
  return kNoDetectorType;
}

template <>
int Usb2Operations::GetDetectorType(std::int32_t handle, char* text, std::size_t capacity) {
  if (!Usable("getDetectorType")) return kNeutralNumber;
  const int type = Self().GetNumDetectorType(handle);
  const char* name = DetectorName(type);
  // Capacity is capped at kDetectorCapacity.
  CopyLibraryText(text, std::min(capacity, kDetectorCapacity), name, std::strlen(name));
  // An unknown type still copies the name of row 0 but answers kNeutralNumber.
  return type >= 1 && type <= kDetectorTypes ? 0 : kNeutralNumber;
}

template <>
int Usb2Operations::GetNoChannel(std::int32_t, std::uint8_t* channels) {
  // Always one channel and success, even for an unusable binding.
  if (channels != nullptr) *channels = 1;  // the device has one channel
  return 0;
}

template <>
int Usb2Operations::GetNoPixel(std::int32_t handle, std::uint32_t* pixels) {
  if (!Usable("getNoPixel")) return kNeutralNumber;
  const int result = Self().GetDeviceConfig(handle);
  // The count comes from the cache GetDeviceConfig just filled or confirmed.
  if (result == 0 && pixels != nullptr) *pixels = Self().CachedConfig().NrPixels;
  return result;
}

template <>
int Usb2Operations::GetStartStopPixel(std::int32_t handle, std::uint8_t, std::uint16_t* first,
                                      std::uint16_t* last) {
  if (!Usable("getStartStopPixel")) return kNeutralNumber;
  const int result = Self().GetDeviceConfig(handle);
  if (result == 0) {
    // The whole sensor: 0 up to NrPixels - 1, so 2048 pixels give 2047 and 0 pixels would wrap to
    // 65535.
    if (first != nullptr) *first = 0;
    if (last != nullptr) *last = static_cast<std::uint16_t>(Self().CachedConfig().NrPixels - 1);
  }
  return result;
}

template <>
int Usb2Operations::SetPixelSelection(std::int32_t, std::uint8_t, std::uint16_t, std::uint16_t) {
  // Always succeeds; the pixel range goes into each measurement's configuration.
  return 0;
}

template <>
int Usb2Operations::GetWLCoeff(std::int32_t handle, std::uint8_t, float coefficients[5]) {
  // Loaded, not Usable, guards this call, so no operation name is passed to the check.
  if (!Loaded()) return kNeutralNumber;
  const int result = Self().GetDeviceConfig(handle);
  if (result == 0 && coefficients != nullptr) {
    // Copies exactly the size of the configuration's coefficient field into the caller's array.
    std::memcpy(coefficients, Self().CachedConfig().WavelengthCoefficients,
                sizeof(DeviceConfig::WavelengthCoefficients));
  }
  return result;
}

float Usb2Communication::GetMinIntegrationTime(std::int32_t handle) {
  // A failed configuration read, an unusable binding included, gives kUnknownMinimum; so does a
  // sensor type outside 1 to 10.
  if (GetDeviceConfig(handle) == 0) return MinIntegrationTimeOf(configCache_.SensorType);
  PRISMOL_LOG(Log(), LogLevel::kWarn,
              "getMinIntegrationTime -- Laden der hx2040.dll nicht erfolgreich");
  return kUnknownMinimum;
}

template <>
bool Usb2Operations::IntTimeIsValid(std::int32_t handle, float intTime) {
  // Checked before the minimum, so a time that is too long is turned down without reading the
  // configuration.
  if (intTime > kMaxIntegrationMs) {
    PRISMOL_LOG(Log(), LogLevel::kDebug,
                "intTimeIsValid -- ungültige Integrationszeit %d, maximal %d",
                static_cast<int>(intTime), static_cast<int>(kMaxIntegrationMs));
    return false;
  }
  const float minimum = Self().GetMinIntegrationTime(handle);
  // A minimum that cannot be found turns down every time. There is no whole-millisecond rule for
  // this generation.
  if (minimum == kUnknownMinimum) {
    PRISMOL_LOG(Log(), LogLevel::kWarn,
                "intTimeIsValid -- minimale Integrationszeit konnte nicht ermittelt werden");
    return false;
  }
  // A time that is no number is no valid time either.
  if (!(intTime >= minimum)) {
    PRISMOL_LOG(Log(), LogLevel::kDebug,
                "intTimeIsValid -- Integrationszeit %f ist kleiner als minimale Zeit %f", intTime,
                minimum);
    return false;
  }
  PRISMOL_LOG(Log(), LogLevel::kTrace,
              "intTimeIsValid -- ok, Integrationszeit %f ist groesser als minimale Zeit %f",
              intTime, minimum);
  return true;
}

template <>
bool Usb2Operations::AverageIsValid(std::int32_t) {
  // Every average is accepted, negative ones included.
  return true;
}

template <>
void Usb2Operations::GetValidIntegrationLimits(std::int32_t handle, float limits[2]) {
  // The largest time first, then the device's minimum, which may be kUnknownMinimum.
  limits[0] = kMaxIntegrationMs;
  limits[1] = Self().GetMinIntegrationTime(handle);
}

template <>
int Usb2Operations::GetRawData(std::int32_t handle, std::uint8_t, double* counts,
                               std::int32_t* saturated, std::uint32_t pixels) {
  if (!Usable("getRawData")) return kNeutralNumber;
  unsigned timeLabel = 0;
  // The scan's time label is read and discarded.
  int result = Bound<decltype(&HMQ_GetScopeData)>(kGetScopeData)(handle, &timeLabel, counts);
  if (result != 0) {
    PRISMOL_LOG(Log(), LogLevel::kDebug, "getRawData -- dll.GetScopeData Fehlernummer %d", result);
    return result;
  }
  // The library writes one byte per pixel at the start of the buffer;
  // cleared first, a pixel it leaves out reads as not saturated.
  std::memset(saturated, 0, static_cast<std::size_t>(pixels) * sizeof(std::int32_t));
  auto* bytes = reinterpret_cast<unsigned char*>(saturated);
  result = Bound<decltype(&HMQ_GetSaturatedPixels)>(kGetSaturatedPixels)(handle, bytes);
  if (result < 0) {
    PRISMOL_LOG(Log(), LogLevel::kWarn,
                "getRawData -- dll.GetSaturatedPixels Fehlernummer %d, alle %d saturated-Werte auf "
                "1 gesetzt",
                result, static_cast<int>(pixels));
    // On a negative answer every pixel is reported as saturated; a positive answer is returned
    // after the flags are widened.
    for (std::uint32_t i = 0; i < pixels; ++i) saturated[i] = 1;
    return result;
  }
  // Widened from the last pixel down, so no byte is overwritten unread.
  for (std::uint32_t i = pixels; i-- > 0;) {
    const unsigned char flag = bytes[i];
    saturated[i] = flag;
  }
  return result;
}

template <>
int Usb2Operations::SetAnalogOut(std::int32_t handle, int port, float value) {
  if (!Usable("setAnalogOut")) return kNeutralNumber;
  // The port is cast to a byte unchecked; the library's answer decides.
  const int result = Bound<decltype(&HMQ_SetAnalogOut)>(kSetAnalogOut)(
      handle, static_cast<unsigned char>(port), value);
  if (result != 0)
    PRISMOL_LOG(Log(), LogLevel::kDebug, "setAnalogOut -- dll.SetAnalogOut Fehlernummer %d",
                result);
  return result;
}

template <>
void Usb2Operations::InvalidPort() {
  // Prints to the standard output rather than to the log.
  ConsoleLine("portID unzulässig, gültig nur 1-10");
}

template <>
unsigned char Usb2Operations::OutputOfPort(int port) {
  // Example: port 1 drives output 0 and port 10 output 9.
  return static_cast<unsigned char>(port - 1);
}

Usb2Communication::Usb2Communication(const std::string& libraryPath)
    : LibraryCommunication(kTable, libraryPath) {}

// Called here, while the derived part still exists, since GetDeviceConfig and the cache belong to
// this class.
Usb2Communication::~Usb2Communication() { StopAndUnload(nullptr, nullptr); }

// Emits the members of the shared template for this type where the specializations above are
// visible.
template class LibraryCommunication<Usb2Communication>;

}  // namespace prismol
