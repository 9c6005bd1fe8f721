// Every HMQ_ function of libhx2040, called through the C interface against
// an activated device model, with the answer it must give and, where the
// call changes or reads something on the device, the effect seen on the
// model: outputs written, inputs read, the configuration and the secure
// area written and read back, the memory card walked, read and pruned,
// wavelengths from the model's coefficients, scans against its light model.
// The device under test sits on a pty (mapped as COM5) or on the simulated
// USB bus; the other transport carries a second, idle device.
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/messages.hpp"
#include "platform/serial/serial_ports.hpp"
#include "platform/timing.hpp"
#include "simulators/hx2040/hx2040_model.hpp"
#include "spectrometer/hx2040/hx2040.h"
#include "spectrometer/hx2040/tests/c_interface_rig.hpp"

namespace {

using namespace hx2040_c_test;

// Results of the interface.
constexpr int kOk = 0;
// Answer of the size-checked reads HMQ_GetParameter and HMQ_GetSecure when the caller's byte count
// differs from the needed one; they still write the needed size to `required`.
constexpr int kWrongSize = -9;
// Answer of HMQ_GetSecure and HMQ_SetSecure when the access code does not match; the SetSecure row
// shows that a code with an extra trailing digit is refused too.
constexpr int kWrongAccessCode = -7;
// Answer of HMQ_UseHighResAdc on a device whose hardware revision is below 3.
constexpr int kNotSupported = -2;
constexpr int kDeviceNotFound = -14;  // the device's "not found" (its code 10)
// HMQ_GetSaturatedPixels and HMQ_GetDarkPixelData answer 1 once a scan is held and 0 before any
// scan.
constexpr int kDataReady = 1;
constexpr int kNoData = 0;

// Both the size check of HMQ_GetParameter and the Length field that the device stores are compared
// against the packed record's size.
constexpr unsigned kDeviceConfigBytes = sizeof(DeviceConfig);
// Exact buffer size that HMQ_GetSecure accepts; one byte less gives kWrongSize.
constexpr unsigned kSecureBytes = 2044;
constexpr char kAccessCode[] = "9073";
constexpr std::size_t kSerialOffset = 4;  // of the serial number in the secure area
constexpr std::size_t kListedName = 14;   // bytes of a memory-card name as listed
// Pixel count of the model; the lambda, scope-data and saturation-flag buffers are sized by it.
constexpr std::uint16_t kPixels = 256;
constexpr std::size_t kExtraSamples = 18;  // sensor type 3
constexpr double kAdcDivisor = 4.0;        // 16-bit samples scaled to the 14-bit range
// Scan count passed to HMQ_Measure to start a run that goes on until HMQ_StopMeasure ends it.
constexpr std::uint16_t kEndless = 65535;
// Upper bound in milliseconds for the waits on the window's notice and on the model's run state.
constexpr std::uint32_t kBoundMs = 30000;

// The memory-card commands that end a walk or miss a name answer with an
// error, which the engine takes only at the end of the command's wait:
// shorter waits for those, still long enough for an answer under load.
constexpr char kShortWalkWaits[] =
    ";hx2040.REC_GET_NEXT_FILE=1500;hx2040.REC_GET_NEXT_DIR=1500;hx2040.REC_GET_FILE_SIZE=1500";

// Polls the condition every 5 ms. Returns true as soon as it holds, and false once the deadline
// has passed with it still false. With the default 30000 ms bound, that is at most about 6000
// sleeps.
bool WaitUntil(const std::function<bool()>& condition, std::uint32_t boundMs = kBoundMs) {
  // A steady clock, so a change of the wall clock cannot move the deadline.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A field of a packed record by value (the assertions take references,
// which a packed field may not give).
template <class T>
T Copy(T value) {
  return value;
}

// Bytes of a text without a terminating zero, so "in DIR1" gives 7 bytes; used for file contents
// on the model's card.
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A 14-byte listed name: the text, zero padded.
std::array<char, kListedName> Listed(const std::string& name) {
  // The brace initialiser zeroes all 14 bytes first. A name longer than 14 is cut, so the result
  // has the same fixed width as a listed name.
  std::array<char, kListedName> out{};
  std::copy_n(name.begin(), std::min(name.size(), kListedName), out.begin());
  return out;
}

// Takes exactly 14 bytes, including any zeros after the name, so the caller's buffer must hold at
// least 14 bytes; the rows pass 15 zeroed ones.
std::array<char, kListedName> ListedOf(const char* buffer) {
  std::array<char, kListedName> out{};
  std::copy_n(buffer, kListedName, out.begin());
  return out;
}

// Six-byte argument for HMQ_SetDirectory: the name zero padded or cut to six bytes. An empty name
// gives six zeros, which the SetDirectory row uses for the root.
std::array<unsigned char, 6> DirectoryArgument(const std::string& name) {
  std::array<unsigned char, 6> out{};
  std::copy_n(name.begin(), std::min(name.size(), out.size()), out.begin());
  return out;
}

// The wavelength of a pixel by the polynomial c0 + c1 p + ... + c4 p^4,
// evaluated here in long double from the coefficients as the device stores
// them (floats).
double Wavelength(const std::array<float, 5>& c, double pixel) {
  long double sum = 0;
  // Horner's scheme from c4 down: (((c4 p + c3) p + c2) p + c1) p + c0. The k-- > 0 test lets the
  // unsigned index reach 0 without wrapping. At pixel 0 the result is exactly c0, which is 400
  // with the model's coefficients.
  for (std::size_t k = c.size(); k-- > 0;) sum = sum * pixel + static_cast<long double>(c[k]);
  return static_cast<double>(sum);
}

// Reinterprets the bits of the word that model::codec::GetU32 reads at the offset as a float.
// memcpy does this without the aliasing trouble of a pointer cast.
float BigEndianFloat(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  const std::uint32_t word = model::codec::GetU32(bytes, offset);
  float value = 0;
  std::memcpy(&value, &word, sizeof value);
  return value;
}

// The device under test: on which transport, and its hardware revision
// (below 3 the 16-bit scaling cannot be switched off).
struct Transport {
  // Used as the test-name suffix when the suite is instantiated.
  const char* name;
  // True puts the device under test on the simulated USB bus and the idle device on the pty; false
  // swaps them.
  bool usb;
  // Passed into the model description of the device under test; the idle device is always revision
  // 3.
  std::uint8_t hardwareRevision;
};

// Place on the simulated bus where the USB-side model is plugged.
constexpr std::uint8_t kUsbPlace = 3;
// Serial port number; SetUp maps COM5 to the pty path through the port-table environment variable.
constexpr int kCom = 5;

// Starts from Small(serial) and adds fixed coefficients, version words and a card. The card holds
// A.TXT and B.DAT in the root and C.TXT in DIR1. The rows rely on exactly this order and content.
model::DeviceDescription Described(const std::string& serial, std::uint8_t revision) {
  model::DeviceDescription d = Small(serial);
  d.hardwareRevision = revision;
  d.coefficients = {400.0F, 0.5F, 1.0e-4F, -2.0e-7F, 1.0e-10F};
  // The GetVersionInfo row expects each byte of a version word, high byte first, as a three-digit
  // decimal field: 0x00140203 becomes 000.020.002.003.
  d.firmwareWord = 0x00140203;
  d.fpgaWord = 0x01020304;
  std::vector<std::uint8_t> big(300);
  // Each byte is i*7+1 cut to 8 bits, so neighbouring bytes differ and a cut copy shows where it
  // ends. Byte 0 is 1, byte 1 is 8, and byte 37 is 260, which becomes 4.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + 1);
  d.files = {{"", "A.TXT", Bytes("first file on the card")},
             {"", "B.DAT", big},
             {"DIR1", "C.TXT", Bytes("in DIR1")}};
  // DIR2 holds no files. The directory walk lists DIR1, then DIR2.
  d.directories = {"DIR1", "DIR2"};
  return d;
}

// What the rows share: the two models, the device's handle, a window.
struct Bench {
  Transport transport;
  model::DeviceDescription description;
  std::unique_ptr<model::Hx2040Model> device;  // under test
  std::unique_ptr<model::Hx2040Model> idle;    // the other transport's
  // Receives the WM_MEASREADY notices; its id is registered with HMQ_Register and passed to
  // HMQ_Measure.
  TestWindow window;
  // Set by the HMQ_GetHandleFromSerial row; it stays kNoDevice before that row, so no earlier row
  // may use it.
  int handle = kNoDevice;

  // Measures one scan and takes it; the values of the whole sensor.
  std::vector<double> OneScan(unsigned expectedLabel) {
    // Starts one scan, waits for the window's notice, then reads the scope data and checks its
    // time label. The rows expect label 1 for the first scan of the run and 2 for the scan taken
    // in the high-resolution row.
    std::vector<double> values(kPixels);
    EXPECT_EQ(HMQ_Measure(handle, window.id, 1), kOk);
    const auto ready = window.Wait(platform::WM_MEASREADY, kBoundMs);
    EXPECT_TRUE(ready.has_value());
    // EXPECT_TRUE does not leave the function, so the notice is dereferenced only when it arrived;
    // the data is read either way.
    if (ready) {
      EXPECT_EQ(ready->lParam, handle);
    }
    unsigned timeLabel = 0;
    EXPECT_EQ(HMQ_GetScopeData(handle, &timeLabel, values.data()), kOk);
    EXPECT_EQ(timeLabel, expectedLabel);
    return values;
  }
};

// One call of an export (or a few of the same export) and what it must
// answer; rows run in order on one bench, so a row may rely on those above.
struct Row {
  // Named in the scoped trace together with the row's description, so a failure shows which export
  // and which check it came from.
  const char* exportName;
  const char* what;
  // Holds no state of its own; everything a row needs or leaves for later rows travels through the
  // Bench.
  std::function<void(Bench&)> check;
};

const std::vector<Row>& Rows() {
  // Built once on first call and shared by both transport instances.
  static const std::vector<Row> rows = {
      {"HMQ_Init", "USB and every serial port: both devices listed",
       [](Bench&) { EXPECT_EQ(HMQ_Init(-1), 2); }},
      {"HMQ_GetNrOfDevices", "both devices", [](Bench&) { EXPECT_EQ(HMQ_GetNrOfDevices(), 2); }},
      {"HMQ_GetList", "serials, names, status 1",
       [](Bench& b) {
         unsigned required = 0;
         DeviceIdentity entries[2] = {};
         // A buffer one byte short gives 0 devices and the needed size in required; the exact size
         // then gives the count of 2.
         EXPECT_EQ(HMQ_GetList(sizeof entries - 1, &required, entries), 0);
         EXPECT_EQ(required, sizeof entries);
         ASSERT_EQ(HMQ_GetList(sizeof entries, &required, entries), 2);
         std::set<std::string> serials;
         for (const DeviceIdentity& e : entries) {
           // SerialNumber is used as a zero-terminated text; the set makes the check independent
           // of list order.
           serials.insert(e.SerialNumber);
           EXPECT_EQ(std::string(e.FriendlyName), "HX2040 " + std::string(e.SerialNumber));
           EXPECT_EQ(e.Status, 1);
         }
         EXPECT_EQ(serials, (std::set<std::string>{"DUT000001", "IDL000002"}));
         (void)b;
       }},
      {"HMQ_GetHandleFromSerial", "listed serials have their own handles, others 1000",
       [](Bench& b) {
         // Every later row calls through this handle.
         b.handle = HMQ_GetHandleFromSerial("DUT000001");
         const int other = HMQ_GetHandleFromSerial("IDL000002");
         EXPECT_NE(b.handle, kNoDevice);
         EXPECT_NE(other, kNoDevice);
         EXPECT_NE(b.handle, other);
         // A serial that no device has gives kNoDevice.
         EXPECT_EQ(HMQ_GetHandleFromSerial("NOT000000"), kNoDevice);
       }},
      {"HMQ_Activate", "the device's own handle, then status 2; a second activation 1000",
       [](Bench& b) {
         const DeviceIdentity id = Identity("DUT000001");
         // Activation returns the same handle that HMQ_GetHandleFromSerial gave.
         EXPECT_EQ(HMQ_Activate(&id), b.handle);
         // Only the activated device reports status 2; the idle one stays at 1.
         for (const DeviceIdentity& e : List()) {
           EXPECT_EQ(e.Status, std::string(e.SerialNumber) == "DUT000001" ? 2 : 1)
               << e.SerialNumber;
         }
         // Activating a device that is already active gives kNoDevice instead of its handle again.
         EXPECT_EQ(HMQ_Activate(&id), kNoDevice);
       }},
      {"HMQ_Register", "every transport takes the window",
       [](Bench& b) { EXPECT_NE(HMQ_Register(b.window.id), 0); }},
      {"HMQ_GetDLLVersion", "the library's version",
       [](Bench&) {
         // Sized from VersionString so the full text fits; zeroed so EXPECT_STREQ always finds a
         // terminator.
         char version[sizeof(VersionString)] = {};
         EXPECT_EQ(HMQ_GetDLLVersion(version), kOk);
         EXPECT_STREQ(version, HX2040_EXPECTED_VERSION);
       }},
      {"HMQ_GetVersionInfo", "FPGA and firmware words as texts, the library version",
       [](Bench& b) {
         char fpga[sizeof(VersionString)] = {}, firmware[sizeof(VersionString)] = {};
         char library[sizeof(VersionString)] = {};
         EXPECT_EQ(HMQ_GetVersionInfo(b.handle, fpga, firmware, library), kOk);
         // Four bytes of 0x01020304, each as three decimal digits.
         EXPECT_STREQ(fpga, "001.002.003.004");
         EXPECT_STREQ(firmware, "000.020.002.003");
         EXPECT_STREQ(library, HX2040_EXPECTED_VERSION);
       }},
      {"HMQ_GetNumPixels", "the model's pixel count",
       [](Bench& b) {
         unsigned short count = 0;
         EXPECT_EQ(HMQ_GetNumPixels(b.handle, &count), kOk);
         EXPECT_EQ(count, kPixels);
       }},
      {"HMQ_GetParameter", "-9 with the size for another size; the model's configuration",
       [](Bench& b) {
         // make_unique value-initialises the record, so fields that the call does not write read
         // as zero.
         auto config = std::make_unique<DeviceConfig>();
         unsigned required = 0;
         // One byte short: kWrongSize, with the needed size written to required.
         EXPECT_EQ(HMQ_GetParameter(b.handle, kDeviceConfigBytes - 1, &required, config.get()),
                   kWrongSize);
         EXPECT_EQ(required, kDeviceConfigBytes);
         ASSERT_EQ(HMQ_GetParameter(b.handle, kDeviceConfigBytes, &required, config.get()), kOk);
         EXPECT_EQ(Copy(config->Length), kDeviceConfigBytes);
         EXPECT_EQ(Copy(config->NrPixels), kPixels);
         EXPECT_EQ(Copy(config->SensorType), b.description.sensorType);
         EXPECT_EQ(std::string(config->FriendlyName), b.description.friendlyName);
         // Compared exactly: the library must hand back the stored floats unchanged.
         for (std::size_t k = 0; k < 5; ++k) {
           EXPECT_EQ(Copy(config->WavelengthCoefficients[k]), b.description.coefficients[k]) << k;
         }
         EXPECT_EQ(Copy(config->DefectivePixels[0]), 0xFFFF);  // none
       }},
      {"HMQ_GetLambda", "every pixel by the model's coefficients",
       [](Bench& b) {
         std::vector<double> lambda(kPixels);
         // Every pixel is checked, not a sample of them.
         ASSERT_EQ(HMQ_GetLambda(b.handle, lambda.data()), kOk);
         for (std::uint32_t p = 0; p < kPixels; ++p) {
           // The tolerance leaves room only for rounding against the long double reference; at
           // pixel 255 the c1 term alone is 127.5.
           EXPECT_NEAR(lambda[p], Wavelength(b.description.coefficients, p), 1e-9) << p;
         }
       }},
      {"HMQ_GetSecure", "size checked before the code; -7 for a wrong code; the model's area",
       [](Bench& b) {
         // Filled with 0xEE so the check below can show that the wrong-code call leaves the buffer
         // unwritten.
         std::vector<std::uint8_t> area(kSecureBytes, 0xEE);
         unsigned required = 0;
         // The size is checked first: even with a wrong code, this call answers kWrongSize and
         // sets required.
         EXPECT_EQ(HMQ_GetSecure(b.handle, kSecureBytes - 1, "wrong", &required, area.data()),
                   kWrongSize);
         EXPECT_EQ(required, kSecureBytes);
         EXPECT_EQ(HMQ_GetSecure(b.handle, kSecureBytes, "9074", &required, area.data()),
                   kWrongAccessCode);
         EXPECT_EQ(area, std::vector<std::uint8_t>(kSecureBytes, 0xEE));  // untouched
         ASSERT_EQ(HMQ_GetSecure(b.handle, kSecureBytes, kAccessCode, &required, area.data()), kOk);
         EXPECT_EQ(area, b.device->SecureArea());
         // The nine-character serial sits at kSerialOffset inside the area.
         EXPECT_EQ(std::string(area.begin() + kSerialOffset, area.begin() + kSerialOffset + 9),
                   "DUT000001");
       }},
      {"HMQ_SetDigOut", "the shutter output opened on the model",
       [](Bench& b) {
         // The shutter stays open for the rest of the run; the scope-data and high-resolution rows
         // expect the light model with the shutter open.
         EXPECT_EQ(HMQ_SetDigOut(b.handle, kShutterPort, kShutterOpen), kOk);
         EXPECT_EQ(b.device->DigitalOut(kShutterPort), std::optional<std::uint8_t>(kShutterOpen));
         EXPECT_EQ(HMQ_SetDigOut(b.handle, 5, 0), kOk);
         // A written 0 is recorded on the model as a value, not left empty.
         EXPECT_EQ(b.device->DigitalOut(5), std::optional<std::uint8_t>(0));
       }},
      {"HMQ_GetDigIn", "the model's input level",
       [](Bench& b) {
         // The start value 0xAA shows that the call really wrote the level.
         unsigned char value = 0xAA;
         b.device->SetDigitalIn(1, 1);
         EXPECT_EQ(HMQ_GetDigIn(b.handle, 1, &value), kOk);
         EXPECT_EQ(value, 1);
         b.device->SetDigitalIn(1, 0);
         EXPECT_EQ(HMQ_GetDigIn(b.handle, 1, &value), kOk);
         EXPECT_EQ(value, 0);
       }},
      {"HMQ_GetAnalogIn", "the model's thousandths as volts",
       [](Bench& b) {
         float value = -1;
         // The model holds thousandths: 750 reads as 0.75 V and 4095 as 4.095 V.
         b.device->SetAnalogIn(2, 750);
         EXPECT_EQ(HMQ_GetAnalogIn(b.handle, 2, &value), kOk);
         EXPECT_FLOAT_EQ(value, 0.75F);
         b.device->SetAnalogIn(0, 4095);
         EXPECT_EQ(HMQ_GetAnalogIn(b.handle, 0, &value), kOk);
         EXPECT_FLOAT_EQ(value, 4.095F);
       }},
      {"HMQ_SetAnalogOut", "hundredths, truncated, on the model",
       [](Bench& b) {
         // The library sends hundredths: 2.5 V arrives as 250.
         EXPECT_EQ(HMQ_SetAnalogOut(b.handle, 1, 2.5F), kOk);
         EXPECT_EQ(b.device->AnalogOut(1), std::optional<std::uint16_t>(250));
         // 0.009 V is 0.9 hundredths, which is truncated to 0 rather than rounded to 1.
         EXPECT_EQ(HMQ_SetAnalogOut(b.handle, 0, 0.009F), kOk);
         EXPECT_EQ(b.device->AnalogOut(0), std::optional<std::uint16_t>(0));
       }},
      {"HMQ_SetPwmOut", "frequency and duty cycle on the model",
       [](Bench& b) {
         EXPECT_EQ(HMQ_SetPwmOut(b.handle, 2, 100000, 40), kOk);
         const auto pwm = b.device->PwmOut(2);
         ASSERT_TRUE(pwm.has_value());
         EXPECT_EQ(pwm->frequency, 100000u);
         EXPECT_EQ(pwm->duty, 40);
       }},
      {"HMQ_SetPrescanMode", "on, then off, on the model",
       [](Bench& b) {
         EXPECT_EQ(HMQ_SetPrescanMode(b.handle, 1), kOk);
         EXPECT_EQ(b.device->Prescan(), 1);
         EXPECT_EQ(HMQ_SetPrescanMode(b.handle, 0), kOk);
         EXPECT_EQ(b.device->Prescan(), 0);
       }},
      {"HMQ_SetSyncMode", "the device made master and released again",
       [](Bench& b) {
         EXPECT_EQ(HMQ_SetSyncMode(b.handle, 1), kOk);
         EXPECT_EQ(b.device->SyncMaster(), 1);
         EXPECT_EQ(HMQ_SetSyncMode(b.handle, 0), kOk);
         EXPECT_EQ(b.device->SyncMaster(), 0);
       }},
      {"HMQ_PrepareMeasure", "the set-up arrives at the model",
       [](Bench& b) {
         // WholeSensor asks for pixels 0 to 255, 1.0 ms of integration and one average, as the
         // model records below.
         const MeasConfig config = WholeSensor(1.0F);
         ASSERT_EQ(HMQ_PrepareMeasure(b.handle, &config), kOk);
         const auto prepared = b.device->Prepared();
         ASSERT_TRUE(prepared.has_value());
         EXPECT_EQ(prepared->startPixel, 0);
         EXPECT_EQ(prepared->stopPixel, kPixels - 1);
         EXPECT_FLOAT_EQ(prepared->integrationMs, 1.0F);
         EXPECT_EQ(prepared->nrAverages, 1u);
       }},
      {"HMQ_GetSaturatedPixels", "no scan yet: 0",
       [](Bench& b) {
         std::vector<unsigned char> flags(kPixels, 0xAA);
         // Nothing has been measured since activation, so the answer is kNoData; the flag buffer's
         // content is not checked.
         EXPECT_EQ(HMQ_GetSaturatedPixels(b.handle, flags.data()), kNoData);
       }},
      {"HMQ_GetDarkPixelData", "no scan yet: 0",
       [](Bench& b) {
         std::vector<double> dark(kExtraSamples, -1);
         EXPECT_EQ(HMQ_GetDarkPixelData(b.handle, dark.data()), kNoData);
       }},
      {"HMQ_PollScan", "no scan yet: 0", [](Bench& b) { EXPECT_EQ(HMQ_PollScan(b.handle), 0); }},
      {"HMQ_Measure", "one scan, its notice to the window with the handle",
       [](Bench& b) {
         ASSERT_EQ(HMQ_Measure(b.handle, b.window.id, 1), kOk);
         const auto ready = b.window.Wait(platform::WM_MEASREADY, kBoundMs);
         ASSERT_TRUE(ready.has_value());
         // The notice carries the device's handle in lParam and code 0 in wParam.
         EXPECT_EQ(ready->lParam, b.handle);
         EXPECT_EQ(platform::CodeFromWParam(ready->wParam), 0);
       }},
      {"HMQ_PollScan", "the scan became ready once",
       [](Bench& b) {
         // The ready state is reported once: 1, and then 0 on the next call.
         EXPECT_EQ(HMQ_PollScan(b.handle), 1);
         EXPECT_EQ(HMQ_PollScan(b.handle), 0);
       }},
      {"HMQ_GetScopeData", "the model's light through the open shutter",
       [](Bench& b) {
         unsigned timeLabel = 0;
         std::vector<double> values(kPixels);
         ASSERT_EQ(HMQ_GetScopeData(b.handle, &timeLabel, values.data()), kOk);
         // The first scan of the run carries time label 1.
         EXPECT_EQ(timeLabel, 1u);
         // The values must match the model's light at 1.0 ms with the shutter open.
         ExpectLightModel(values, b.description.light, 1.0, true);
       }},
      {"HMQ_GetSaturatedPixels", "a scan present: 1, no pixel saturated",
       [](Bench& b) {
         std::vector<unsigned char> flags(kPixels, 0xAA);
         EXPECT_EQ(HMQ_GetSaturatedPixels(b.handle, flags.data()), kDataReady);
         EXPECT_EQ(flags, std::vector<unsigned char>(kPixels, 0));
       }},
      {"HMQ_GetDarkPixelData", "a scan present: 1, the model's dark levels of the extra samples",
       [](Bench& b) {
         // One slot more than the extra samples, preset to -1, so any write past the 18 samples
         // shows in the last slot.
         std::vector<double> dark(kExtraSamples + 1, -1);
         EXPECT_EQ(HMQ_GetDarkPixelData(b.handle, dark.data()), kDataReady);
         for (std::size_t i = 0; i < kExtraSamples; ++i) {
           // Even-indexed extra samples carry darkEven and odd ones darkOdd. Each reads divided by
           // 4, so a level of 1000 would read as 250.
           const double level =
               i % 2 == 0 ? b.description.light.darkEven : b.description.light.darkOdd;
           EXPECT_DOUBLE_EQ(dark[i], level / kAdcDivisor) << i;
         }
         EXPECT_EQ(dark[kExtraSamples], -1);  // nothing beyond the extra samples
       }},
      {"HMQ_UseHighResAdc", "revision 3 and above: full 16-bit values; below: -2, still scaled",
       [](Bench& b) {
         // The pty instance is revision 3 and the USB instance revision 2, so each instance checks
         // one branch.
         const bool supported = b.transport.hardwareRevision >= 3;
         EXPECT_EQ(HMQ_UseHighResAdc(b.handle, 1), supported ? kOk : kNotSupported);
         const std::vector<double> values = b.OneScan(2);
         const double divisor = supported ? 1.0 : kAdcDivisor;
         for (const std::uint32_t p : {0u, 1u, 60u, 128u, 190u}) {
           // The model's sample is rounded to an integer. Below revision 3 the reading is that
           // integer over 4, so 1002 would read as 250.5.
           const double sample = std::round(model::ModelSample(b.description.light, p, 1.0, true));
           EXPECT_DOUBLE_EQ(values.at(p), sample / divisor) << p;
         }
         // Switching back restores the scaling for later rows; revision 2 answers kNotSupported
         // here as well.
         EXPECT_EQ(HMQ_UseHighResAdc(b.handle, 0), supported ? kOk : kNotSupported);
       }},
      {"HMQ_StopMeasure", "an endless run ends on the model",
       [](Bench& b) {
         // kEndless starts a run that does not end by itself; WaitUntil covers the delay until the
         // model reports it running.
         ASSERT_EQ(HMQ_Measure(b.handle, b.window.id, kEndless), kOk);
         EXPECT_TRUE(WaitUntil([&] { return b.device->Running(); }));
         EXPECT_EQ(HMQ_StopMeasure(b.handle), kOk);
         // Stopping is seen on the model only after a delay, so this waits instead of checking
         // once.
         EXPECT_TRUE(WaitUntil([&] { return !b.device->Running(); }));
       }},
      {"HMQ_SaveSpectraToSDCard", "the arguments arrive at the model",
       [](Bench& b) {
         const unsigned char six[6] = {1, 2, 3, 4, 5, 6};
         // Every argument must arrive unchanged, including the four bytes of the last one.
         EXPECT_EQ(HMQ_SaveSpectraToSDCard(b.handle, 7, 9, six, 0x01020304), kOk);
         const auto saves = b.device->SdSaves();
         ASSERT_EQ(saves.size(), 1u);
         EXPECT_EQ(saves[0].a, 7);
         EXPECT_EQ(saves[0].b, 9);
         EXPECT_EQ(saves[0].bytes, (std::array<std::uint8_t, 6>{1, 2, 3, 4, 5, 6}));
         EXPECT_EQ(saves[0].n, 0x01020304u);
       }},
      {"HMQ_GetFirstFile", "the first file of the root",
       [](Bench& b) {
         // One spare byte beyond the 14 listed keeps the buffer terminated.
         char name[kListedName + 1] = {};
         EXPECT_EQ(HMQ_GetFirstFile(b.handle, name), kOk);
         EXPECT_EQ(ListedOf(name), Listed("A.TXT"));
       }},
      {"HMQ_GetNextFile", "the second file, then the end of the walk",
       [](Bench& b) {
         char name[kListedName + 1] = {};
         // The previous name is passed in, and B.DAT follows A.TXT in the root.
         EXPECT_EQ(HMQ_GetNextFile(b.handle, "A.TXT", name), kOk);
         EXPECT_EQ(ListedOf(name), Listed("B.DAT"));
         // B.DAT is last in the root, so the walk ends with kDeviceNotFound after the shortened
         // wait from kShortWalkWaits, and the name buffer is left as it was.
         EXPECT_EQ(HMQ_GetNextFile(b.handle, "B.DAT", name), kDeviceNotFound);
         EXPECT_EQ(ListedOf(name), Listed("B.DAT"));  // untouched
       }},
      {"HMQ_GetFileSize", "the model's file size; a missing file",
       [](Bench& b) {
         unsigned size = 0;
         EXPECT_EQ(HMQ_GetFileSize(b.handle, "B.DAT", &size), kOk);
         // B.DAT holds 300 bytes.
         EXPECT_EQ(size, b.description.files[1].contents.size());
         // A missing name also answers only at the end of the shortened wait.
         EXPECT_EQ(HMQ_GetFileSize(b.handle, "NONE.TXT", &size), kDeviceNotFound);
       }},
      {"HMQ_GetFile", "a whole file; a larger one cut at the capacity",
       [](Bench& b) {
         const std::vector<std::uint8_t>& first = b.description.files[0].contents;
         // Four bytes more than asked, preset to 0xEE, so a write past the given length shows in
         // the first spare byte.
         std::vector<std::uint8_t> buffer(first.size() + 4, 0xEE);
         ASSERT_EQ(HMQ_GetFile(b.handle, "A.TXT", buffer.data(), static_cast<int>(first.size())),
                   kOk);
         EXPECT_TRUE(std::equal(first.begin(), first.end(), buffer.begin()));
         EXPECT_EQ(buffer[first.size()], 0xEE);

         const std::vector<std::uint8_t>& big = b.description.files[1].contents;
         constexpr int kCapacity = 100;
         std::vector<std::uint8_t> part(kCapacity + 4, 0xEE);
         // Asking 100 of B.DAT's 300 bytes succeeds with just the first 100; byte 100 stays 0xEE.
         ASSERT_EQ(HMQ_GetFile(b.handle, "B.DAT", part.data(), kCapacity), kOk);
         EXPECT_TRUE(std::equal(big.begin(), big.begin() + kCapacity, part.begin()));
         EXPECT_EQ(part[kCapacity], 0xEE);
       }},
      {"HMQ_DeleteFile", "gone from the model and from the walk",
       [](Bench& b) {
         EXPECT_EQ(HMQ_DeleteFile(b.handle, "A.TXT"), kOk);
         for (const model::FileEntry& f : b.device->Files()) EXPECT_NE(f.name, "A.TXT");
         char name[kListedName + 1] = {};
         // With A.TXT gone, the walk of the root now starts at B.DAT.
         EXPECT_EQ(HMQ_GetFirstFile(b.handle, name), kOk);
         EXPECT_EQ(ListedOf(name), Listed("B.DAT"));
       }},
      {"HMQ_GetFirstDirectory", "the model's first directory",
       [](Bench& b) {
         char name[kListedName + 1] = {};
         EXPECT_EQ(HMQ_GetFirstDirectory(b.handle, name), kOk);
         EXPECT_EQ(ListedOf(name), Listed("DIR1"));
       }},
      {"HMQ_GetNextDirectory", "the second directory, then the end of the walk",
       [](Bench& b) {
         char name[kListedName + 1] = {};
         EXPECT_EQ(HMQ_GetNextDirectory(b.handle, "DIR1", name), kOk);
         EXPECT_EQ(ListedOf(name), Listed("DIR2"));
         // DIR2 is the last directory, so the walk ends with kDeviceNotFound.
         EXPECT_EQ(HMQ_GetNextDirectory(b.handle, "DIR2", name), kDeviceNotFound);
       }},
      {"HMQ_SetDirectory", "the walk lists that directory's files; all zero is the root",
       [](Bench& b) {
         // DIR1 padded with two zeros to six bytes.
         const auto dir1 = DirectoryArgument("DIR1");
         EXPECT_EQ(HMQ_SetDirectory(b.handle, dir1.data()), kOk);
         EXPECT_EQ(b.device->CurrentDirectory(), "DIR1");
         char name[kListedName + 1] = {};
         // With DIR1 current, the file walk lists C.TXT, the only file there.
         EXPECT_EQ(HMQ_GetFirstFile(b.handle, name), kOk);
         EXPECT_EQ(ListedOf(name), Listed("C.TXT"));
         const auto root = DirectoryArgument("");
         // Six zero bytes make the root current again for the rows below.
         EXPECT_EQ(HMQ_SetDirectory(b.handle, root.data()), kOk);
         EXPECT_EQ(b.device->CurrentDirectory(), "");
       }},
      {"HMQ_DeleteDirectory", "gone from the model",
       [](Bench& b) {
         EXPECT_EQ(HMQ_DeleteDirectory(b.handle, "DIR2"), kOk);
         // DIR1 remains, still holding C.TXT.
         EXPECT_EQ(b.device->Directories(), std::vector<std::string>{"DIR1"});
       }},
      {"HMQ_SetParameter", "sent with Length and factors mended; read back; new wavelengths",
       [](Bench& b) {
         auto config = std::make_unique<DeviceConfig>();
         unsigned required = 0;
         // Starts from the configuration as read, so only the fields changed below differ from the
         // device's own.
         ASSERT_EQ(HMQ_GetParameter(b.handle, kDeviceConfigBytes, &required, config.get()), kOk);
         const std::array<float, 5> coefficients{500.0F, 0.25F, 2.0e-5F, 0.0F, 0.0F};
         std::memcpy(config->WavelengthCoefficients, coefficients.data(),
                     sizeof config->WavelengthCoefficients);
         // A Length of 100 must be stored as kDeviceConfigBytes, as the check of the stored bytes
         // shows.
         config->Length = 100;
         // The first factor, 0.5, must be stored as 1.0, while the second, 2.0, must be stored as
         // given.
         config->Factors172[0] = 0.5F;
         config->Factors172[1] = 2.0F;
         ASSERT_EQ(HMQ_SetParameter(b.handle, config.get()), kOk);

         const std::vector<std::uint8_t> stored = b.device->StoredConfig();
         // Reads the configuration bytes the model stored, at the codec's offsets.
         EXPECT_EQ(model::codec::GetU16(stored, model::codec::kConfigLength), kDeviceConfigBytes);
         EXPECT_EQ(BigEndianFloat(stored, offsetof(DeviceConfig, Factors172)), 1.0F);
         EXPECT_EQ(BigEndianFloat(stored, offsetof(DeviceConfig, Factors172) + 4), 2.0F);
         EXPECT_EQ(BigEndianFloat(stored, model::codec::kConfigCoefficients), 500.0F);

         // A fresh record, so nothing from the one just sent can pass as read back.
         auto back = std::make_unique<DeviceConfig>();
         ASSERT_EQ(HMQ_GetParameter(b.handle, kDeviceConfigBytes, &required, back.get()), kOk);
         EXPECT_EQ(Copy(back->Length), kDeviceConfigBytes);
         EXPECT_EQ(Copy(back->Factors172[0]), 1.0F);
         for (std::size_t k = 0; k < 5; ++k)
           EXPECT_EQ(Copy(back->WavelengthCoefficients[k]), coefficients[k]) << k;
         // The wavelengths follow the new coefficients: pixel 100 gives 500 + 25 + 0.2 = 525.2.
         std::vector<double> lambda(kPixels);
         ASSERT_EQ(HMQ_GetLambda(b.handle, lambda.data()), kOk);
         for (const std::uint32_t p : {0u, 1u, 100u, 255u}) {
           EXPECT_NEAR(lambda[p], Wavelength(coefficients, p), 1e-9) << p;
         }
       }},
      {"HMQ_SetSecure", "a wrong code sends nothing; the area written and read back",
       [](Bench& b) {
         std::vector<std::uint8_t> area = b.device->SecureArea();
         // Bytes 100 to 199 get their own index, so the write is visible against the area as read
         // before.
         for (std::size_t i = 100; i < 200; ++i) area[i] = static_cast<std::uint8_t>(i);
         // The command log is cleared first, so the check below sees only what the two refused
         // calls sent.
         b.device->ClearLog();
         EXPECT_EQ(HMQ_SetSecure(b.handle, "9074", area.data()), kWrongAccessCode);
         // A code with a fifth digit is refused as well.
         EXPECT_EQ(HMQ_SetSecure(b.handle, "90731", area.data()), kWrongAccessCode);
         // Neither refused call sent REC_SET_SECURE: the code is checked before anything goes to
         // the device.
         for (const auto& c : b.device->Log()) EXPECT_NE(c.code, model::wire::REC_SET_SECURE);
         ASSERT_EQ(HMQ_SetSecure(b.handle, kAccessCode, area.data()), kOk);
         EXPECT_EQ(b.device->SecureArea(), area);
         std::vector<std::uint8_t> back(kSecureBytes);
         unsigned required = 0;
         ASSERT_EQ(HMQ_GetSecure(b.handle, kSecureBytes, kAccessCode, &required, back.data()), kOk);
         EXPECT_EQ(back, area);
       }},
      {"HMQ_Deactivate", "the listed device ends; an unlisted handle 0",
       [](Bench& b) {
         EXPECT_NE(HMQ_Deactivate(b.handle), 0);
         unsigned short count = 0;
         // After deactivation the old handle answers kUnknownHandle.
         EXPECT_EQ(HMQ_GetNumPixels(b.handle, &count), kUnknownHandle);
         // A handle that was never listed gives 0.
         EXPECT_EQ(HMQ_Deactivate(999), 0);
       }},
      {"HMQ_Done", "0; the manager is gone",
       [](Bench&) {
         EXPECT_EQ(HMQ_Done(), 0);
         // Once HMQ_Done has run, the device count answers kNoManager.
         EXPECT_EQ(HMQ_GetNrOfDevices(), kNoManager);
       }},
  };
  return rows;
}

// Runs the whole table of rows once per transport, each time with a fresh pair of models.
class EveryExport : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    UseTestEnvironment();
    // The timing overrides must be in place before the first HMQ_ call; kShortWalkWaits starts
    // with ';' to join kTimings' list.
    ASSERT_TRUE(platform::SetTimingOverrides(std::string(kTimings) + kShortWalkWaits));
    const Transport t = GetParam();
    bench_ = std::make_unique<Bench>();
    bench_->transport = t;
    bench_->description = Described("DUT000001", t.hardwareRevision);
    bench_->device = std::make_unique<model::Hx2040Model>(bench_->description);
    bench_->idle = std::make_unique<model::Hx2040Model>(Described("IDL000002", 3));
    // The device under test goes on the transport named by the parameter and the idle model takes
    // the other, so each transport has one device and HMQ_Init counts two.
    model::Hx2040Model& onPty = t.usb ? *bench_->idle : *bench_->device;
    model::Hx2040Model& onUsb = t.usb ? *bench_->device : *bench_->idle;
    const std::string path = onPty.ServePty();
    ASSERT_FALSE(path.empty());
    const std::string table = "COM" + std::to_string(kCom) + "=" + path;
    // The pty path must be in the port table before the HMQ_Init row walks the serial ports; the
    // last argument overwrites any value already there.
    setenv(platform::serial::kPortTableVariable, table.c_str(), 1);
    // Both devices must be reachable before the first row runs.
    ASSERT_TRUE(onUsb.PlugUsb(kTestBus, {kUsbPlace}));
  }
  void TearDown() override {
    // Runs whether or not the rows reached the HMQ_Done row, and shuts the library down before the
    // models behind its ports are destroyed.
    HMQ_Done();
    bench_.reset();
    unsetenv(platform::serial::kPortTableVariable);
    // An empty text clears the overrides for the next test.
    platform::SetTimingOverrides("");
  }
  std::unique_ptr<Bench> bench_;
};

TEST_P(EveryExport, AnswersAndEffectsOnTheDevice) {
  // Rows run in table order on the one bench.
  for (const Row& row : Rows()) {
    // Every failure carries the export's name and the row's description.
    SCOPED_TRACE(std::string(row.exportName) + ": " + row.what);
    row.check(*bench_);
    if (HasFatalFailure()) return;  // later rows rely on this one
  }
}

// Instance names come from Transport::name: "pty" runs a revision-3 device on the serial side,
// "usb" a revision-2 device on the bus.
INSTANTIATE_TEST_SUITE_P(Transports, EveryExport,
                         ::testing::Values(Transport{"pty", false, 3}, Transport{"usb", true, 2}),
                         [](const ::testing::TestParamInfo<Transport>& info) {
                           return info.param.name;
                         });

}  // namespace
