// Every device operation against the device model, over a pty and over the
// simulated USB bus: the bytes the model decoded, the result and the
// out-values.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "device_fixture.hpp"
#include "spectrometer/hx2040/engine/record_convert.hpp"

namespace hx2040_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Gives the bytes of the string without a terminator, the form in which names go out in payloads.
Bytes Text(const std::string& s) { return {s.begin(), s.end()}; }

// Joins byte runs in order, to build an expected payload from its fields.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class OperationsTest : public ConnectedDeviceTest {
 protected:
  std::string ExtraTimings() const override {
    // Error answers make the caller wait out the command's time-out: short
    // waits for the commands whose error answers the tests meet.
    return "hx2040.REC_GET_NEXT_FILE=300;hx2040.REC_GET_NEXT_DIR=300;hx2040.REC_GET_FILE_SIZE=300";
  }
};

// One command operation: what it does, the command it must send with its
// payload, and its checks of result and out-values.
struct Row {
  // Shown by SCOPED_TRACE so that a failing check names its operation.
  const char* name;
  // Command code whose last sent frame the loop checks.
  std::uint8_t code;
  // The exact payload expected in that frame.
  Bytes payload;
  // Performs the operation on the rig and checks its result and out-values against the model.
  std::function<void(ModelDevice&)> run;
};

// One table drives every command operation; after each row's own checks, the loop checks the frame
// that row sent.
TEST_P(OperationsTest, EachCommandOperationSendsItsPayloadAndReadsTheAnswer) {
  const std::uint8_t sd[6] = {'S', 'P', 'E', 'C', '0', '1'};
  const std::uint8_t dir[6] = {'D', 'A', 'T', 'A', 0, 0};
  const std::vector<Row> rows = {
      {"GetDigIn",
       hx::REC_GET_DIG_IN,
       {2},
       [](ModelDevice& r) {
         // The model holds 0x5A on input 2; GetDigIn must return it through the out-value.
         r.model.SetDigitalIn(2, 0x5A);
         std::uint8_t v = 0;
         EXPECT_EQ(r.device->GetDigIn(2, &v), 0);
         EXPECT_EQ(v, 0x5A);
       }},
      {"SetDigOut",
       hx::REC_SET_DIG_OUT,
       {3, 1},
       [](ModelDevice& r) {
         EXPECT_EQ(r.device->SetDigOut(3, 1), 0);
         EXPECT_EQ(r.model.DigitalOut(3), std::optional<std::uint8_t>(1));
       }},
      {"GetAnalogIn",
       hx::REC_GET_ANALOG_IN,
       {1},
       [](ModelDevice& r) {
         // The model reports 750 and the device returns 0.75, a division by 1000.
         r.model.SetAnalogIn(1, 750);
         float v = 0;
         EXPECT_EQ(r.device->GetAnalogIn(1, &v), 0);
         EXPECT_FLOAT_EQ(v, 0.75f);
       }},
      {"SetAnalogOut 2.5",
       hx::REC_SET_ANALOG_OUT,
       {4, 0x00, 0xFA},
       [](ModelDevice& r) {
         // 2.5 becomes 250, sent as two bytes with the most significant first: 0x00 0xFA. By the
         // same scaling, 0.009 gives 0.9, which truncates to 0.
         EXPECT_EQ(r.device->SetAnalogOut(4, 2.5f), 0);
         EXPECT_EQ(r.model.AnalogOut(4), std::optional<std::uint16_t>(250));
       }},
      {"SetAnalogOut 0.009",
       hx::REC_SET_ANALOG_OUT,
       {4, 0, 0},
       [](ModelDevice& r) { EXPECT_EQ(r.device->SetAnalogOut(4, 0.009f), 0); }},
      // 655.35f x 100 in float is 65534.996..., truncated 65534.
      {"SetAnalogOut 655.35",
       hx::REC_SET_ANALOG_OUT,
       {5, 0xFF, 0xFE},
       [](ModelDevice& r) { EXPECT_EQ(r.device->SetAnalogOut(5, 655.35f), 0); }},
      {"SetPwmOut",
       hx::REC_SET_PWM,
       {1, 0x00, 0x01, 0x86, 0xA0, 50},
       [](ModelDevice& r) {
         // 100000 is 0x000186A0, sent as four bytes with the most significant first and followed
         // by the duty byte 50.
         EXPECT_EQ(r.device->SetPwmOut(1, 100000, 50), 0);
         const auto pwm = r.model.PwmOut(1);
         ASSERT_TRUE(pwm.has_value());
         EXPECT_EQ(pwm->frequency, 100000u);
         EXPECT_EQ(pwm->duty, 50);
       }},
      // The one number of the protocol sent least significant byte first.
      {"SaveSpectraToSDCard", hx::REC_SAVE_SPECTRA_SD,
       Cat({{7, 8}, Text("SPEC01"), {0x04, 0x03, 0x02, 0x01}}),
       [&sd](ModelDevice& r) {
         // 0x01020304 goes out as 04 03 02 01, after the two leading bytes and the six name bytes.
         EXPECT_EQ(r.device->SaveSpectraToSDCard(7, 8, sd, 0x01020304), 0);
         const auto saves = r.model.SdSaves();
         ASSERT_EQ(saves.size(), 1u);
         EXPECT_EQ(saves[0].n, 0x01020304u);
       }},
      {"GetFileSize", hx::REC_GET_FILE_SIZE, Text("B.TXT"),
       [](ModelDevice& r) {
         std::uint32_t size = 0;
         EXPECT_EQ(r.device->GetFileSize("B.TXT", &size), 0);
         // The model's B.TXT holds 5 bytes.
         EXPECT_EQ(size, 5u);
       }},
      {"GetFile", hx::REC_GET_FILE, Text("B.TXT"),
       [](ModelDevice& r) {
         // The 0xEE fill shows that GetFile writes only the 5 bytes asked for and leaves the rest
         // of the buffer alone.
         std::uint8_t buffer[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
         EXPECT_EQ(r.device->GetFile("B.TXT", buffer, 5), 0);
         EXPECT_EQ(Bytes(buffer, buffer + 8), (Bytes{1, 2, 3, 4, 5, 0xEE, 0xEE, 0xEE}));
       }},
      {"GetFirstFile",
       hx::REC_GET_FIRST_FILE,
       {},
       [](ModelDevice& r) {
         char name[16];
         // The 'x' fill makes visible any byte written past the name; the name arrives padded with
         // zeros.
         std::memset(name, 'x', sizeof name);
         EXPECT_EQ(r.device->GetFirstFile(name), 0);
         EXPECT_EQ(std::string(name, 14), std::string("A.TXT") + std::string(9, '\0'));
         EXPECT_EQ(name[14], 'x');  // 14 bytes as received, nothing added
       }},
      {"GetNextFile", hx::REC_GET_NEXT_FILE, Text("A.TXT"),
       [](ModelDevice& r) {
         char name[16] = {};
         EXPECT_EQ(r.device->GetNextFile("A.TXT", name), 0);
         EXPECT_STREQ(name, "B.TXT");
       }},
      {"GetFirstDirectory",
       hx::REC_GET_FIRST_DIR,
       {},
       [](ModelDevice& r) {
         char name[16] = {};
         EXPECT_EQ(r.device->GetFirstDirectory(name), 0);
         EXPECT_STREQ(name, "DATA");
       }},
      {"SetDirectory", hx::REC_SET_DIR, Text(std::string("DATA\0\0", 6)),
       [&dir](ModelDevice& r) {
         // The directory is six bytes with zero padding, and all six are sent as the payload.
         EXPECT_EQ(r.device->SetDirectory(dir), 0);
         EXPECT_EQ(r.model.CurrentDirectory(), "DATA");
       }},
      {"DeleteFile", hx::REC_DELETE_FILE, Text("C.BIN"),
       [](ModelDevice& r) {
         EXPECT_EQ(r.device->DeleteFile("C.BIN"), 0);
         // No file named C.BIN may remain in the model's listing.
         for (const auto& f : r.model.Files()) EXPECT_NE(f.name, "C.BIN");
       }},
      {"DeleteDirectory", hx::REC_DELETE_DIR, Text("DATA"),
       [](ModelDevice& r) {
         EXPECT_EQ(r.device->DeleteDirectory("DATA"), 0);
         EXPECT_TRUE(r.model.Directories().empty());
       }},
      {"SelectSyncMaster",
       hx::REC_SET_SYNC_MASTER,
       {1},
       [](ModelDevice& r) {
         EXPECT_EQ(r.device->SelectSyncMaster(1), 0);
         EXPECT_EQ(r.model.SyncMaster(), 1);
       }},
      {"SelectHwTriggerMode",
       hx::REC_SET_TRIGGER_MODE,
       {1},
       [](ModelDevice& r) {
         // Both trigger selects use one command code; only the payload byte, 1 or 0, tells them
         // apart.
         EXPECT_EQ(r.device->SelectHwTriggerMode(), 0);
         EXPECT_EQ(r.model.TriggerMode(), 1);
       }},
      {"SelectSwTriggerMode",
       hx::REC_SET_TRIGGER_MODE,
       {0},
       [](ModelDevice& r) {
         EXPECT_EQ(r.device->SelectSwTriggerMode(), 0);
         EXPECT_EQ(r.model.TriggerMode(), 0);
       }},
      {"SetPrescanMode",
       hx::REC_SET_PRESCAN,
       {1},
       [](ModelDevice& r) {
         EXPECT_EQ(r.device->SetPrescanMode(1), 0);
         EXPECT_EQ(r.model.Prescan(), 1);
       }},
  };
  // Clearing the log first makes LastCommand see only the frame this row sent.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    rig_->model.ClearLog();
    row.run(*rig_);
    const auto sent = rig_->LastCommand(row.code);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->payload, row.payload);
    // Each operation must go out as a command frame.
    EXPECT_EQ(sent->frameType, spectrometer::link::kFrameCommand);
  }
}

// The walk of files and directories ends with the device's "not found"
// (code 10, -14).
TEST_P(OperationsTest, FileAndDirectoryWalksEndWithTheDevicesNotFound) {
  // Walks the listing by feeding each name back to GetNextFile until the result is non-zero; after
  // A.TXT and B.TXT that result must be -14.
  std::vector<std::string> files;
  char name[16] = {};
  int result = rig_->device->GetFirstFile(name);
  while (result == 0) {
    // strnlen stops at 14 because a received name may carry no terminator.
    files.emplace_back(name, strnlen(name, 14));
    char next[16] = {};
    result = rig_->device->GetNextFile(files.back().c_str(), next);
    // Moves the next name into name so that both the loop condition and the next push see it.
    std::memcpy(name, next, sizeof name);
  }
  EXPECT_EQ(result, -14);
  EXPECT_EQ(files, (std::vector<std::string>{"A.TXT", "B.TXT"}));

  char directory[16] = {};
  ASSERT_EQ(rig_->device->GetFirstDirectory(directory), 0);
  EXPECT_STREQ(directory, "DATA");
  // One buffer serves as both the previous name and the out-value; DATA is the only directory, so
  // the walk ends at once with -14.
  EXPECT_EQ(rig_->device->GetNextDirectory(directory, directory), -14);

  const std::uint8_t data[6] = {'D', 'A', 'T', 'A', 0, 0};
  // Inside DATA the listing holds only C.BIN, and a name from the other directory is not found,
  // which leaves size untouched at 77.
  ASSERT_EQ(rig_->device->SetDirectory(data), 0);
  ASSERT_EQ(rig_->device->GetFirstFile(name), 0);
  EXPECT_STREQ(name, "C.BIN");
  std::uint32_t size = 77;
  EXPECT_EQ(rig_->device->GetFileSize("A.TXT", &size), -14);  // not in this directory
  EXPECT_EQ(size, 77u);
}

// SetParameter rewrites fields of the caller's record before sending: Length becomes
// kDeviceConfigSize and Factors172[0] becomes 1.0, while Factors172[1] keeps 2.5. The model stores
// the sent bytes, and GetParameter then returns a record equal to the edited one.
TEST_P(OperationsTest, SetParameterEditsTheCallersRecordAndTheDeviceStoresIt) {
  hx::DeviceConfig config{};
  std::uint32_t required = 0;
  ASSERT_EQ(rig_->device->GetParameter(hx::kDeviceConfigSize, &required, &config), 0);
  // A wrong Length and a first factor of 0.5 show which fields SetParameter overwrites.
  config.Length = 100;
  config.Factors172[0] = 0.5f;
  config.Factors172[1] = 2.5f;
  config.WavelengthCoefficients[0] = 350.0f;
  rig_->model.ClearLog();
  ASSERT_EQ(rig_->device->SetParameter(&config), 0);
  // (packed fields: compared as copies)
  EXPECT_EQ(std::size_t{config.Length}, hx::kDeviceConfigSize);
  EXPECT_EQ(float{config.Factors172[0]}, 1.0f);
  EXPECT_EQ(float{config.Factors172[1]}, 2.5f);

  const auto sent = rig_->LastCommand(hx::REC_SET_DEVICE_CONFIG);
  ASSERT_TRUE(sent.has_value());
  ASSERT_EQ(sent->payload.size(), hx::kDeviceConfigSize);
  EXPECT_EQ(Bytes(sent->payload.begin(), sent->payload.begin() + 2), (Bytes{0xF7, 0xFC}));  // 63484
  // Bytes 172 to 179 hold the two factors as floats with the most significant byte first.
  EXPECT_EQ(Bytes(sent->payload.begin() + 172, sent->payload.begin() + 180),
            (Bytes{0x3F, 0x80, 0x00, 0x00, 0x40, 0x20, 0x00, 0x00}));  // 1.0, 2.5
  EXPECT_EQ(rig_->model.StoredConfig(), sent->payload);
  // The wavelength coefficient set by the caller reaches the stored bytes unchanged.
  EXPECT_FLOAT_EQ(
      model::codec::GetFloat(rig_->model.StoredConfig(), model::codec::kConfigCoefficients),
      350.0f);

  hx::DeviceConfig stored{};
  ASSERT_EQ(rig_->device->GetParameter(hx::kDeviceConfigSize, &required, &stored), 0);
  // memcmp over the whole record shows that the round trip keeps every byte.
  EXPECT_EQ(std::memcmp(&stored, &config, sizeof config), 0);
}

// Only the accepted access code lets SetSecure send; a wrong, too long or null code gives -7 and
// sends nothing.
TEST_P(OperationsTest, SecureAreaWritesWithTheAccessCodeOnly) {
  std::vector<std::uint8_t> area(hx::kSecureAreaSize);
  // The i * 7 pattern makes a shifted or cut payload compare unequal.
  for (std::size_t i = 0; i < area.size(); ++i) area[i] = static_cast<std::uint8_t>(i * 7);
  // A new serial at its offset lets GetSerial show afterwards that the written area took effect.
  std::memcpy(area.data() + hx::kSecureSerialOffset, "NEW000042", hx::kSerialLength);

  rig_->model.ClearLog();
  EXPECT_EQ(rig_->device->SetSecure("9074", area.data()), -7);
  EXPECT_EQ(rig_->device->SetSecure("90733", area.data()), -7);
  EXPECT_EQ(rig_->device->SetSecure(nullptr, area.data()), -7);
  EXPECT_EQ(rig_->CountCommands(hx::REC_SET_SECURE), 0u);

  ASSERT_EQ(rig_->device->SetSecure("9073", area.data()), 0);
  const auto sent = rig_->LastCommand(hx::REC_SET_SECURE);
  ASSERT_TRUE(sent.has_value());
  // The payload is four fixed bytes followed by the whole area.
  EXPECT_EQ(sent->payload, Cat({{0x48, 0x4D, 0x51, 0x53}, area}));
  EXPECT_EQ(rig_->model.SecureArea(), area);

  std::vector<std::uint8_t> read(hx::kSecureAreaSize);
  std::uint32_t required = 0;
  // With too small a size, GetSecure answers -9 and reports the needed size before it looks at the
  // code.
  EXPECT_EQ(rig_->device->GetSecure(2043, "9074", &required, read.data()), -9);  // size before code
  EXPECT_EQ(required, hx::kSecureAreaSize);
  EXPECT_EQ(rig_->device->GetSecure(hx::kSecureAreaSize, "9074", &required, read.data()), -7);
  EXPECT_EQ(rig_->device->GetSecure(hx::kSecureAreaSize, nullptr, &required, read.data()), -7);
  ASSERT_EQ(rig_->device->GetSecure(hx::kSecureAreaSize, "9073", &required, read.data()), 0);
  EXPECT_EQ(read, area);
  // Ten chars hold the nine-character serial and its terminator.
  char serial[10];
  ASSERT_TRUE(rig_->device->GetSerial(serial));
  EXPECT_STREQ(serial, "NEW000042");
}

TEST_P(OperationsTest, AccessorsReportTheIdentificationAndConfiguration) {
  char serial[10];
  // The 'x' fill shows that GetSerial terminates the string itself.
  std::memset(serial, 'x', sizeof serial);
  ASSERT_TRUE(rig_->device->GetSerial(serial));
  EXPECT_STREQ(serial, "SIM000001");

  hx::DeviceIdentity entry{};
  // The 'x' fill shows that GetName sets FriendlyName but leaves SerialNumber and Status as they
  // were.
  std::memset(&entry, 'x', sizeof entry);
  ASSERT_TRUE(rig_->device->GetName(&entry));
  EXPECT_STREQ(entry.FriendlyName, "HX2040 simulated");
  EXPECT_EQ(std::string(entry.SerialNumber, 10), std::string(10, 'x'));  // untouched
  EXPECT_EQ(char(entry.Status), 'x');

  char fpga[16], firmware[16];
  ASSERT_EQ(rig_->device->GetVersionInfo(fpga, firmware), 0);
  EXPECT_STREQ(fpga, "001.002.003.004");
  EXPECT_STREQ(firmware, "000.020.000.000");

  std::uint16_t pixels = 0;
  ASSERT_EQ(rig_->device->GetNumPixels(&pixels), 0);
  EXPECT_EQ(pixels, 256);

  hx::DeviceConfig config{};
  std::uint32_t required = 0;
  // A size of 100 is too small: the result is -9, with required set to the record's size.
  EXPECT_EQ(rig_->device->GetParameter(100, &required, &config), -9);
  EXPECT_EQ(required, hx::kDeviceConfigSize);
  ASSERT_EQ(rig_->device->GetParameter(hx::kDeviceConfigSize, &required, &config), 0);
  EXPECT_EQ(int{config.NrPixels}, 256);
  EXPECT_EQ(int{config.SensorType}, 3);
  EXPECT_FLOAT_EQ(float{config.WavelengthCoefficients[0]}, 300.0f);
  EXPECT_FLOAT_EQ(float{config.WavelengthCoefficients[1]}, 0.3f);
  EXPECT_EQ(std::size_t{config.Length}, hx::kDeviceConfigSize);

  EXPECT_EQ(rig_->device->UseHighResAdc(1), 0);  // revision 3
  EXPECT_TRUE(rig_->device->HighResAdc());
  EXPECT_FALSE(rig_->device->UsesExternalEdgeTrigger());
}

TEST_P(OperationsTest, ResetReasonReadsOnceThenZero) {
  // Reset(5) leaves reason 5 for the first read; the second read gets 0, so reading the reason
  // clears it.
  rig_->model.Reset(5);
  std::uint8_t reason = 0;
  ASSERT_EQ(rig_->device->GetResetReason(&reason), 0);
  EXPECT_EQ(reason, 5);
  ASSERT_EQ(rig_->device->GetResetReason(&reason), 0);
  EXPECT_EQ(reason, 0);
  // GetResetReason sends an empty payload.
  EXPECT_TRUE(rig_->LastCommand(hx::REC_GET_RESET_REASON)->payload.empty());
}

// Arguments the protocol cannot carry are refused before anything is sent.
TEST_P(OperationsTest, ArgumentsOutsideTheProtocolAreRefusedUnsent) {
  // longest fills kMaxNameLength exactly, and tooLong is one byte over.
  const std::string longest(hx::kMaxNameLength, 'n');
  const std::string tooLong(hx::kMaxNameLength + 1, 'n');
  std::uint8_t buffer[4];
  std::uint32_t size = 0;
  char name[16];
  const std::vector<std::pair<const char*, std::function<int()>>> refused = {
      {"null file name", [&] { return rig_->device->DeleteFile(nullptr); }},
      {"254-character name", [&] { return rig_->device->DeleteFile(tooLong.c_str()); }},
      {"254-character directory", [&] { return rig_->device->DeleteDirectory(tooLong.c_str()); }},
      {"null size name", [&] { return rig_->device->GetFileSize(nullptr, &size); }},
      {"null size out", [&] { return rig_->device->GetFileSize("A.TXT", nullptr); }},
      {"negative capacity", [&] { return rig_->device->GetFile("A.TXT", buffer, -1); }},
      {"null file buffer", [&] { return rig_->device->GetFile("A.TXT", nullptr, 3); }},
      {"null previous", [&] { return rig_->device->GetNextFile(nullptr, name); }},
      {"null listed name", [&] { return rig_->device->GetFirstFile(nullptr); }},
      {"null dig-in out", [&] { return rig_->device->GetDigIn(0, nullptr); }},
      {"null analog-in out", [&] { return rig_->device->GetAnalogIn(0, nullptr); }},
      {"null reset reason", [&] { return rig_->device->GetResetReason(nullptr); }},
      {"null directory bytes", [&] { return rig_->device->SetDirectory(nullptr); }},
      {"null sd bytes", [&] { return rig_->device->SaveSpectraToSDCard(0, 0, nullptr, 1); }},
      {"analog out -0.01", [&] { return rig_->device->SetAnalogOut(0, -0.01f); }},
      {"analog out 655.36", [&] { return rig_->device->SetAnalogOut(0, 655.36f); }},
      {"analog out NaN", [&] { return rig_->device->SetAnalogOut(0, std::nanf("")); }},
      {"analog out infinity",
       [&] { return rig_->device->SetAnalogOut(0, std::numeric_limits<float>::infinity()); }},
      {"null parameter", [&] { return rig_->device->SetParameter(nullptr); }},
  };
  // With the log cleared, an empty log after the loop proves that no refused call sent a frame.
  rig_->model.ClearLog();
  for (const auto& [what, call] : refused) {
    SCOPED_TRACE(what);
    // Every refusal is -1, whether for a null pointer, an overlong name, a negative capacity or an
    // analog value such as -0.01, 655.36, NaN or infinity.
    EXPECT_EQ(call(), -1);
  }
  EXPECT_TRUE(rig_->model.Log().empty());

  // The longest name that fits goes out whole (the model knows no such file).
  EXPECT_EQ(rig_->device->GetFileSize(longest.c_str(), &size), -14);
  // The name is sent whole, without a terminator.
  EXPECT_EQ(rig_->LastCommand(hx::REC_GET_FILE_SIZE)->payload, Text(longest));
}

INSTANTIATE_TEST_SUITE_P(Transports, OperationsTest,
                         ::testing::Values(Transport::kPty, Transport::kUsb), TransportName);

// A device of hardware revision 2 cannot scale to 16 bits.
TEST(HighResAdcTest, RevisionTwoRefusesAndKeepsTheDivisor) {
  // Timings are set before the rig is built, and the overrides are cleared at the end so that
  // later tests start from none.
  SetTimings();
  // A revision-2 variant of the small model device, run over the pty only.
  auto description = ModelDevice::SmallDevice();
  description.hardwareRevision = 2;
  ModelDevice rig(Transport::kPty, description);
  ASSERT_EQ(rig.BringUp(), 0);
  EXPECT_EQ(rig.device->HardwareRevision(), 2);
  // Revision 2 gets -2, and HighResAdc stays false, so the divisor is left as it was.
  EXPECT_EQ(rig.device->UseHighResAdc(1), -2);
  EXPECT_FALSE(rig.device->HighResAdc());
  platform::SetTimingOverrides("");
}

}  // namespace
}  // namespace hx2040_test
