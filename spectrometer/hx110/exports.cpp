// The 77 HMQ_ functions of libhx110.  A per-device function holds its
// Device for the whole call (an update, Deactivate or HMQ_Done elsewhere
// ends the device but never destroys it under the call) and checks, in this
// order: the device (-1000 when the handle names none), its connection
// (-1000 unless connected), the channel (-1100 unless below the channel
// count).  A null pointer argument answers -1000.  No exception leaves a
// function; one that arrives (a failed allocation included) answers -1000.
#include "spectrometer/hx110/hx110.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "spectrometer/hx110/library.hpp"
#include "spectrometer/link/export_guard.hpp"

namespace {

namespace hx = spectrometer::hx110;
using hx::Device;
using hx::library::Manager;
using spectrometer::link::OnDevice;

// The success answer of every per-device call and of HMQ_GetDLLVersion; Succeeded maps true to it.
constexpr int kOk = 0;
// Every check in Answers answers this, and so does Succeeded for false.
constexpr int kFailed = hx::engine_result::kNotReady;  // -1000
// Answered by OnChannel when the channel is at or above the device's count, and by
// HMQ_M_SetNumChannels for a count outside 1 to kMaxChannelCount.
constexpr int kChannel = hx::engine_result::kChannel;  // -1100
// Answered when a data read on the device returns false, e.g. GetScopeData or GetMultiScopeData.
constexpr int kNoData = -1011;
// Answered when the scan index is at or beyond StoredScanCount, before any data is read.
constexpr int kScanIndex = -1104;
// Answered by HMQ_M_SetStoreToRAM when FirmwareAveraging is false; the device is then never asked
// to store.
constexpr int kNoStoreFirmware = -1106;
// Every failure of HMQ_GetDLLVersion answers this, a null pointer included, rather than -1000.
constexpr int kVersionUnreadable = -1106;
// Highest count HMQ_M_SetNumChannels accepts: 0 and 9 both answer kChannel without reaching the
// device.
constexpr std::uint8_t kMaxChannelCount = 8;
// Length of the fixed span over the caller's serial buffer, which must hold this many chars.
constexpr std::size_t kSerialBytes = 10;
constexpr std::size_t kFirmwareBytes = 5;
constexpr std::size_t kIdBytes = 3;
// RecordText reads at most this many characters, so a text need not end within them.
constexpr std::size_t kRecordTextBytes = 16;
constexpr std::size_t kVersionBytes = 16;  // "major.minor.build.bug" and its zero

// Bytes of the detector name as HMQ_M_GetDetectorType writes it: the name,
// its zero and fill bytes; by type 0 to 3, then any other type.
constexpr std::array<std::size_t, 4> kDetectorNameBytes = {16, 20, 16, 17};
// A detector type of 4 or more writes 8 bytes: at most 7 name characters, then zeros.
constexpr std::size_t kOtherDetectorNameBytes = 8;

// Every failed check, and an exception, answers -1000.
struct Answers {
  // OnDevice<Answers> takes the device manager from here and the answers below.
  static std::shared_ptr<hx::DeviceManager> Manager() { return hx::library::Manager(); }
  // All three are -1000, so a missing manager, a null argument and an unknown handle look the same
  // to the caller.
  static constexpr int kNoManager = kFailed;
  static constexpr int kNullArgument = kFailed;
  static constexpr int kUnknownHandle = kFailed;
  // The text is ignored.
  static int Failed(const char*) noexcept { return kFailed; }
};

// ... and the device is connected.
template <class Operation, class... Pointers>
int OnConnected(int handle, Operation operation, Pointers*... pointers) noexcept {
  // The pointers go on to OnDevice, which checks them before the operation runs; the operation
  // dereferences them only then.
  return OnDevice<Answers>(
      handle,
      [&](Device& d) {
        // Checked inside the held device, so the device check comes first and the connection
        // second.
        if (d.ConnectionState() != hx::connection::kConnected) return kFailed;
        return operation(d);
      },
      pointers...);
}

// ... and the channel is below its channel count.
template <class Operation, class... Pointers>
int OnChannel(int handle, std::uint8_t channel, Operation operation,
              Pointers*... pointers) noexcept {
  // Nested inside OnConnected, so the channel check comes third, after device and connection.
  return OnConnected(
      handle,
      [&](Device& d) {
        // A count that cannot be read answers -1000, not kChannel.
        std::uint8_t channels = 0;
        if (d.GetNumChannels(channels) != kOk) return kFailed;
        // With 2 channels, channel 1 passes and channel 2 answers -1100.
        if (channel >= channels) return kChannel;
        return operation(d);
      },
      pointers...);
}

// Turns a Device call that reports only success or failure into 0 or -1000.
int Succeeded(bool done) { return done ? kOk : kFailed; }

// A record write's text: at most 16 characters; none for a null pointer.
std::string_view RecordText(const char* text) {
  // strnlen stops at 16: "ABC" gives 3 characters, a 20-character text gives its first 16, and
  // null gives an empty view.
  return text == nullptr ? std::string_view()
                         : std::string_view(text, strnlen(text, kRecordTextBytes));
}

// Handle of the current device, or kNoDevice without a manager or on an exception; the per-device
// function then checks it like any handle.
int Current() noexcept {
  try {
    const std::shared_ptr<hx::DeviceManager> manager = Manager();
    return manager == nullptr ? hx::kNoDevice : manager->CurrentDevice();
  } catch (...) {
    return hx::kNoDevice;
  }
}

// Keeps the low 8 bits: 0x1FF gives 0xFF and 256 gives 0, so HMQ_SetExternalTrigger(256) turns the
// trigger off.
std::uint8_t Low8(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

}  // namespace

extern "C" {

// --- Library and list ----------------------------------------------------------

int HMQ_Init(int port) {
  try {
    const std::shared_ptr<hx::DeviceManager> manager = Manager();
    if (manager == nullptr) return hx::kNoneFound;
    // Its result is answered even when the port choice below also registers the USB transports.
    const int result = manager->InitWithRetry(port);
    // Only the two port choices that include USB call EndBeforePlatformAtExit with kUsbTransports,
    // whatever InitWithRetry answered.
    if (port == hx::kPortSerialAndUsb || port == hx::kPortUsbOnly) {
      hx::library::EndBeforePlatformAtExit(hx::library::PlatformUse::kUsbTransports);
    }
    return result;
  } catch (...) {
    // No manager and an exception both answer kNoneFound.
    return hx::kNoneFound;
  }
}

int HMQ_Done(void) {
  try {
    // Answers 0 always: with no manager, after Done and after an exception alike.
    if (const std::shared_ptr<hx::DeviceManager> manager = Manager()) manager->Done();
  } catch (...) {
  }
  return 0;
}

int HMQ_GetList(unsigned size, unsigned* required, DeviceSerialEntry* entries) {
  try {
    const std::shared_ptr<hx::DeviceManager> manager = Manager();
    if (manager == nullptr) return 0;
    // The entries are handed to the manager as raw bytes; no manager and an exception answer 0.
    return manager->GetList(size, required, reinterpret_cast<std::uint8_t*>(entries));
  } catch (...) {
    return 0;
  }
}

int HMQ_Activate(const char* serial) {
  try {
    const std::shared_ptr<hx::DeviceManager> manager = Manager();
    // No manager or an exception answer kNoDevice, the same answer the current-device lookup
    // gives.
    return manager == nullptr ? hx::kNoDevice : manager->Activate(serial);
  } catch (...) {
    return hx::kNoDevice;
  }
}

int HMQ_Deactivate(int handle) {
  try {
    const std::shared_ptr<hx::DeviceManager> manager = Manager();
    // No manager or an exception answer 0.
    return manager == nullptr ? 0 : manager->Deactivate(handle);
  } catch (...) {
    return 0;
  }
}

int HMQ_Register(HMQ_Window window) {
  try {
    const std::shared_ptr<hx::DeviceManager> manager = Manager();
    if (manager == nullptr) return 0;
    const bool registered = manager->Register(window);
    // Called whether or not Register succeeded.
    hx::library::EndBeforePlatformAtExit(hx::library::PlatformUse::kNotifications);
    return registered ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int HMQ_GetDLLVersion(char* version) {
  // Checked before any work.
  if (version == nullptr) return kVersionUnreadable;
  try {
    // An empty module file name answers kVersionUnreadable before the version is read.
    if (hx::library::ModuleFileName().empty()) return kVersionUnreadable;
    const auto found = platform::ReadModuleVersion(hx::library::Module());
    if (!found) return kVersionUnreadable;
    char text[kVersionBytes] = {};
    const int n = std::snprintf(text, sizeof text, "%d.%d.%d.%d", found->parts[0], found->parts[1],
                                found->parts[2], found->parts[3]);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text) return kVersionUnreadable;
    std::memcpy(version, text, static_cast<std::size_t>(n) + 1);
    return kOk;
  } catch (...) {
    return kVersionUnreadable;
  }
}

// --- Per device -------------------------------------------------------------------

int HMQ_M_Measure(int handle, int integrationTime, int averages, HMQ_Window window) {
  // Only the device is checked here, not its connection; the handle is passed on to the device.
  return OnDevice<Answers>(
      handle, [=](Device& d) { return d.Measure(integrationTime, averages, window, handle); });
}

int HMQ_M_MeasureByInterval(int handle, int integrationTime, int averages, int interval,
                            HMQ_Window window) {
  return OnDevice<Answers>(handle, [=](Device& d) {
    return d.MeasureByInterval(integrationTime, averages, interval, window, handle);
  });
}

void HMQ_M_StopInterval(int handle) {
  // Its answer is dropped: the function returns nothing.
  OnDevice<Answers>(handle, [](Device& d) {
    d.StopInterval();
    return kOk;
  });
}

int HMQ_M_PollScan(int handle) {
  // A handle that names no device answers -1000, not 0.
  return OnDevice<Answers>(handle, [](Device& d) { return d.PollFlag() ? 1 : 0; });
}

int HMQ_M_GetScopeData(int handle, unsigned char channel, double* values) {
  // values is passed to the guard so a null array answers -1000 before the device is asked.
  return OnChannel(
      handle, channel, [=](Device& d) { return d.GetScopeData(channel, values) ? kOk : kNoData; },
      values);
}

int HMQ_M_GetSaturatedPixels(int handle, unsigned char channel, int* flags) {
  return OnChannel(
      handle, channel,
      [=](Device& d) { return d.GetSaturatedPixels(channel, flags) ? kOk : kNoData; }, flags);
}

int HMQ_M_GetMultiScopeData(int handle, unsigned scan, unsigned* label, double* values) {
  return OnConnected(
      handle,
      [=](Device& d) {
        // With 3 stored scans, indices 0 to 2 are read and 3 answers kScanIndex.
        if (scan >= d.StoredScanCount()) return kScanIndex;
        return d.GetMultiScopeData(scan, label, values) ? kOk : kNoData;
      },
      label, values);
}

int HMQ_M_GetLambda(int handle, unsigned char channel, double* lambda) {
  return OnChannel(
      handle, channel,
      [=](Device& d) {
        int pixels = 0;
        // A count that cannot be read or is negative answers -1000; otherwise lambda must hold
        // that many doubles, e.g. 2048.
        if (d.GetNumPixels(pixels) != kOk || pixels < 0) return kFailed;
        // GetLambda's answer is passed on unchanged.
        return d.GetLambda(channel, std::span<double>(lambda, static_cast<std::size_t>(pixels)));
      },
      lambda);
}

int HMQ_M_GetNumPixels(int handle, int* pixels) {
  // pixels is dereferenced only inside the operation, after the guard checked it.
  return OnConnected(
      handle, [=](Device& d) { return d.GetNumPixels(*pixels); }, pixels);
}

int HMQ_M_GetNumChannels(int handle, unsigned char* channels) {
  return OnConnected(
      handle, [=](Device& d) { return d.GetNumChannels(*channels); }, channels);
}

int HMQ_M_GetGain(int handle, unsigned char channel, int* gain) {
  return OnChannel(
      handle, channel, [=](Device& d) { return d.GetGain(channel, *gain); }, gain);
}

int HMQ_M_GetOffset(int handle, unsigned char channel, int* offset) {
  return OnChannel(
      handle, channel, [=](Device& d) { return d.GetOffset(channel, *offset); }, offset);
}

int HMQ_M_GetWLCoef(int handle, unsigned char channel, float coefficients[5]) {
  return OnChannel(
      handle, channel,
      [=](Device& d) {
        // The span has the fixed length hx::kCoefficients over the caller's array.
        return d.GetWLCoef(channel,
                           std::span<float, hx::kCoefficients>(coefficients, hx::kCoefficients));
      },
      coefficients);
}

int HMQ_M_GetStartStopPixel(int handle, unsigned char channel, short* start, short* stop) {
  return OnChannel(
      handle, channel, [=](Device& d) { return d.GetStartStopPixel(channel, *start, *stop); },
      start, stop);
}

int HMQ_M_GetDetectorType(int handle, unsigned char* type, char* name) {
  return OnConnected(
      handle,
      [=](Device& d) {
        std::uint8_t t = 0;
        // type is written only after the detector type was read.
        if (d.GetDetectorType(t) != kOk) return kFailed;
        *type = t;
        // Type 1 writes 20 bytes; type 7 writes 8.
        const std::size_t bytes =
            t < kDetectorNameBytes.size() ? kDetectorNameBytes[t] : kOtherDetectorNameBytes;
        const std::string_view text = hx::DetectorName(t);
        // At least one byte is left for the zero: a 12-character name with 20 bytes copies 12 and
        // zeros 8, and a 10-character name with 8 bytes copies 7 and zeros 1.
        const std::size_t n = std::min(text.size(), bytes - 1);
        std::memcpy(name, text.data(), n);
        std::memset(name + n, 0, bytes - n);
        return kOk;
      },
      type, name);
}

int HMQ_M_GetSerialNumber(int handle, char serial[10]) {
  return OnConnected(
      handle,
      [=](Device& d) {
        // Exactly kSerialBytes chars are given to the device; the caller's buffer must hold them.
        return d.GetSerialNumber(std::span<char, kSerialBytes>(serial, kSerialBytes));
      },
      serial);
}

int HMQ_M_GetFirmwareVersion(int handle, char firmware[5]) {
  // State 4 or 6: the device checks it.
  return OnDevice<Answers>(
      handle,
      [=](Device& d) {
        return d.GetFirmwareVersion(std::span<char, kFirmwareBytes>(firmware, kFirmwareBytes));
      },
      firmware);
}

int HMQ_M_GetIDNumber(int handle, char id[3]) {
  return OnConnected(
      handle, [=](Device& d) { return d.GetIDNumber(std::span<char, kIdBytes>(id, kIdBytes)); },
      id);
}

int HMQ_M_GetDigIn(int handle, unsigned char* inputs) {
  // Checked on the device only, not its connection; the read result becomes 0 or -1000.
  return OnDevice<Answers>(
      handle, [=](Device& d) { return Succeeded(d.GetDigIn(inputs)); }, inputs);
}

int HMQ_M_SetDigOut(int handle, unsigned char port, unsigned char value) {
  return OnDevice<Answers>(handle, [=](Device& d) { return Succeeded(d.SetDigOut(port, value)); });
}

int HMQ_M_SetPixelSelection(int handle, unsigned char channel, unsigned short first,
                            unsigned short last) {
  // The channel is not checked here; the device's answer is passed on.
  return OnDevice<Answers>(handle,
                           [=](Device& d) { return d.SetPixelSelection(channel, first, last); });
}

int HMQ_M_SetExternalTrigger(int handle, unsigned char on) {
  return OnDevice<Answers>(handle,
                           [=](Device& d) { return Succeeded(d.SetExternalTrigger(on != 0)); });
}

int HMQ_M_SetFixedStrobe(int handle, unsigned char on) {
  return OnDevice<Answers>(handle, [=](Device& d) { return Succeeded(d.SetFixedStrobe(on != 0)); });
}

int HMQ_M_SetStrobeControl(int handle, unsigned short value) {
  return OnDevice<Answers>(handle, [=](Device& d) { return Succeeded(d.SetStrobeControl(value)); });
}

int HMQ_M_SetIntegrationDelay(int handle, int delay) {
  // The delay is cut to 16 bits: 70000 becomes 4464.
  return OnDevice<Answers>(
      handle, [=](Device& d) { return d.SetIntegrationDelay(static_cast<std::uint16_t>(delay)); });
}

int HMQ_M_SetSaturationDetection(int handle, int mode) {
  // Only the low byte of mode reaches the device: 257 becomes 1.
  return OnDevice<Answers>(
      handle, [=](Device& d) { return Succeeded(d.SetSaturationDetection(Low8(mode))); });
}

int HMQ_M_CorrectDynamicDark(int handle, unsigned char enable, int value) {
  return OnDevice<Answers>(
      handle, [=](Device& d) { return Succeeded(d.CorrectDynamicDark(enable != 0, value)); });
}

int HMQ_M_SetSmoothing(int handle, unsigned char channel, unsigned short halfWidth, int unused) {
  (void)unused;
  // The last argument is ignored; the channel is still checked.
  return OnChannel(handle, channel, [=](Device& d) { return d.SetSmoothing(channel, halfWidth); });
}

int HMQ_M_SetStoreToRAM(int handle, unsigned* count) {
  return OnDevice<Answers>(
      handle,
      [=](Device& d) {
        // Checked before the device is asked to store, so count is left untouched then.
        if (!d.FirmwareAveraging()) return kNoStoreFirmware;
        return d.SetStoreToRAM(count);
      },
      count);
}

int HMQ_M_SetGain(int handle, unsigned char channel, int gain, char* text) {
  // A null text gives an empty view; at most 16 characters reach the device.
  return OnChannel(handle, channel,
                   [=](Device& d) { return d.SetGain(channel, gain, RecordText(text)); });
}

int HMQ_M_SetOffset(int handle, unsigned char channel, int offset, char* text) {
  return OnChannel(handle, channel,
                   [=](Device& d) { return d.SetOffset(channel, offset, RecordText(text)); });
}

int HMQ_M_SetWLCoef(int handle, unsigned char channel, const float coefficients[5], char* text) {
  return OnChannel(
      handle, channel,
      [=](Device& d) {
        return d.SetWLCoef(
            channel, std::span<const float, hx::kCoefficients>(coefficients, hx::kCoefficients),
            RecordText(text));
      },
      coefficients);
}

int HMQ_M_SetStartStopPixel(int handle, unsigned char channel, short start, short stop,
                            char* text) {
  return OnChannel(handle, channel, [=](Device& d) {
    return d.SetStartStopPixel(channel, start, stop, RecordText(text));
  });
}

int HMQ_M_SetNumChannels(int handle, unsigned char channels, char* text) {
  return OnDevice<Answers>(handle, [=](Device& d) {
    // Checked before the device is asked; the connection is not checked here.
    if (channels < 1 || channels > kMaxChannelCount) return kChannel;
    return d.SetNumChannels(channels, RecordText(text));
  });
}

int HMQ_M_SetNumPixels(int handle, int pixels, int unused) {
  (void)handle;
  (void)pixels;
  (void)unused;
  // Answers 0 without looking at the handle or any device.
  return kOk;
}

// --- The current device ---------------------------------------------------------------

int HMQ_Measure(int integrationTime, int averages, HMQ_Window window) {
  // Each current-device form passes Current() on, so every check of its per-device form applies to
  // it too.
  return HMQ_M_Measure(Current(), integrationTime, averages, window);
}
int HMQ_MeasureByInterval(int integrationTime, int averages, int interval, HMQ_Window window) {
  return HMQ_M_MeasureByInterval(Current(), integrationTime, averages, interval, window);
}
void HMQ_StopInterval(void) { HMQ_M_StopInterval(Current()); }
int HMQ_PollScan(void) { return HMQ_M_PollScan(Current()); }
int HMQ_GetScopeData(unsigned char channel, double* values) {
  return HMQ_M_GetScopeData(Current(), channel, values);
}
int HMQ_GetSaturatedPixels(unsigned char channel, int* flags) {
  return HMQ_M_GetSaturatedPixels(Current(), channel, flags);
}
int HMQ_GetMultiScopeData(unsigned scan, unsigned* label, double* values) {
  return HMQ_M_GetMultiScopeData(Current(), scan, label, values);
}
int HMQ_GetLambda(unsigned char channel, double* lambda) {
  return HMQ_M_GetLambda(Current(), channel, lambda);
}
int HMQ_GetNumPixels(int* pixels) { return HMQ_M_GetNumPixels(Current(), pixels); }
int HMQ_GetNumChannels(unsigned char* channels) {
  return HMQ_M_GetNumChannels(Current(), channels);
}
int HMQ_GetGain(unsigned char channel, int* gain) {
  return HMQ_M_GetGain(Current(), channel, gain);
}
int HMQ_GetOffset(unsigned char channel, int* offset) {
  return HMQ_M_GetOffset(Current(), channel, offset);
}
int HMQ_GetWLCoef(unsigned char channel, float coefficients[5]) {
  return HMQ_M_GetWLCoef(Current(), channel, coefficients);
}
int HMQ_GetStartStopPixel(unsigned char channel, short* start, short* stop) {
  return HMQ_M_GetStartStopPixel(Current(), channel, start, stop);
}
int HMQ_GetDetectorType(unsigned char* type, char* name) {
  return HMQ_M_GetDetectorType(Current(), type, name);
}
int HMQ_GetSerialNumber(char serial[10]) { return HMQ_M_GetSerialNumber(Current(), serial); }
int HMQ_GetFirmwareVersion(char firmware[5]) {
  return HMQ_M_GetFirmwareVersion(Current(), firmware);
}
int HMQ_GetIDNumber(char id[3]) { return HMQ_M_GetIDNumber(Current(), id); }
int HMQ_GetDigIn(unsigned char* inputs) { return HMQ_M_GetDigIn(Current(), inputs); }
int HMQ_SetDigOut(unsigned char port, int value) {
  // Only the low 8 bits of value reach the device.
  return HMQ_M_SetDigOut(Current(), port, Low8(value));
}
int HMQ_SetPixelSelection(unsigned char channel, unsigned short first, unsigned short last) {
  return HMQ_M_SetPixelSelection(Current(), channel, first, last);
}
int HMQ_SetExternalTrigger(int on) { return HMQ_M_SetExternalTrigger(Current(), Low8(on)); }
int HMQ_SetFixedStrobe(int on) { return HMQ_M_SetFixedStrobe(Current(), Low8(on)); }
int HMQ_SetStrobeControl(unsigned short value) { return HMQ_M_SetStrobeControl(Current(), value); }
int HMQ_SetIntegrationDelay(int delay) { return HMQ_M_SetIntegrationDelay(Current(), delay); }
int HMQ_SetSaturationDetection(int mode) {
  return HMQ_M_SetSaturationDetection(Current(), Low8(mode));
}
int HMQ_CorrectDynamicDark(unsigned char enable, int value) {
  return HMQ_M_CorrectDynamicDark(Current(), enable, value);
}
int HMQ_SetSmoothing(unsigned char channel, unsigned short halfWidth, int unused) {
  // Narrowed to 8 bits and then ignored like any other value.
  return HMQ_M_SetSmoothing(Current(), channel, halfWidth, Low8(unused));
}
int HMQ_SetStoreToRAM(unsigned* count) { return HMQ_M_SetStoreToRAM(Current(), count); }
int HMQ_SetGain(unsigned char channel, int gain, char* text) {
  return HMQ_M_SetGain(Current(), channel, gain, text);
}
int HMQ_SetOffset(unsigned char channel, int offset, char* text) {
  return HMQ_M_SetOffset(Current(), channel, offset, text);
}
int HMQ_SetWLCoef(unsigned char channel, const float coefficients[5], char* text) {
  return HMQ_M_SetWLCoef(Current(), channel, coefficients, text);
}
int HMQ_SetStartStopPixel(int channel, short start, short stop, char* text) {
  // The channel is narrowed to its low byte: 257 becomes channel 1 and is then checked against the
  // count.
  return HMQ_M_SetStartStopPixel(Current(), Low8(channel), start, stop, text);
}
int HMQ_SetNumChannels(unsigned char channels, char* text) {
  return HMQ_M_SetNumChannels(Current(), channels, text);
}
int HMQ_SetNumPixels(int pixels, int unused) {
  // Cut to 16 bits, then ignored: the call always answers 0.
  return HMQ_M_SetNumPixels(Current(), static_cast<std::uint16_t>(pixels), unused);
}

}  // extern "C"
