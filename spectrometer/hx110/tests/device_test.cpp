// The device engine against the HX110 device model over a pseudo-terminal:
// identification, getters, every settings command and record write with
// good, refused and missing answers, and the failures of silent, wrong and
// vanished devices.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/timing.hpp"
#include "simulators/hx110/hx110_model.hpp"
#include "spectrometer/hx110/device.hpp"
#include "spectrometer/hx110/tests/model_oracle.hpp"
#include "spectrometer/link/rs232_interface.hpp"
#include "spectrometer/link/rs232_network.hpp"

namespace spectrometer::hx110 {
namespace {

namespace sim = simulators::hx110;
namespace frame = simulators::device_frame;
using Bytes = std::vector<std::uint8_t>;

// The COM number the tests map to the model's pty through SYSTEM_SERIAL_PORTS; a connected device
// reports it from GetPortNumber, and one left in state 6 reports it plus 256.
constexpr int kComNumber = 7;
// Upper bound handed to the model's WaitForCommands, so a command that never arrives fails the
// test instead of hanging it.
constexpr std::uint32_t kBoundMs = 10000;

// The serial port of the test, counting how often it is closed.
class CountingPort final : public Port {
 public:
  // Both the base Port and the wrapped RS-232 interface take the name of COM7; the inner interface
  // does all the real work, and the wrapper only forwards each call.
  CountingPort()
      : Port(link::SerialPortName(kComNumber)), inner_(link::SerialPortName(kComNumber)) {}
  std::uint32_t OpenPort() override { return inner_.OpenPort(); }
  bool SendMsg(platform::Event* receiveEvent, link::Message* message) override {
    return inner_.SendMsg(receiveEvent, message);
  }
  // The count rises before the close is forwarded, so tests can read it before and after a
  // Disconnect and expect exactly one more.
  void ClosePort() override {
    ++closes;
    inner_.ClosePort();
  }
  bool IsLinkAlive() override { return inner_.IsLinkAlive(); }
  bool HasReceivedMsg() override { return inner_.HasReceivedMsg(); }
  std::unique_ptr<link::RecMessageBuf> GetReceivedMsg() override { return inner_.GetReceivedMsg(); }
  int GetPortNumber() override { return inner_.GetPortNumber(); }

  // Atomic because two threads disconnect the same device at once in
  // ConcurrentDisconnectsCloseOnce, and the test thread reads the count afterwards.
  std::atomic<int> closes{0};

 private:
  link::RS232NetworkInterface<link::Hx110Form> inner_;
};

using testing_oracle::RecordOf;

// Each test builds a fresh model on a new pty, a CountingPort and a Device through Start, and
// TearDown takes them down again.
class DeviceOnPty : public ::testing::Test {
 protected:
  // Timing overrides for the whole fixture; SetUp asserts that SetTimingOverrides accepts this
  // string.
  static constexpr const char* kTiming =
      "hx110.identifyTimeout=1000;hx110.writeRecordTimeout=1000;hx110.answerTimeout=800;"
      "hx110.serialReadyWait=5000";
  // The same with an answer time-out that only shows a missing answer.
  static constexpr const char* kShortAnswerTiming =
      "hx110.identifyTimeout=1000;hx110.writeRecordTimeout=1000;hx110.answerTimeout=100;"
      "hx110.serialReadyWait=5000";
  // Installed before any device exists, so every Connect in the test sees these time-outs.
  void SetUp() override { ASSERT_TRUE(platform::SetTimingOverrides(kTiming)); }
  // Device first, then port, then model: the device holds a raw pointer to the port, and the port
  // reads the model's pty, so each must go before what it uses. The overrides are then cleared for
  // the next test.
  void TearDown() override {
    device_.reset();
    port_.reset();
    model_.reset();
    platform::SetTimingOverrides("");
  }

  // A model with `options` on a new pty, COM7 naming it, a port and a device.
  void Start(sim::ModelOptions options = {}) {
    // The same teardown order as TearDown, because Start may be called again partway through a
    // test.
    device_.reset();
    port_.reset();
    model_.reset();  // no thread of the test runs while the setting changes
    // A new model per Start, so faults, logs and stored records never carry over from the previous
    // device.
    model_ = std::make_unique<sim::Hx110Model>(std::move(options));
    // An empty path means the model could not serve a pty, and nothing after this can run.
    const std::string path = model_->ServePty();
    ASSERT_FALSE(path.empty());
    ::setenv("SYSTEM_SERIAL_PORTS", ("COM7=" + path).c_str(), 1);
    // The port is built after the environment names the pty, so opening COM7 reaches this model.
    port_ = std::make_unique<CountingPort>();
    device_ = std::make_unique<Device>();
  }
  // With oldForm false the device identifies with command::kIdentify; with it true, with
  // command::kIdentifyOld, as IdentifiesBothForms shows.
  int Connect(bool oldForm = false) {
    device_->SetIdentificationSwitch(oldForm);
    return device_->Connect(port_.get());
  }
  // Starts and connects a device with this description.
  void StartConnected(sim::DeviceDescription description) {
    // The log is cleared after a good connect, so Commands() then holds only the commands sent
    // after identification.
    sim::ModelOptions options;
    options.description = std::move(description);
    Start(std::move(options));
    ASSERT_EQ(Connect(), 0);
    model_->ClearLog();
  }
  // The byte strings the model received, in the order it logged them.
  std::vector<Bytes> Commands() const {
    std::vector<Bytes> out;
    for (const sim::LoggedCommand& c : model_->Log()) out.push_back(c.bytes);
    return out;
  }
  // Key is the command code the fault matches. Value is the fault's parameter, for example 2 with
  // kErrorCode gives the error answer 00 02. Times is how many matching commands it affects.
  void AddFault(frame::FaultKind kind, std::uint8_t code, int value = -1, int times = 1) {
    frame::Fault f;
    f.kind = kind;
    f.key = code;
    f.value = value;
    f.times = times;
    model_->Faults().Add(f);
  }

  std::unique_ptr<sim::Hx110Model> model_;
  std::unique_ptr<CountingPort> port_;
  std::unique_ptr<Device> device_;
};

// --- Identification ---------------------------------------------------------

TEST_F(DeviceOnPty, IdentifiesBothForms) {
  // A plain connect sends command::kIdentify first.
  Start();
  EXPECT_EQ(Connect(), 0);
  EXPECT_EQ(device_->ConnectionState(), connection::kConnected);
  ASSERT_FALSE(Commands().empty());
  EXPECT_EQ(Commands().front(), Bytes{command::kIdentify});

  // An older-firmware device ignores 0x0F; with the switch set it answers 0x01.
  sim::ModelOptions older;
  older.olderFirmware = true;
  Start(older);
  EXPECT_EQ(Connect(true), 0);
  EXPECT_EQ(device_->ConnectionState(), connection::kConnected);
  EXPECT_EQ(Commands().front(), Bytes{command::kIdentifyOld});
}

// An older-firmware model ignores kIdentify, so a connect without the switch meets silence and
// ends with kNoAnswer.
TEST_F(DeviceOnPty, SilentDeviceGives1460) {
  sim::ModelOptions older;
  older.olderFirmware = true;
  Start(older);
  EXPECT_EQ(Connect(false), engine_result::kNoAnswer);
  EXPECT_EQ(device_->ConnectionState(), connection::kNotConnected);
  // A failed connect closes the port at least once.
  EXPECT_GE(port_->closes.load(), 1);
  EXPECT_EQ(Commands().size(), 1u);  // no second try after silence
  // Without a connection, GetPortNumber gives kNotReady rather than the COM number.
  EXPECT_EQ(device_->GetPortNumber(), engine_result::kNotReady);
}

// Two wrong identifications in a row: the engine retries once after a wrong answer and then gives
// up with kBadIdentification, which is why two commands are logged.
TEST_F(DeviceOnPty, BadIdentificationAnswers) {
  Start();
  AddFault(frame::FaultKind::kWrongId, command::kIdentify, -1, 2);
  EXPECT_EQ(Connect(), engine_result::kBadIdentification);
  EXPECT_EQ(device_->ConnectionState(), connection::kNotConnected);
  EXPECT_EQ(Commands().size(), 2u);

  // One bad answer: the second try connects.  So does an answer split over
  // several frames, and one preceded by a lone line feed.
  Start();
  AddFault(frame::FaultKind::kWrongId, command::kIdentify);
  EXPECT_EQ(Connect(), 0);
  EXPECT_EQ(Commands().front(), Bytes{command::kIdentify});
  Start();
  AddFault(frame::FaultKind::kSplit, command::kIdentify, 100);
  EXPECT_EQ(Connect(), 0);
  Start();
  AddFault(frame::FaultKind::kLoneByte, command::kIdentify);
  EXPECT_EQ(Connect(), 0);
  EXPECT_EQ(device_->ConnectionState(), connection::kConnected);
}

// An error answer is shorter than an identification: it counts as silence.
TEST_F(DeviceOnPty, ErrorAnswerToIdentification) {
  // Error code 2 makes the model answer 00 02 to the identification.
  Start();
  AddFault(frame::FaultKind::kErrorCode, command::kIdentify, 2);
  EXPECT_EQ(Connect(), engine_result::kNoAnswer);
  EXPECT_EQ(device_->ConnectionState(), connection::kNotConnected);
  // So is an answer cut short; what it left does not mix with the next
  // identification, which succeeds at its first try.
  AddFault(frame::FaultKind::kShort, command::kIdentify);
  // A cut-short answer gives kNoAnswer as well; clearing the log then isolates the next connect.
  EXPECT_EQ(Connect(), engine_result::kNoAnswer);
  model_->ClearLog();
  EXPECT_EQ(Connect(), 0);
  const std::vector<Bytes> sent = Commands();
  // Exactly one kIdentify proves the next connect needed no retry, so no leftover byte disturbed
  // it.
  EXPECT_EQ(std::count(sent.begin(), sent.end(), Bytes{command::kIdentify}), 1);
  std::int16_t start = 0, stop = 0;  // the record's last bytes
  // Channel 7's stop of 2047 is read from the last bytes of the record; leftover bytes mixed into
  // this answer would shift those bytes.
  ASSERT_EQ(device_->GetStartStopPixel(7, start, stop), 0);
  EXPECT_EQ(stop, 2047);
}

TEST_F(DeviceOnPty, Getters) {
  // Two channels, with channel 1 given values unlike the defaults, so each getter shows it reads
  // the right channel.
  sim::DeviceDescription d = sim::DefaultDescription(2);
  d.channel[1].gain = -7;
  d.channel[1].offset = 1234;
  d.channel[1].start = 5;
  d.channel[1].stop = 2000;
  StartConnected(d);

  // Buffers one byte longer than the text they receive: a 9-character serial, a 4-character
  // firmware and a 2-character id, each with its terminating NUL.
  char serial[10];
  char firmware[5];
  char id[3];
  ASSERT_EQ(device_->GetSerialNumber(serial), 0);
  EXPECT_STREQ(serial, "HX1100001");
  ASSERT_EQ(device_->GetFirmwareVersion(firmware), 0);
  EXPECT_STREQ(firmware, "IE3A");
  ASSERT_EQ(device_->GetIDNumber(id), 0);
  EXPECT_STREQ(id, "01");
  std::uint8_t type = 0xFF, channels = 0;
  int pixels = 0;
  ASSERT_EQ(device_->GetDetectorType(type), 0);
  EXPECT_EQ(type, d.detector);
  EXPECT_EQ(DetectorName(type), "SONY-ILX 511 & 554");
  ASSERT_EQ(device_->GetNumChannels(channels), 0);
  EXPECT_EQ(channels, 2);
  ASSERT_EQ(device_->GetNumPixels(pixels), 0);
  EXPECT_EQ(pixels, 2048);
  std::int32_t gain = 0, offset = 0;
  ASSERT_EQ(device_->GetGain(1, gain), 0);
  ASSERT_EQ(device_->GetOffset(1, offset), 0);
  EXPECT_EQ(gain, -7);
  EXPECT_EQ(offset, 1234);
  std::int16_t start = 0, stop = 0;
  ASSERT_EQ(device_->GetStartStopPixel(1, start, stop), 0);
  EXPECT_EQ(start, 5);
  EXPECT_EQ(stop, 2000);
  // After connecting, the selection equals the record's start and stop pixels for that channel.
  EXPECT_EQ(device_->Selection(1), (std::pair<std::uint32_t, std::uint32_t>{5, 2000}));
  std::array<float, kCoefficients> k{};
  ASSERT_EQ(device_->GetWLCoef(1, k), 0);
  for (std::size_t i = 0; i < kCoefficients; ++i) EXPECT_EQ(k[i], d.channel[1].coefficients[i]);
  EXPECT_EQ(device_->GetPortNumber(), kComNumber);
  // Channel 8 lies past the highest channel index 7, so the engine refuses it with kChannel.
  EXPECT_EQ(device_->GetGain(8, gain), engine_result::kChannel);
  // Nothing has been measured, so the poll flag stays down.
  EXPECT_FALSE(device_->PollFlag());
}

// The wavelength table against a term-by-term evaluation with powers.
TEST_F(DeviceOnPty, WavelengthTable) {
  // Each pixel i should get c0 + c1*i + c2*i^2 + c3*i^3 + c4*i^4; at i = 0 this is just c0. The
  // tolerance is relative, 1e-9 of the expected value.
  const sim::DeviceDescription d = sim::DefaultDescription(2);
  StartConnected(d);
  for (std::uint8_t c = 0; c < 2; ++c) {
    std::vector<double> lambda(2048, 0.0);
    ASSERT_EQ(device_->GetLambda(c, lambda), 0);
    for (int i = 0; i < 2048; ++i) {
      double expected = 0;
      for (int p = 0; p < 5; ++p)
        expected += static_cast<double>(d.channel[c].coefficients[p]) * std::pow(i, p);
      ASSERT_NEAR(lambda[i], expected, 1e-9 * std::abs(expected)) << int(c) << " " << i;
    }
  }
  std::vector<double> lambda(2048);
  // A two-channel device has channels 0 and 1 only, so channel 2 gives kChannel.
  EXPECT_EQ(device_->GetLambda(2, lambda), engine_result::kChannel);
}

// --- Records the device cannot use ----------------------------------------------

TEST_F(DeviceOnPty, UnusableRecordsLeaveState6) {
  // Each row changes a one-channel default description and gives the connection state expected
  // after connecting.
  struct Case {
    const char* name;
    void (*change)(sim::DeviceDescription&);
    std::uint8_t state;
  };
  const Case cases[] = {
      {"0 pixels", [](sim::DeviceDescription& d) { d.pixels = 0; }, connection::kInvalidRecord},
      {"9 channels", [](sim::DeviceDescription& d) { d.channels = 9; }, connection::kInvalidRecord},
      {"stop 3000 of 2048 (other type)",
       [](sim::DeviceDescription& d) {
         // With a Hamamatsu detector, a stop of 3000 lies past the 2048 pixels, and that alone
         // makes the record unusable.
         d.detector = sim::kHamamatsu;
         d.channel[0].stop = 3000;
       },
       connection::kInvalidRecord},
      {"ILX of 13 pixels",
       [](sim::DeviceDescription& d) {
         // An ILX detector with 13 pixels, its stop kept inside them, is still refused.
         d.pixels = 13;
         d.channel[0].stop = 12;
       },
       connection::kInvalidRecord},
      {"an unused channel past the end",
       [](sim::DeviceDescription& d) { d.channel[1].stop = 3000; }, connection::kConnected},
  };
  // Only channel 0 is in use in these rows, which is why a bad stop on channel 1 leaves the device
  // connected.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::ModelOptions options;
    options.description = sim::DefaultDescription(1);
    c.change(options.description);
    Start(options);
    // Connect still returns 0 for an unusable record; only the connection state shows the
    // difference.
    EXPECT_EQ(Connect(), 0);
    EXPECT_EQ(device_->ConnectionState(), c.state);
    if (c.state != connection::kInvalidRecord) continue;
    // In state 6 the port number carries 256 on top of the COM number.
    EXPECT_EQ(device_->GetPortNumber(), kComNumber + 256);
    int pixels = 0;
    EXPECT_EQ(device_->GetNumPixels(pixels), engine_result::kNotReady);
    // Every command and pixel-based call is refused, while text from the identification, such as
    // the firmware, is still served.
    EXPECT_FALSE(device_->SetFixedStrobe(true));
    EXPECT_EQ(device_->SetIntegrationDelay(1), engine_result::kNotReady);
    char firmware[5];
    EXPECT_EQ(device_->GetFirmwareVersion(firmware), 0);
    std::vector<double> lambda(2048);
    EXPECT_EQ(device_->GetLambda(0, lambda), engine_result::kChannel);
  }
}

// A device in state 6 holds its port open; disconnecting closes it, so the
// device connects again.
TEST_F(DeviceOnPty, InvalidRecordDeviceDisconnects) {
  // The default model options with pixels set to 0, which connects into state 6.
  sim::ModelOptions options;
  options.description.pixels = 0;
  Start(options);
  ASSERT_EQ(Connect(), 0);
  ASSERT_EQ(device_->ConnectionState(), connection::kInvalidRecord);
  // Taken before Disconnect, so the check below sees exactly the one close it causes.
  const int closes = port_->closes.load();
  device_->Disconnect();
  EXPECT_EQ(port_->closes.load(), closes + 1);
  EXPECT_EQ(device_->ConnectionState(), connection::kNotConnected);
  // The record is unchanged, so reconnecting lands in state 6 again.
  EXPECT_EQ(Connect(), 0);
  EXPECT_EQ(device_->ConnectionState(), connection::kInvalidRecord);
}

// --- Settings commands -------------------------------------------------------------

// Each command: its bytes at the device, its result for a good answer, for
// the error answer 00 02 and for no answer.
TEST_F(DeviceOnPty, SettingsCommands) {
  // The inputs value is set so the first row's read has something to return. Boolean calls are
  // cast to int, so they give 1 or 0.
  StartConnected(sim::DefaultDescription(1));
  model_->SetInputs(0x5A);
  struct Case {
    const char* name;
    std::function<int(Device&)> call;
    Bytes bytes;
    int good, refused, missing;
  };
  std::uint8_t inputs = 0;
  // Pixel range bytes are code, channel, start low and high, stop low and high. Stop 2047 goes out
  // as 2047 - 14 = 2033 = 0x07F1, the ILX tail of 14. An empty range, 100 to 50, sends its stop of
  // 50 unchanged. Delay 300 = 0x012C and strobe 0x1234 go low byte first.
  const Case cases[] = {
      {"digital inputs", [&](Device& d) { return int(d.GetDigIn(&inputs)); }, {0x06}, 1, 0, 0},
      {"digital output",
       [](Device& d) { return int(d.SetDigOut(3, 0xA5)); },
       {0x07, 0x03, 0xA5},
       1,
       0,
       0},
      {"pixel range (ILX tail of 14)",
       [](Device& d) { return d.SetPixelSelection(0, 10, 2047); },
       {0x08, 0x00, 0x0A, 0x00, 0xF1, 0x07},
       0,
       -1102,
       -1000},
      {"pixel range (empty: tail 0)",
       [](Device& d) { return d.SetPixelSelection(0, 100, 50); },
       {0x08, 0x00, 0x64, 0x00, 0x32, 0x00},
       0,
       -1102,
       -1000},
      {"external trigger",
       [](Device& d) { return int(d.SetExternalTrigger(true)); },
       {0x09, 0x01},
       1,
       0,
       0},
      {"fixed strobe",
       [](Device& d) { return int(d.SetFixedStrobe(true)); },
       {0x0A, 0x01},
       1,
       0,
       0},
      {"strobe control",
       [](Device& d) { return int(d.SetStrobeControl(0x1234)); },
       {0x0B, 0x34, 0x12},
       1,
       0,
       0},
      {"integration delay",
       [](Device& d) { return d.SetIntegrationDelay(300); },
       {0x0C, 0x2C, 0x01},
       0,
       -1102,
       -1000},
      {"saturation level",
       [](Device& d) { return int(d.SetSaturationDetection(0)); },
       {0x10, 0x01},
       1,
       0,
       0},
  };
  // Each row runs three times, with a good answer, then an error answer, then no answer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model_->ClearLog();
    EXPECT_EQ(c.call(*device_), c.good);
    // After the unanswered call of the row before, an inputs read settles
    // the line first, unless that call was a read (then only read answers
    // can come).
    const std::vector<Bytes> commands = Commands();
    // The first row, and any row after the inputs read, expect one command. Every other row also
    // expects a leading inputs read, because the row before ended on an unanswered non-read
    // command. &c - 1 is only formed once &c is past the first element.
    const bool afterCommand = &c != cases && (&c - 1)->bytes[0] != command::kReadInputs;
    ASSERT_EQ(commands.size(), afterCommand ? 2u : 1u);
    if (commands.size() == 2) {
      EXPECT_EQ(commands[0], Bytes{command::kReadInputs});
    }
    EXPECT_EQ(commands.back(), c.bytes);
    // Error code 2 gives the answer 00 02: bool calls return 0, int calls -1102.
    AddFault(frame::FaultKind::kErrorCode, c.bytes[0], 2);
    EXPECT_EQ(c.call(*device_), c.refused);
    // The missing answer waits a short answer time-out: only its result is
    // looked at.
    ASSERT_TRUE(platform::SetTimingOverrides(kShortAnswerTiming));
    AddFault(frame::FaultKind::kNoAnswer, c.bytes[0]);
    EXPECT_EQ(c.call(*device_), c.missing);
    ASSERT_TRUE(platform::SetTimingOverrides(kTiming));
    // After an error answer or a missing answer, the engine is idle again and still connected.
    EXPECT_EQ(device_->CommandState(), wait_state::kIdle);
    EXPECT_EQ(device_->ConnectionState(), connection::kConnected);
  }
  // The model kept what the good answers carried: output 3, strobe control, integration delay and
  // fixed strobe.
  EXPECT_EQ(model_->Output(3), 0xA5);
  EXPECT_EQ(model_->StrobeControl(), 0x1234);
  EXPECT_EQ(model_->IntegrationDelay(), 300);
  EXPECT_TRUE(model_->FixedStrobe());

  // Arguments outside the record are refused without a command.
  model_->ClearLog();
  // Channel 1 of a one-channel device, a start of 2048, or a stop of 2048 all lie outside the
  // record, and none of them sends a command.
  EXPECT_EQ(device_->SetPixelSelection(1, 0, 10), engine_result::kBadArgument);
  EXPECT_EQ(device_->SetPixelSelection(0, 2048, 2048), engine_result::kBadArgument);
  EXPECT_EQ(device_->SetPixelSelection(0, 0, 2048), engine_result::kBadArgument);
  EXPECT_TRUE(Commands().empty());
}

TEST_F(DeviceOnPty, DigitalInputsReachTheCaller) {
  StartConnected(sim::DefaultDescription(1));
  model_->SetInputs(0xC3);
  std::uint8_t inputs = 0;
  ASSERT_TRUE(device_->GetDigIn(&inputs));
  EXPECT_EQ(inputs, 0xC3);
  // An answer cut to its code carries no inputs: a failure, the caller's
  // byte untouched.
  AddFault(frame::FaultKind::kShort, command::kReadInputs, 1);
  inputs = 0x11;
  EXPECT_FALSE(device_->GetDigIn(&inputs));
  EXPECT_EQ(inputs, 0x11);
}

// Level sent (or nothing) by mode, detector type, channels and firmware.
TEST_F(DeviceOnPty, SaturationDetection) {
  // Rows pair mode, detector type, channel count and firmware with the result and the level byte
  // sent with 0x10. kNothing means no command is sent at all.
  constexpr int kNothing = -1;
  struct Case {
    std::uint8_t mode, type, channels;
    const char* firmware;
    bool result;
    int level;  // sent with 0x10, or kNothing
  };
  // The table expects no level from IE2B firmware, and mode 3 always refused. Mode 2 is refused on
  // the two Hamamatsu types. One ILX channel sends 1 in modes 0 and 1, while three channels, or a
  // Hamamatsu in mode 0, send 0.
  const Case cases[] = {
      {0, sim::kIlx511, 1, "IE3A", true, 1},
      {1, sim::kIlx511, 2, "IE3A", true, 1},
      {2, sim::kIlx511, 1, "IE3A", true, 0},
      {2, sim::kIlx554FrameTransfer, 2, "IE3A", true, 0},
      {2, sim::kHamamatsu, 1, "IE3A", false, kNothing},
      {2, sim::kH8378, 1, "IE3A", false, kNothing},
      {1, sim::kIlx511, 3, "IE3A", true, 0},
      {0, sim::kHamamatsu, 8, "IE3A", true, 0},
      {1, sim::kIlx511, 1, "IE2B", true, kNothing},
      {2, sim::kIlx511, 1, "IE2B", true, kNothing},
      {2, sim::kHamamatsu, 1, "IE2B", false, kNothing},
      {3, sim::kIlx511, 1, "IE3A", false, kNothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << int(c.mode) << " type " << int(c.type)
                                      << " channels " << int(c.channels) << " " << c.firmware);
    sim::DeviceDescription d = sim::DefaultDescription(c.channels);
    d.detector = c.type;
    d.firmware = c.firmware;
    StartConnected(d);
    // Read before the call, so a refusal can be checked to leave the mode untouched.
    const std::uint8_t before = device_->SaturationMode();
    EXPECT_EQ(device_->SetSaturationDetection(c.mode), c.result);
    const std::vector<Bytes> sent = Commands();
    if (c.level == kNothing) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0], (Bytes{command::kSaturationLevel, static_cast<std::uint8_t>(c.level)}));
    }
    EXPECT_EQ(device_->SaturationMode(), c.result ? c.mode : before);
  }
}

TEST_F(DeviceOnPty, SmoothingAndDynamicDark) {
  StartConnected(sim::DefaultDescription(1));
  // The smoothing limit is a third of the pixels: 2048 / 3 = 682 is taken and 683 is refused. For
  // 256 pixels, 256 / 3 = 85 is taken and 86 is refused.
  EXPECT_EQ(device_->SetSmoothing(0, 2048 / 3), 0);
  EXPECT_EQ(device_->SetSmoothing(0, 2048 / 3 + 1), engine_result::kSmoothing);
  EXPECT_TRUE(device_->CorrectDynamicDark(true, 50));

  sim::DeviceDescription hamamatsu = sim::DefaultDescription(1);
  hamamatsu.detector = sim::kHamamatsu;
  hamamatsu.pixels = 256;
  hamamatsu.channel[0].stop = 255;
  StartConnected(hamamatsu);
  // Dynamic dark correction is refused on a Hamamatsu detector.
  EXPECT_FALSE(device_->CorrectDynamicDark(true, 50));
  EXPECT_EQ(device_->SetSmoothing(0, 85), 0);
  EXPECT_EQ(device_->SetSmoothing(0, 86), engine_result::kSmoothing);
  // The log covers only the Hamamatsu device's calls, and none of them sent a command.
  EXPECT_TRUE(Commands().empty());
}

// Settings that size answers change only when the device took them; the
// no-real-pixels flag follows the selection.
TEST_F(DeviceOnPty, SettingsChangeOnlyOnGoodAnswers) {
  StartConnected(sim::DefaultDescription(1));
  // Error code 1 gives -1 here, unlike the -1102 of error code 2, and the selection keeps the
  // record's full range.
  AddFault(frame::FaultKind::kErrorCode, command::kPixelRange, 1);
  EXPECT_EQ(device_->SetPixelSelection(0, 10, 20), -1);
  EXPECT_EQ(device_->Selection(0), (std::pair<std::uint32_t, std::uint32_t>{0, 2047}));
  AddFault(frame::FaultKind::kErrorCode, command::kExternalTrigger, 1);
  EXPECT_FALSE(device_->SetExternalTrigger(true));
  EXPECT_FALSE(device_->ExternalTrigger());
  // Without a fault the same call succeeds, and both the engine and the model record the trigger
  // as on.
  EXPECT_TRUE(device_->SetExternalTrigger(true));
  EXPECT_TRUE(device_->ExternalTrigger());
  EXPECT_TRUE(model_->TriggerOn());
  // A missing answer leaves the mode at saturation::kDetect instead of the 2 that was asked for.
  AddFault(frame::FaultKind::kNoAnswer, command::kSaturationLevel);
  EXPECT_FALSE(device_->SetSaturationDetection(2));
  EXPECT_EQ(device_->SaturationMode(), saturation::kDetect);

  EXPECT_FALSE(device_->NoRealPixels());
  // The engine keeps 2040..2047 as its selection, while the model receives 2040..2039, an empty
  // range, and the no-real-pixels flag rises.
  EXPECT_EQ(device_->SetPixelSelection(0, 2040, 2047), 0);  // dark values only
  EXPECT_TRUE(device_->NoRealPixels());
  EXPECT_EQ(device_->Selection(0), (std::pair<std::uint32_t, std::uint32_t>{2040, 2047}));
  EXPECT_EQ(model_->Selection(0), (std::pair<std::uint32_t, std::uint32_t>{2040, 2039}));
  EXPECT_EQ(device_->SetPixelSelection(0, 0, 100), 0);
  EXPECT_FALSE(device_->NoRealPixels());
}

// --- Record writes --------------------------------------------------------------------

TEST_F(DeviceOnPty, RecordWrites) {
  const sim::DeviceDescription d = sim::DefaultDescription(2);
  StartConnected(d);
  // The record of the model's description; PutI32 and PutU16 then overwrite single fields.
  DeviceRecord record = RecordOf(d);
  PutI32(record.channel[1].gain, 99);
  PutU16(record.channel[0].startPixel, 20);
  // A 20-character text: the model stores its first 15 characters followed by a zero byte.
  EXPECT_EQ(device_->WriteDeviceData("ABCDEFGHIJKLMNOPQRST", record), 0);
  EXPECT_EQ(model_->StoredRecord(), EncodeRecord(record));
  const auto text = model_->StoredText();
  EXPECT_EQ(std::string(text.begin(), text.begin() + 15), "ABCDEFGHIJKLMNO");
  EXPECT_EQ(text[15], 0);
  // A good write updates the engine's own copy, so the selection and gain follow the new record.
  EXPECT_EQ(device_->Selection(0), (std::pair<std::uint32_t, std::uint32_t>{20, 2047}));
  std::int32_t gain = 0;
  device_->GetGain(1, gain);
  EXPECT_EQ(gain, 99);

  // An error answer leaves the record as it was.
  AddFault(frame::FaultKind::kErrorCode, command::kWriteRecord, 2);
  DeviceRecord other = record;
  PutI32(other.channel[0].offset, 5);
  // Error code 2 gives -1102, and channel 0's offset keeps its previous value of 0.
  EXPECT_EQ(device_->WriteDeviceData("x", other), -1102);
  std::int32_t offset = -1;
  device_->GetOffset(0, offset);
  EXPECT_EQ(offset, 0);
  AddFault(frame::FaultKind::kNoAnswer, command::kWriteRecord);
  // A missing answer gives kNotReady but does not disconnect.
  EXPECT_EQ(device_->WriteDeviceData("x", other), engine_result::kNotReady);
  EXPECT_EQ(device_->ConnectionState(), connection::kConnected);
}

// Each setter changes its field alone.
TEST_F(DeviceOnPty, SettersChangeOnlyTheirField) {
  // Each row gives the inclusive range of record bytes its setter is allowed to change.
  struct Case {
    const char* name;
    std::function<int(Device&)> call;
    std::size_t first, last;  // record bytes that may differ
  };
  const float k[kCoefficients] = {400.0f, 0.5f, 1e-6f, -2e-9f, 3e-13f};
  // Channel 1's block begins at byte 70 + 32 = 102. In the rows, coefficients take its first 20
  // bytes (five floats), then gain, offset, and start with stop take 4 bytes each; the channel
  // count is byte 66.
  const std::size_t ch1 = 70 + 32;
  const Case cases[] = {
      {"gain", [](Device& d) { return d.SetGain(1, -42, "g"); }, ch1 + 20, ch1 + 23},
      {"offset", [](Device& d) { return d.SetOffset(1, 77, "o"); }, ch1 + 24, ch1 + 27},
      {"coefficients",
       [&](Device& d) { return d.SetWLCoef(1, std::span<const float, kCoefficients>(k), "c"); },
       ch1, ch1 + 19},
      {"start and stop", [](Device& d) { return d.SetStartStopPixel(1, 3, 1000, "s"); }, ch1 + 28,
       ch1 + 31},
      {"channels", [](Device& d) { return d.SetNumChannels(1, "n"); }, 66, 66},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartConnected(sim::DefaultDescription(2));
    const sim::Record before = model_->StoredRecord();
    EXPECT_EQ(c.call(*device_), 0);
    const sim::Record after = model_->StoredRecord();
    bool changed = false;
    // Every differing byte must lie in the row's range, and at least one byte must differ.
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (before[i] == after[i]) continue;
      changed = true;
      EXPECT_TRUE(i >= c.first && i <= c.last) << "byte " << i;
    }
    EXPECT_TRUE(changed);
  }
  StartConnected(sim::DefaultDescription(1));
  std::int32_t gain = 0;
  device_->GetGain(0, gain);
  // Writing back the gain already stored leaves the stored record identical to a fresh default
  // one.
  EXPECT_EQ(device_->SetGain(0, gain, "same"), 0);
  EXPECT_EQ(model_->StoredRecord(), sim::EncodeRecord(sim::DefaultDescription(1)));
}

// A record the device cannot use is refused before it is sent; a good write
// repairs a device in state 6.
TEST_F(DeviceOnPty, RefusedAndRepairingWrites) {
  StartConnected(sim::DefaultDescription(1));
  // A stop of 2048 is past the last pixel: the call gives kBadArgument and no command reaches the
  // model.
  EXPECT_EQ(device_->SetStartStopPixel(0, 0, 2048, "bad"), engine_result::kBadArgument);
  EXPECT_EQ(device_->ConnectionState(), connection::kInvalidRecord);
  EXPECT_TRUE(Commands().empty());
  EXPECT_EQ(device_->SetGain(0, 1, "t"), engine_result::kNotReady);  // setters need state 4

  // A whole record written with WriteDeviceData is still accepted in state 6 and brings the device
  // back to connected.
  DeviceRecord good = RecordOf(sim::DefaultDescription(1));
  PutU16(good.channel[1].stopPixel, 3000);  // channel 1 is not used: no reason to refuse
  EXPECT_EQ(device_->WriteDeviceData("fix", good), 0);
  EXPECT_EQ(device_->ConnectionState(), connection::kConnected);
  EXPECT_EQ(model_->StoredRecord(), EncodeRecord(good));

  // A device identified with 0 pixels is repaired the same way.
  sim::ModelOptions options;
  options.description.pixels = 0;
  Start(options);
  EXPECT_EQ(Connect(), 0);
  EXPECT_EQ(device_->ConnectionState(), connection::kInvalidRecord);
  // Once the record supplies 2048 pixels, the pixel getters and the wavelength table work again.
  EXPECT_EQ(device_->WriteDeviceData("fix", RecordOf(sim::DefaultDescription(1))), 0);
  EXPECT_EQ(device_->ConnectionState(), connection::kConnected);
  int pixels = 0;
  EXPECT_EQ(device_->GetNumPixels(pixels), 0);
  EXPECT_EQ(pixels, 2048);
  std::vector<double> lambda(2048);
  EXPECT_EQ(device_->GetLambda(0, lambda), 0);
  EXPECT_GT(lambda[0], 300.0);

  // A record that selects nothing sets the no-real-pixels flag; one that
  // selects pixels again clears it.
  DeviceRecord empty = RecordOf(sim::DefaultDescription(1));
  // Start 100 with stop 99 selects no pixel.
  PutU16(empty.channel[0].startPixel, 100);
  PutU16(empty.channel[0].stopPixel, 99);
  EXPECT_EQ(device_->WriteDeviceData("e", empty), 0);
  EXPECT_TRUE(device_->NoRealPixels());
  EXPECT_EQ(device_->WriteDeviceData("f", RecordOf(sim::DefaultDescription(1))), 0);
  EXPECT_FALSE(device_->NoRealPixels());
}

// --- One command at a time, lost links, disconnects ------------------------------------

TEST_F(DeviceOnPty, CommandRefusedWhileAnotherWaits) {
  // A 300 ms delay on the strobe-control answer keeps the first command waiting while a second is
  // tried.
  StartConnected(sim::DefaultDescription(1));
  frame::Fault delay;
  delay.kind = frame::FaultKind::kDelay;
  delay.key = command::kStrobeControl;
  delay.delayMs = 300;
  model_->Faults().Add(delay);
  auto first = std::async(std::launch::async, [&] { return device_->SetStrobeControl(9); });
  // Waits until the model has logged the strobe command, so the engine is sure to be waiting on
  // it.
  ASSERT_TRUE(model_->WaitForCommands(1, kBoundMs));
  CommandMessage other;
  other.BuildCommand(command::kFixedStrobe, Bytes{1});
  // The engine refuses a second command while the first is still waiting and keeps the first one's
  // wait state.
  EXPECT_FALSE(device_->Send(wait_state::kFixedStrobe, 1000, other));
  EXPECT_EQ(device_->CommandState(), wait_state::kStrobeControl);
  EXPECT_TRUE(first.get());
  // The refused command never reached the model.
  EXPECT_EQ(Commands().size(), 1u);
  EXPECT_EQ(device_->CommandState(), wait_state::kIdle);
}

TEST_F(DeviceOnPty, VanishedDeviceDisconnects) {
  StartConnected(sim::DefaultDescription(1));
  // The model closes its pty when the fixed-strobe command arrives, so this call fails.
  AddFault(frame::FaultKind::kPtyClose, command::kFixedStrobe);
  EXPECT_FALSE(device_->SetFixedStrobe(true));
  // The next send finds the link dead and disconnects.
  EXPECT_FALSE(device_->SetFixedStrobe(true));
  EXPECT_EQ(device_->ConnectionState(), connection::kNotConnected);
  EXPECT_EQ(device_->GetPortNumber(), engine_result::kNotReady);
  EXPECT_FALSE(device_->SetFixedStrobe(true));
}

TEST_F(DeviceOnPty, ConcurrentDisconnectsCloseOnce) {
  StartConnected(sim::DefaultDescription(1));
  const int closes = port_->closes.load();
  // Both threads spin on this flag, so their Disconnect calls overlap as closely as possible; the
  // port must still be closed exactly once.
  std::atomic<bool> go{false};
  auto disconnect = [&] {
    while (!go.load()) std::this_thread::yield();
    device_->Disconnect();
  };
  std::thread a(disconnect), b(disconnect);
  go = true;
  a.join();
  b.join();
  EXPECT_EQ(port_->closes.load(), closes + 1);
  EXPECT_EQ(device_->ConnectionState(), connection::kNotConnected);
  std::vector<double> lambda(2048);
  // After a disconnect, the wavelength table is refused with kChannel.
  EXPECT_EQ(device_->GetLambda(0, lambda), engine_result::kChannel);
  // And the device connects again.
  EXPECT_EQ(Connect(), 0);
  EXPECT_EQ(device_->ConnectionState(), connection::kConnected);
}

// A timer without limit is a wait without limit, which Terminate ends (the
// destructor joins the thread; a wait that stayed would hang here).
TEST(DeviceThread, TerminateEndsAWaitWithoutLimit) {
  // A device that never connected: its state is kNew and it refuses port and command calls. Its
  // destructor runs at the end of the scope.
  Device device;
  device.SetTimer(platform::kInfinite);
  EXPECT_EQ(device.ConnectionState(), connection::kNew);
  EXPECT_EQ(device.GetPortNumber(), engine_result::kNotReady);
  EXPECT_FALSE(device.SetFixedStrobe(true));
}

}  // namespace
}  // namespace spectrometer::hx110
