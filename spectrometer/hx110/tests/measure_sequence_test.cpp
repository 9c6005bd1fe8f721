// The measurement sequence of the device engine against the HX110 device
// model over a pseudo-terminal (and once on the simulated USB bus): every
// mode runs to its WM_MEASREADY on a window of the test thread, and the
// values read back equal the model's light model (dark-corrected counts / 4
// of the selected pixels, the pixels beyond the detector's end as zeros).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "platform/messages.hpp"
#include "platform/timing.hpp"
#include "platform/usb/backend.hpp"
#include "platform/window.hpp"
#include "simulators/hx110/hx110_model.hpp"
#include "spectrometer/hx110/device.hpp"
#include "spectrometer/hx110/tests/model_oracle.hpp"
#include "spectrometer/hx110/tests/model_port.hpp"
#include "spectrometer/hx110/usb_receive_thread.hpp"
#include "spectrometer/link/rs232_interface.hpp"
#include "spectrometer/link/rs232_network.hpp"
#include "spectrometer/link/usb_hx110_interface.hpp"

namespace spectrometer::hx110 {
namespace {

namespace sim = simulators::hx110;
namespace frame = simulators::device_frame;
using Bytes = std::vector<std::uint8_t>;

constexpr int kHandle = 42;
constexpr std::uint32_t kBoundMs = 20000;
constexpr std::uint32_t kMs = 5;
constexpr std::uint8_t kUsbBus = 7;
constexpr std::uint8_t kUsbPort = 2;

std::intptr_t Procedure(platform::WindowId w, std::uint32_t m, std::uintptr_t wp,
                        std::intptr_t lp) {
  return platform::DefaultWindowProcedure(w, m, wp, lp);
}

using testing_oracle::RecordOf;

// What GetScopeData must hand out for a channel (the light model's oracle).
std::vector<double> Expected(const sim::DeviceDescription& description,
                             const sim::LightModel& light, unsigned channel, std::uint32_t start,
                             std::uint32_t stop, std::uint32_t ms = kMs) {
  return testing_oracle::ReadBack(description, light, channel, start, stop, ms);
}

// The code of the next WM_MEASREADY to `window` for kHandle; nothing
// within the bound.
std::optional<int> NextMeasReady(platform::WindowId window, std::uint32_t boundMs = kBoundMs) {
  return testing_port::NextMeasReady(window, kHandle, boundMs);
}

sim::LightModel HalfLight() {
  sim::LightModel light;
  light.signal = [](unsigned c, unsigned p) { return 0.5 * sim::DefaultSignal(c, p); };
  return light;
}

class MeasureOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::SetTimingOverrides(
        "hx110.identifyTimeout=2000;hx110.writeRecordTimeout=2000;hx110.answerTimeout=500;"
        "hx110.passMargin=500;hx110.idleWait=300;hx110.intervalSlice=50;hx110.serialReadyWait="
        "5000"));
    static const bool registered = platform::RegisterWindowClass("hx110-measure-test", Procedure);
    (void)registered;
    window_ = platform::CreateMessageWindow("hx110-measure-test");
    ASSERT_NE(window_, platform::kNoWindow);
  }
  void TearDown() override {
    device_.reset();
    port_.reset();
    model_.reset();
    platform::DestroyWindow(window_);
    link::SetHx110UsbReceiverFactory(nullptr);
    platform::SetTimingOverrides("");
  }

  // A model with `options` on a new pty, a port, a connected device with the
  // dynamic dark correction on (factor 1) and saturation `saturationMode`.
  void Start(sim::ModelOptions options, std::uint8_t saturationMode = saturation::kDetect) {
    device_.reset();
    port_.reset();
    model_.reset();
    description_ = options.description;
    light_ = options.light;
    model_ = std::make_unique<sim::Hx110Model>(std::move(options));
    port_ = testing_port::ModelPort(*model_, false, kUsbBus, kUsbPort);
    ASSERT_NE(port_, nullptr);
    device_ = std::make_unique<Device>();
    ASSERT_EQ(device_->Connect(port_.get()), 0);
    ASSERT_EQ(device_->ConnectionState(), connection::kConnected);
    if (sim::IsIlx(description_.detector)) {
      ASSERT_TRUE(device_->CorrectDynamicDark(true, 100));
    }
    ASSERT_TRUE(device_->SetSaturationDetection(saturationMode));
    model_->ClearLog();
  }
  // The same with the model on the simulated bus.
  void StartOnUsb(sim::ModelOptions options) {
    device_.reset();
    port_.reset();
    model_.reset();
    description_ = options.description;
    light_ = options.light;
    model_ = std::make_unique<sim::Hx110Model>(std::move(options));
    port_ = testing_port::ModelPort(*model_, true, kUsbBus, kUsbPort);
    ASSERT_NE(port_, nullptr);
    device_ = std::make_unique<Device>();
    ASSERT_EQ(device_->Connect(port_.get()), 0);
    ASSERT_EQ(device_->ConnectionState(), connection::kConnected);
    model_->ClearLog();
  }
  // A model that numbers its scans, at default timing, on the bus or a pty;
  // the values read back are counts / 4.
  void StartMarked(bool usb) {
    ASSERT_TRUE(platform::SetTimingOverrides("hx110.usbReceivePause=1;hx110.serialReadyWait=5000"));
    sim::ModelOptions options;
    options.markScans = true;
    if (usb) {
      StartOnUsb(options);
    } else {
      Start(options);
    }
    ASSERT_TRUE(device_->CorrectDynamicDark(false, 0));
  }
  // The mark of the scan the measurement that just succeeded must carry:
  // the model numbers the scans it takes, one per start command it took.
  double OwnScan() const {
    const std::vector<std::uint8_t> sent = Codes();
    return static_cast<double>(std::count(sent.begin(), sent.end(), command::kStartMeasure));
  }
  void Start(sim::DeviceDescription description) {
    sim::ModelOptions options;
    options.description = std::move(description);
    Start(std::move(options));
  }
  // Selects pixels on device and model alike.
  void Select(std::uint8_t channel, std::uint16_t start, std::uint16_t stop) {
    ASSERT_EQ(device_->SetPixelSelection(channel, start, stop), 0);
  }

  std::optional<int> NextCode(std::uint32_t boundMs = kBoundMs) {
    return NextMeasReady(window_, boundMs);
  }
  int Run(int ms, int averages) {
    const int started = device_->Measure(ms, averages, window_, kHandle);
    if (started != 0) return started;
    return NextCode().value_or(1);
  }
  std::vector<double> Scope(std::uint8_t channel) {
    const auto [start, stop] = device_->Selection(channel);
    std::vector<double> out(stop >= start ? stop - start + 1 : 0, -1.0);
    EXPECT_TRUE(device_->GetScopeData(channel, out.data()));
    return out;
  }
  std::vector<double> ExpectedOf(unsigned channel, std::uint32_t ms = kMs) {
    const auto [start, stop] = device_->Selection(static_cast<std::uint8_t>(channel));
    return Expected(description_, light_, channel, start, stop, ms);
  }
  std::vector<Bytes> Commands() const {
    std::vector<Bytes> out;
    for (const sim::LoggedCommand& c : model_->Log()) out.push_back(c.bytes);
    return out;
  }
  std::vector<std::uint8_t> Codes() const {
    std::vector<std::uint8_t> out;
    for (const sim::LoggedCommand& c : model_->Log()) out.push_back(c.code);
    return out;
  }
  void AddFault(frame::FaultKind kind, std::uint8_t code, int value = -1,
                std::uint32_t delayMs = 0) {
    testing_port::AddFault(*model_, kind, code, value, delayMs);
  }
  // Whether `code` posts a completed measurement of an interval sequence:
  // 0, or -1012 when it ended after the next one's start.  The sequence
  // decides that on the clock, so a loaded machine can make any measurement
  // overrun its interval (IntervalExceededStartsTheNextAtOnce forces the
  // case); every other code is a failed pass.
  static bool CompletedInIntervals(int code) {
    return code == engine_result::kOk || code == engine_result::kIntervalExceeded;
  }
  // Waits (bounded) until `done` holds.
  static bool Eventually(const std::function<bool()>& done) {
    const std::uint64_t end = platform::MonotonicMs() + kBoundMs;
    while (!done()) {
      if (platform::MonotonicMs() >= end) return false;
      platform::SleepMs(1);
    }
    return true;
  }

  platform::WindowId window_ = platform::kNoWindow;
  sim::DeviceDescription description_;
  sim::LightModel light_;
  std::unique_ptr<sim::Hx110Model> model_;
  std::unique_ptr<Port> port_;
  std::unique_ptr<Device> device_;
};

Bytes Start03(std::uint16_t ms, std::uint16_t count) { return StartMeasureCommand(ms, count); }

// --- Every mode against the light model --------------------------------------------

TEST_F(MeasureOnPty, ModesReadBackTheLightModel) {
  struct Case {
    const char* name;
    const char* firmware;
    std::uint8_t channels;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> selection;
    int averages;
    std::vector<Bytes> commands;  // what the model receives
  };
  const Case cases[] = {
      {"normal, 3 channels, averages 3",
       "IE3A",
       3,
       {{0, 2047}, {100, 199}, {2000, 2047}},
       3,
       {Start03(kMs, 3), ByteCommand(command::kChannelData, 1),
        ByteCommand(command::kChannelData, 2), Start03(kMs, 3),
        ByteCommand(command::kChannelData, 1), ByteCommand(command::kChannelData, 2),
        Start03(kMs, 3), ByteCommand(command::kChannelData, 1),
        ByteCommand(command::kChannelData, 2)}},
      {"normal firmware, 2 channels, averages 2",
       "IE2B",
       2,
       {{10, 500}, {0, 2047}},
       2,
       {Start03(kMs, 2), ByteCommand(command::kChannelData, 1), Start03(kMs, 2),
        ByteCommand(command::kChannelData, 1)}},
      {"device-averaged, one part", "IE3A", 1, {{100, 900}}, 10, {Start03(kMs, 10)}},
      // Two channels of 1500 values: 4102 bytes each in the first pass,
      // 1500 x 4 - 4096 + 6 = 1910 in the second.
      {"device-averaged, two parts",
       "IE3A",
       2,
       {{0, 1485}, {100, 1585}},
       10,
       {Start03(kMs, 10), SecondPartCommand(1, 0), SecondPartCommand(0, 1),
        SecondPartCommand(1, 1)}},
      {"device-averaged, second channel in one part",
       "IE3A",
       2,
       {{0, 1485}, {100, 199}},
       4,
       {Start03(kMs, 4), SecondPartCommand(1, 0), SecondPartCommand(0, 1)}},
      // Channel 0 of 514 values has no rest: the second pass still begins
      // with it, asking for the 7-byte answer of part 2, then takes the rest
      // of channel 1's 2048 sums.
      {"device-averaged, first channel in one part",
       "IE3A",
       2,
       {{0, 499}, {0, 2047}},
       10,
       {Start03(kMs, 10), SecondPartCommand(1, 0), SecondPartCommand(0, 2),
        SecondPartCommand(1, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::DeviceDescription d = sim::DefaultDescription(c.channels);
    d.firmware = c.firmware;
    Start(d);
    for (std::uint8_t ch = 0; ch < c.channels; ++ch)
      Select(ch, c.selection[ch].first, c.selection[ch].second);
    model_->ClearLog();
    EXPECT_EQ(Run(kMs, c.averages), 0);
    EXPECT_EQ(Commands(), c.commands);
    EXPECT_TRUE(device_->PollFlag());
    EXPECT_FALSE(device_->PollFlag());
    for (std::uint8_t ch = 0; ch < c.channels; ++ch) {
      SCOPED_TRACE(int(ch));
      EXPECT_EQ(Scope(ch), ExpectedOf(ch));
    }
    // The caller's reaction to the post is accepted at once.
    EXPECT_TRUE(device_->SetFixedStrobe(true));
  }
}

TEST_F(MeasureOnPty, StoreToRamReadsEveryScanWithItsLabel) {
  Start(sim::DefaultDescription(1));
  Select(0, 1000, 2047);  // into the tail: 14 values cut at the end
  std::uint32_t count = 3;
  ASSERT_EQ(device_->SetStoreToRAM(&count), 1);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(device_->StoredScanCount(), 3u);
  EXPECT_EQ(device_->Mode(), mode::kStoreToRam);
  EXPECT_FALSE(device_->SetExternalTrigger(true));
  model_->ClearLog();
  ASSERT_EQ(Run(kMs, 7), 0);
  EXPECT_EQ(Commands(), (std::vector<Bytes>{Start03(kMs, 1), SecondPartCommand(0, 1),
                                            SecondPartCommand(0, 2)}));
  const std::vector<double> expected = ExpectedOf(0);
  EXPECT_EQ(std::count(expected.end() - 14, expected.end(), 0.0), 14);
  for (std::uint32_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    std::vector<double> out(expected.size(), -1.0);
    std::uint32_t label = 99;
    ASSERT_TRUE(device_->GetMultiScopeData(k, &label, out.data()));
    EXPECT_EQ(label, k);
    EXPECT_EQ(out, expected);
  }
  std::vector<double> out(expected.size());
  EXPECT_FALSE(device_->GetMultiScopeData(3, nullptr, out.data()));

  // A record write while armed keeps room for the scans and clears the
  // data; the next measurement fills them again.
  std::int32_t gain = 0;
  ASSERT_EQ(device_->GetGain(0, gain), 0);
  ASSERT_EQ(device_->SetGain(0, gain + 1, "g"), 0);
  EXPECT_FALSE(device_->DataReady());
  EXPECT_FALSE(device_->GetMultiScopeData(0, nullptr, out.data()));
  Select(0, 1000, 2047);
  ASSERT_EQ(Run(kMs, 1), 0);
  ASSERT_TRUE(device_->GetMultiScopeData(2, nullptr, out.data()));
  EXPECT_EQ(out, expected);

  // Disarmed by a count of 0: a normal measurement again.
  count = 0;
  EXPECT_EQ(device_->SetStoreToRAM(&count), 1);
  EXPECT_EQ(device_->Mode(), mode::kNormal);
  model_->ClearLog();
  ASSERT_EQ(Run(kMs, 1), 0);
  EXPECT_EQ(Commands(), (std::vector<Bytes>{Start03(kMs, 1)}));
  EXPECT_EQ(Scope(0), expected);
}

// A device whose answers are longer than the protocol's: the "no second
// part" answer of 8 or 10 bytes where 7 are expected, stored scans of two
// values more than the selection.  Each answer is copied up to the expected
// bytes and the measurement succeeds with the light model's values; the
// surplus lies in the answer's own message, so the line counts as settled
// and the next measurement sends no inputs read.
TEST_F(MeasureOnPty, ALongerAnswerIsCopiedUpToTheExpectedBytes) {
  struct Case {
    const char* name;
    std::uint32_t partEndBytes;
    std::uint32_t storedExtraValues;
  };
  const Case cases[] = {
      {"second part of 8 bytes", 2, 0},
      {"second part of 10 bytes", 4, 0},
      {"stored scans 2 values longer", 1, 2},
  };
  ASSERT_TRUE(platform::SetTimingOverrides("hx110.usbReceivePause=1;hx110.serialReadyWait=5000"));
  for (const bool usb : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(usb ? "usb, " : "pty, ") + c.name);
      sim::ModelOptions options;
      options.description = sim::DefaultDescription(2);
      options.partEndBytes = c.partEndBytes;
      options.storedExtraValues = c.storedExtraValues;
      if (usb) {
        StartOnUsb(options);
        ASSERT_TRUE(device_->CorrectDynamicDark(true, 100));  // as Start does
      } else {
        Start(options);
      }
      const bool stored = c.storedExtraValues > 0;
      std::vector<Bytes> measurement;
      int averages = 10;
      if (stored) {
        Select(0, 100, 299);
        Select(1, 10, 5);  // nothing: stored scans are channel 0's alone
        std::uint32_t count = 3;
        ASSERT_EQ(device_->SetStoreToRAM(&count), 1);
        ASSERT_EQ(count, 3u);
        measurement = {Start03(kMs, 1), SecondPartCommand(0, 1), SecondPartCommand(0, 2)};
        averages = 1;
      } else {
        // Channel 0 has no rest: the second pass asks it for part 2.
        Select(0, 0, 499);
        Select(1, 0, 2047);
        measurement = {Start03(kMs, 10), SecondPartCommand(1, 0), SecondPartCommand(0, 2),
                       SecondPartCommand(1, 1)};
      }
      for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        model_->ClearLog();
        ASSERT_EQ(Run(kMs, averages), 0);
        EXPECT_EQ(Commands(), measurement);
        if (stored) {
          const std::vector<double> expected = ExpectedOf(0);
          for (std::uint32_t k = 0; k < 3; ++k) {
            std::vector<double> out(expected.size(), -1.0);
            std::uint32_t label = 99;
            ASSERT_TRUE(device_->GetMultiScopeData(k, &label, out.data()));
            EXPECT_EQ(label, k);
            EXPECT_EQ(out, expected);
          }
        } else {
          EXPECT_EQ(Scope(0), ExpectedOf(0));
          EXPECT_EQ(Scope(1), ExpectedOf(1));
        }
      }
    }
  }
}

TEST_F(MeasureOnPty, StoreToRamRefusals) {
  Start(sim::DefaultDescription(1));
  std::uint32_t count = 2;
  AddFault(frame::FaultKind::kNoAnswer, command::kStoreToRam);
  EXPECT_EQ(device_->SetStoreToRAM(&count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(device_->Mode(), mode::kNormal);
  ASSERT_TRUE(device_->SetExternalTrigger(true));
  count = 2;
  EXPECT_EQ(device_->SetStoreToRAM(&count), engine_result::kStoreBusy);
  device_->Disconnect();
  EXPECT_EQ(device_->SetStoreToRAM(&count), engine_result::kNotReady);
}

// The re-measure pass (saturation mode 2) sends its shorter time.
TEST_F(MeasureOnPty, RemeasureTimes) {
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {{1, 2}, {2, 3}, {5, 3}, {9, 5}};
  sim::ModelOptions options;
  options.light.signal = [](unsigned, unsigned p) { return p == 1000 ? 40000.0 : 10.0; };
  Start(options, saturation::kCorrect);
  for (const auto& [t, remeasure] : cases) {
    SCOPED_TRACE(t);
    model_->ClearLog();
    EXPECT_EQ(Run(t, 1), 0);
    EXPECT_EQ(Commands(), (std::vector<Bytes>{Start03(t, 1), Start03(remeasure, 1)}));
    std::vector<std::int32_t> flags(2048, -1);
    ASSERT_TRUE(device_->GetSaturatedPixels(0, flags.data()));
    EXPECT_GT(flags[1000], 0);
    EXPECT_EQ(flags[500], 0);
  }
}

// A selection with dark values only: a pause per pass, no command, 0.
TEST_F(MeasureOnPty, DarkOnlySelectionPauses) {
  Start(sim::DefaultDescription(2));
  Select(0, 2040, 2047);
  Select(1, 5, 4);
  ASSERT_TRUE(device_->NoRealPixels());
  model_->ClearLog();
  EXPECT_EQ(Run(kMs, 3), 0);
  EXPECT_TRUE(Commands().empty());
  EXPECT_TRUE(device_->DataReady());
  EXPECT_EQ(Scope(0), std::vector<double>(8, 0.0));
}

// --- What Measure and MeasureByInterval refuse -------------------------------------------

TEST_F(MeasureOnPty, StartResults) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    int ms, averages, interval;  // interval 0: Measure
    int result;
  };
  auto none = [] {};
  const Case cases[] = {
      {"time 0", none, 0, 1, 0, engine_result::kBadTimes},
      {"time 65536", none, 65536, 1, 0, engine_result::kBadTimes},
      {"averages 0", none, 5, 0, 0, engine_result::kBadTimes},
      {"averages 32768", none, 5, 32768, 0, engine_result::kBadTimes},
      {"interval 5", none, 1, 1, 5, engine_result::kBadTimes},
      {"interval below the time", none, 200, 1, 100, engine_result::kBadTimes},
      {"interval above an hour", none, 5, 1, 3600001, engine_result::kBadTimes},
      {"nothing selected",
       [this] {
         Select(0, 10, 9);
         Select(1, 10, 9);
       },
       5, 1, 0, engine_result::kNoSelection},
      {"store-to-RAM with two channels",
       [this] {
         std::uint32_t n = 2;
         ASSERT_EQ(device_->SetStoreToRAM(&n), 1);
       },
       5, 1, 0, engine_result::kStoreSelection},
      {"store-to-RAM with channel 1 alone",
       [this] {
         Select(0, 10, 9);
         std::uint32_t n = 2;
         ASSERT_EQ(device_->SetStoreToRAM(&n), 1);
       },
       5, 1, 0, engine_result::kStoreSelection},
      {"not connected", [this] { device_->Disconnect(); }, 5, 1, 0, engine_result::kNotReady},
      {"not connected, interval", [this] { device_->Disconnect(); }, 5, 1, 100,
       engine_result::kNotReady},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(sim::DefaultDescription(2));
    c.setUp();
    model_->ClearLog();
    const int result = c.interval == 0 ? device_->Measure(c.ms, c.averages, window_, kHandle)
                                       : device_->MeasureByInterval(c.ms, c.averages, c.interval,
                                                                    window_, kHandle);
    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(Commands().empty());
    EXPECT_FALSE(device_->Measuring());
    EXPECT_FALSE(NextCode(50).has_value());
  }
}

// --- Endings ---------------------------------------------------------------------------

TEST_F(MeasureOnPty, FailedPassesEndWithTheirCode) {
  struct Case {
    const char* name;
    frame::FaultKind kind;
    std::uint8_t code;
    int value;
  };
  const Case cases[] = {
      {"silence", frame::FaultKind::kNoAnswer, command::kStartMeasure, -1},
      {"short answer", frame::FaultKind::kShort, command::kStartMeasure, -1},
      {"wrong code", frame::FaultKind::kWrongId, command::kStartMeasure, 0x85},
      {"error answer", frame::FaultKind::kErrorCode, command::kStartMeasure, 1},
      {"silence of a further channel", frame::FaultKind::kNoAnswer, command::kChannelData, -1},
      {"wrong channel byte first", frame::FaultKind::kWrongSequence, command::kStartMeasure, -1},
      {"wrong channel byte of a further channel", frame::FaultKind::kWrongSequence,
       command::kChannelData, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(sim::DefaultDescription(2));
    // A good measurement first: a bad one must not pass its bytes off as new.
    ASSERT_EQ(Run(kMs, 1), 0);
    const std::vector<double> before = Scope(1);
    light_ = HalfLight();
    model_->SetLight(light_);
    AddFault(c.kind, c.code, c.value);
    EXPECT_EQ(Run(kMs, 1), engine_result::kBadAnswer);
    EXPECT_FALSE(device_->Measuring());
    EXPECT_EQ(device_->CommandState(), wait_state::kIdle);
    EXPECT_EQ(Scope(1), before);
    // The device goes on measuring.
    EXPECT_EQ(Run(kMs, 1), 0);
    EXPECT_EQ(Scope(1), ExpectedOf(1));
  }
}

TEST_F(MeasureOnPty, DisconnectAndVanishingDevice) {
  // A disconnect while the answer is awaited: -1011 through the receive step.
  Start(sim::DefaultDescription(1));
  AddFault(frame::FaultKind::kNoAnswer, command::kStartMeasure);
  ASSERT_EQ(device_->Measure(kMs, 1, window_, kHandle), 0);
  ASSERT_TRUE(model_->WaitForCommands(1, kBoundMs));
  device_->Disconnect();
  EXPECT_EQ(NextCode(), engine_result::kBadAnswer);
  EXPECT_FALSE(device_->Measuring());
  EXPECT_FALSE(device_->DataReady());

  // The device vanishes while a further channel is read, in an interval
  // sequence: -1011, disconnected, nothing more is sent.
  Start(sim::DefaultDescription(2));
  AddFault(frame::FaultKind::kPtyClose, command::kChannelData);
  ASSERT_EQ(device_->MeasureByInterval(kMs, 1, 50, window_, kHandle), 0);
  EXPECT_EQ(NextCode(), engine_result::kBadAnswer);
  EXPECT_TRUE(Eventually([&] { return device_->ConnectionState() == connection::kNotConnected; }));
  EXPECT_FALSE(device_->Measuring());
  EXPECT_EQ(Codes(), (std::vector<std::uint8_t>{command::kStartMeasure, command::kChannelData}));
}

// An answer that comes after its measurement ended (-1011 at the end of the
// wait) never passes for a later one: the next measurement, started at
// once, waits for the line to settle (an inputs read whose answer comes
// after everything the device still held) and takes its own scan; the one
// after it needs no settling.  The model numbers its scans in the first
// value, which tells whose answer a measurement took.  Default timing: the
// pass waits its full time, the late answer comes half a second after it.
TEST_F(MeasureOnPty, ALateAnswerNeverPassesForALaterMeasurement) {
  constexpr int kT = 20;
  constexpr std::uint32_t kLateMs = 500;
  struct Case {
    const char* name;
    bool usb;
    int averages;
    std::uint32_t waitMs;            // the pass's wait: the scans' time + 1000 ms
    std::vector<Bytes> measurement;  // the commands of one measurement
  };
  const Case cases[] = {
      {"pty, averages 1", false, 1, kT + 1000, {Start03(kT, 1)}},
      {"pty, averages 2 (device-averaged)",
       false,
       2,
       2 * 33 + 1000,
       {Start03(kT, 2), SecondPartCommand(0, 1)}},
      {"usb, averages 1", true, 1, kT + 1000, {Start03(kT, 1)}},
      {"usb, averages 2 (device-averaged)",
       true,
       2,
       2 * 33 + 1000,
       {Start03(kT, 2), SecondPartCommand(0, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::SetTimingOverrides("hx110.usbReceivePause=1;hx110.serialReadyWait=5000"));
    sim::ModelOptions options;
    options.markScans = true;
    if (c.usb) {
      StartOnUsb(options);
    } else {
      Start(options);
    }
    ASSERT_TRUE(device_->CorrectDynamicDark(false, 0));  // the values are counts / 4
    AddFault(frame::FaultKind::kDelay, command::kStartMeasure, -1, c.waitMs + kLateMs);
    const std::uint64_t started = platform::MonotonicMs();
    EXPECT_EQ(Run(kT, c.averages), engine_result::kBadAnswer);
    EXPECT_GE(platform::MonotonicMs() - started, c.waitMs);
    const std::vector<std::uint16_t> counts =
        sim::ExpectedScan(light_, description_, 0, 0, 2047, kT);
    for (std::uint32_t scan = 2; scan <= 3; ++scan) {
      SCOPED_TRACE(scan);
      EXPECT_EQ(Run(kT, c.averages), 0);
      const std::vector<double> values = Scope(0);
      ASSERT_EQ(values.size(), 2048u);
      EXPECT_EQ(values[0], scan / (4.0 * c.averages));
      for (std::size_t i = 1; i < 2034; ++i) ASSERT_EQ(values[i], counts[14 + i] / 4.0) << i;
      EXPECT_EQ(std::count(values.begin() + 2034, values.end(), 0.0), 14);
    }
    std::vector<Bytes> expected = {Start03(kT, static_cast<std::uint16_t>(c.averages)),
                                   PlainCommand(command::kReadInputs)};
    for (int k = 0; k < 2; ++k)
      expected.insert(expected.end(), c.measurement.begin(), c.measurement.end());
    EXPECT_EQ(Commands(), expected);
  }
}

// An inputs read whose answer comes late is owed: the device answers in
// order, so it comes ahead of the next command's answer.  While only reads
// are outstanding nothing but read answers can come, so the line stays
// settled: a measurement at once drops the late answer from its own, and a
// read at once takes the first inputs answer that comes (the late one: the
// host cannot tell them apart).  Default timing.
TEST_F(MeasureOnPty, ALateInputsAnswerIsOwedToTheSettling) {
  constexpr int kT = 20;
  constexpr std::uint32_t kLateMs = 1000 + 500;  // the answer time-out and half a second
  ASSERT_TRUE(platform::SetTimingOverrides("hx110.serialReadyWait=5000"));
  sim::ModelOptions options;
  options.markScans = true;
  Start(options);
  ASSERT_TRUE(device_->CorrectDynamicDark(false, 0));
  const Bytes read = PlainCommand(command::kReadInputs);

  // A read ends without its answer; a measurement at once takes its own
  // scan, the first, its answer coming behind the late inputs answer.
  model_->SetInputs(1);
  AddFault(frame::FaultKind::kDelay, command::kReadInputs, -1, kLateMs);
  std::uint8_t inputs = 0;
  EXPECT_FALSE(device_->GetDigIn(&inputs));
  EXPECT_EQ(Run(kT, 1), 0);
  EXPECT_EQ(Scope(0)[0], 1 / 4.0);
  EXPECT_EQ(Commands(), (std::vector<Bytes>{read, Start03(kT, 1)}));

  // A read ends without its answer; the next read takes the late one.
  model_->ClearLog();
  model_->SetInputs(2);
  AddFault(frame::FaultKind::kDelay, command::kReadInputs, -1, kLateMs);
  EXPECT_FALSE(device_->GetDigIn(&inputs));
  model_->SetInputs(3);
  EXPECT_TRUE(device_->GetDigIn(&inputs));
  EXPECT_EQ(inputs, 2);
  EXPECT_EQ(Commands(), (std::vector<Bytes>{read, read}));
  // Settled: no inputs read goes first; the second read's own answer, come
  // since, is dropped as owed.
  model_->ClearLog();
  EXPECT_EQ(Run(kT, 1), 0);
  EXPECT_EQ(Scope(0)[0], 2 / 4.0);
  EXPECT_EQ(Commands(), (std::vector<Bytes>{Start03(kT, 1)}));
  EXPECT_TRUE(device_->GetDigIn(&inputs));
  EXPECT_EQ(inputs, 3);
}

// A pass answer that comes long after its wait, then inputs reads that the
// device answers more than an answer time-out after taking them up: every
// settling meanwhile ends at its time-out with answers still owed, and a
// later settling waits for those as well.  Every measurement gets its own
// scan (the model numbers the scans it takes, so the count of start commands
// sent names the measurement's own) or -1011, never another's; once the
// device answers promptly again the measurements succeed.  Default timing.
class AStalledDevice : public MeasureOnPty {
 protected:
  void OwesEveryUnansweredReadToTheNextSettling(bool usb) {
    constexpr int kT = 20;
    constexpr std::uint32_t kPassLateMs = 2500;
    constexpr std::uint32_t kReadLateMs = 1200;
    constexpr int kSlowReads = 3;
    constexpr int kMeasurements = 6;
    ASSERT_NO_FATAL_FAILURE(StartMarked(usb));
    AddFault(frame::FaultKind::kDelay, command::kStartMeasure, -1, kPassLateMs);
    for (int k = 0; k < kSlowReads; ++k)
      AddFault(frame::FaultKind::kDelay, command::kReadInputs, -1, kReadLateMs);
    std::vector<int> codes;
    for (int m = 1; m <= kMeasurements; ++m) {
      SCOPED_TRACE(m);
      const int code = Run(kT, 1);
      codes.push_back(code);
      if (code != 0) {
        EXPECT_EQ(code, engine_result::kBadAnswer);
        continue;
      }
      EXPECT_EQ(Scope(0)[0], OwnScan() / 4.0);
    }
    EXPECT_EQ(codes.front(), engine_result::kBadAnswer);
    EXPECT_EQ(codes.back(), 0);
    EXPECT_EQ(model_->Faults().Pending(), 0u);
  }
};

TEST_F(AStalledDevice, OwesEveryUnansweredReadToTheNextSettlingOnPty) {
  OwesEveryUnansweredReadToTheNextSettling(false);
}
TEST_F(AStalledDevice, OwesEveryUnansweredReadToTheNextSettlingOnUsb) {
  OwesEveryUnansweredReadToTheNextSettling(true);
}

// An inputs read the device never answers: only reads were outstanding, so
// the line stays settled and no measurement settles; the first
// measurement's answer shows the lost one will not come.  Every
// measurement takes its own scan.  Default timing.
TEST_F(MeasureOnPty, ALostInputsReadCostsNoSettling) {
  constexpr int kT = 20;
  ASSERT_TRUE(platform::SetTimingOverrides("hx110.serialReadyWait=5000"));
  sim::ModelOptions options;
  options.markScans = true;
  Start(options);
  ASSERT_TRUE(device_->CorrectDynamicDark(false, 0));
  AddFault(frame::FaultKind::kNoAnswer, command::kReadInputs);
  std::uint8_t inputs = 0;
  EXPECT_FALSE(device_->GetDigIn(&inputs));
  for (std::uint32_t scan = 1; scan <= 3; ++scan) {
    SCOPED_TRACE(scan);
    model_->ClearLog();
    ASSERT_EQ(Run(kT, 1), 0);
    EXPECT_EQ(Scope(0)[0], scan / 4.0);
    EXPECT_EQ(Commands(), (std::vector<Bytes>{Start03(kT, 1)}));
  }
}

// A device that goes quiet (a cable pulled: what is sent meanwhile is lost
// both ways, nothing disconnects), or whose pass answer comes late while
// the next two inputs reads are never answered: once it answers again it
// measures and takes settings commands again, however many reads were
// lost.  The failed command went out with no read owed, so the first
// measurement once the device answers, at most the second, takes its own
// scan, and no measurement ever takes another's (the model numbers the
// scans it takes, so the start commands it logged name the measurement's
// own).  Default timing.
class AQuietDevice : public MeasureOnPty {
 protected:
  struct Scenario {
    const char* name;
    std::uint32_t silenceMs;  // the quiet from the first measurement on; 0: none
    int integrationMs;
    std::uint32_t gapMs;     // between measurements
    bool polling;            // GetDigIn every 100 ms during the quiet, no measurement
    bool latePassLostReads;  // the first pass 1.5 s late, the next two reads never answered
  };

  // The measurement's code; a good one must carry its own scan.
  int MeasureOwnScan(int integrationMs) {
    const int code = Run(integrationMs, 1);
    if (code == 0) {
      EXPECT_EQ(Scope(0)[0], OwnScan() / 4.0);
    } else {
      EXPECT_EQ(code, engine_result::kBadAnswer);
    }
    return code;
  }

  void Recovers(bool usb, const Scenario& s) {
    SCOPED_TRACE(testing::Message() << s.name << (usb ? " (usb)" : " (pty)"));
    ASSERT_NO_FATAL_FAILURE(StartMarked(usb));
    if (s.latePassLostReads) {
      AddFault(frame::FaultKind::kDelay, command::kStartMeasure, -1, 1500);
      AddFault(frame::FaultKind::kNoAnswer, command::kReadInputs);
      AddFault(frame::FaultKind::kNoAnswer, command::kReadInputs);
    }
    if (s.silenceMs > 0) model_->Silence(s.silenceMs);
    const auto quiet = [&] { return model_->Silent() || model_->Faults().Pending() > 0; };
    std::uint8_t inputs = 0;
    if (s.polling) {
      // The device and the line come back while the polls run.
      while (quiet()) {
        device_->GetDigIn(&inputs);
        platform::SleepMs(100);
      }
      const bool first = device_->GetDigIn(&inputs);
      EXPECT_TRUE(first || device_->GetDigIn(&inputs));
    } else {
      int quietCodes = 0;
      while (quiet()) {
        MeasureOwnScan(s.integrationMs);
        ++quietCodes;
        platform::SleepMs(s.gapMs);
      }
      EXPECT_GT(quietCodes, 0);
    }
    // At most one measurement more fails; every later one succeeds.
    std::vector<int> after;
    for (int m = 0; m < 4; ++m) {
      after.push_back(MeasureOwnScan(s.integrationMs));
      platform::SleepMs(s.gapMs);
    }
    EXPECT_EQ(std::count(after.begin() + 1, after.end(), 0), 3) << testing::PrintToString(after);
    // Settings commands are sent and answered again.
    EXPECT_TRUE(device_->GetDigIn(&inputs));
    EXPECT_TRUE(device_->SetDigOut(1, 1));
    EXPECT_EQ(device_->SetPixelSelection(0, 0, 2047), 0);
  }

  void RecoversFromEveryQuiet(bool usb) {
    const Scenario scenarios[] = {
        {"silent 2.2 s, measuring back to back at 20 ms", 2200, 20, 0, false, false},
        {"silent 3 s, measuring at 100 ms with 200 ms gaps", 3000, 100, 200, false, false},
        {"silent 3 s, polling the inputs", 3000, 20, 0, true, false},
        {"a pass 1.5 s late, the next two reads never answered", 0, 20, 0, false, true},
    };
    for (const Scenario& s : scenarios) Recovers(usb, s);
  }
};

TEST_F(AQuietDevice, MeasuresAgainOnceItAnswersOnPty) { RecoversFromEveryQuiet(false); }
TEST_F(AQuietDevice, MeasuresAgainOnceItAnswersOnUsb) { RecoversFromEveryQuiet(true); }

// Inputs reads owed when a pass goes out, one of them answered with an error
// answer and the next one late, the pass's answer behind them and late
// itself: the error
// answer is a read's, never the pass's own bytes, so no settling counts the
// line settled while the pass's answer can still come, and no measurement
// takes another's scan.  The device answers in order (the model's delays
// hold every later answer back).  Default timing.
class OwedReadErrors : public MeasureOnPty {
 protected:
  void NeverPassForThePassesOwnBytes(bool usb) {
    SCOPED_TRACE(usb ? "usb" : "pty");
    constexpr int kT = 20;
    ASSERT_NO_FATAL_FAILURE(StartMarked(usb));
    AddFault(frame::FaultKind::kDelay, command::kReadInputs, -1, 2500);
    AddFault(frame::FaultKind::kErrorCode, command::kReadInputs, 1);
    AddFault(frame::FaultKind::kDelay, command::kReadInputs, -1, 1500);
    AddFault(frame::FaultKind::kDelay, command::kStartMeasure, -1, 500);
    std::uint8_t inputs = 0;
    EXPECT_FALSE(device_->GetDigIn(&inputs));
    EXPECT_FALSE(device_->GetDigIn(&inputs));
    std::vector<int> codes;
    for (int m = 0; m < 4; ++m) {
      SCOPED_TRACE(m);
      const int code = Run(kT, 1);
      codes.push_back(code);
      if (code == 0) {
        EXPECT_EQ(Scope(0)[0], OwnScan() / 4.0);
      } else {
        EXPECT_EQ(code, engine_result::kBadAnswer);
      }
    }
    EXPECT_EQ(codes.back(), 0);
    // The late read's fault is used up by the reads that follow.
    for (int k = 0; k < 3 && model_->Faults().Pending() > 0; ++k) device_->GetDigIn(&inputs);
    EXPECT_EQ(model_->Faults().Pending(), 0u);
    EXPECT_EQ(Run(kT, 1), 0);
    EXPECT_EQ(Scope(0)[0], OwnScan() / 4.0);
  }
};

TEST_F(OwedReadErrors, NeverPassForThePassesOwnBytesOnPty) { NeverPassForThePassesOwnBytes(false); }
TEST_F(OwedReadErrors, NeverPassForThePassesOwnBytesOnUsb) { NeverPassForThePassesOwnBytes(true); }

// A host that polls the inputs (a foot switch), the device answering every
// read at once but losing one answer now and then: each lost answer costs
// its own call and nothing more, however many were lost before, with a
// silence of the line before them or measurements between the polls.
// Default timing.
class LostInputsAnswers : public MeasureOnPty {
 protected:
  struct Scenario {
    const char* name;
    std::uint32_t silenceMs;  // a silence first, polled through
    bool measuring;           // a measurement after every poll
    int lost;                 // answers lost, one after another
  };

  void CostTheirOwnCallOnly(bool usb, const Scenario& s) {
    SCOPED_TRACE(testing::Message() << s.name << (usb ? " (usb)" : " (pty)"));
    constexpr int kT = 20;
    constexpr int kPollsAfter = 3;
    ASSERT_NO_FATAL_FAILURE(StartMarked(usb));
    model_->SetInputs(0x5A);
    std::uint8_t inputs = 0;
    if (s.silenceMs > 0) {
      model_->Silence(s.silenceMs);
      while (model_->Silent()) device_->GetDigIn(&inputs);
    }
    for (int lost = 1; lost <= s.lost; ++lost) {
      SCOPED_TRACE(lost);
      AddFault(frame::FaultKind::kNoAnswer, command::kReadInputs);
      // The lost answer's own call fails; every later one succeeds.
      std::vector<bool> polls;
      for (int k = 0; k <= kPollsAfter; ++k) {
        inputs = 0;
        const bool good = device_->GetDigIn(&inputs);
        polls.push_back(good);
        if (good) {
          EXPECT_EQ(inputs, 0x5A);
        }
        if (s.measuring) {
          const int code = Run(kT, 1);
          EXPECT_EQ(code, 0);
          if (code == 0) {
            EXPECT_EQ(Scope(0)[0], OwnScan() / 4.0);
          }
        }
      }
      EXPECT_EQ(polls, (std::vector<bool>{false, true, true, true}));
    }
  }

  void CostTheirOwnCallOnly(bool usb) {
    const Scenario scenarios[] = {
        {"only polls", 0, false, 2},
        {"polls after a silence of 2 s", 2000, false, 1},
        {"polls and measurements", 0, true, 1},
    };
    for (const Scenario& s : scenarios) CostTheirOwnCallOnly(usb, s);
  }
};

TEST_F(LostInputsAnswers, CostTheirOwnCallOnlyOnPty) { CostTheirOwnCallOnly(false); }
TEST_F(LostInputsAnswers, CostTheirOwnCallOnlyOnUsb) { CostTheirOwnCallOnly(true); }

// A data answer with a piece like an inputs answer, an inputs read owed
// when the pass goes out: behind the answer's head every message is the
// answer's own, so the measurement posts exactly its values.  (a) 1,022
// values: on a serial line the receiver cuts the 2,050-byte frame into
// messages of 1,024, 1,024 and 2 bytes, the last the value 0x0286; (b) the
// device sends the answer in pieces, one of them the two bytes of a value
// 0x0186, and two bytes more than expected (ignored).  Default timing.
class APieceLikeAnInputsAnswer : public MeasureOnPty {
 protected:
  struct Scenario {
    const char* name;
    std::uint16_t stop;             // the selection 0..stop of the ILX channel
    std::uint32_t at86;             // the value whose low byte is 0x86
    std::vector<std::size_t> cuts;  // where the device cuts its answer (none: whole)
    std::uint32_t surplus;          // bytes beyond the expected ones
  };

  void IsTheAnswersOwn(bool usb, const Scenario& s) {
    SCOPED_TRACE(testing::Message() << s.name << (usb ? " (usb)" : " (pty)"));
    constexpr int kT = 20;
    ASSERT_NO_FATAL_FAILURE(StartMarked(usb));
    Select(0, 0, s.stop);
    const ChannelValues v = ValuesOfChannel(description_.detector, description_.pixels, 0, s.stop);
    std::vector<std::uint16_t> values(static_cast<std::size_t>(v.values));
    for (std::size_t k = 0; k < values.size(); ++k)
      values[k] = static_cast<std::uint16_t>(4 * (k + 1));
    values[s.at86] = static_cast<std::uint16_t>(0x0086 | (values[s.at86] & 0xFF00));
    Bytes answer = {kDataAnswer, 0, 1, 0, 0, 0};
    for (std::uint16_t value : values) {
      answer.push_back(static_cast<std::uint8_t>(value));
      answer.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    answer.resize(answer.size() + s.surplus, 0x86);
    frame::Fault custom;
    custom.kind = frame::FaultKind::kCustom;
    custom.key = command::kStartMeasure;
    custom.custom = [answer, cuts = s.cuts](std::span<const std::uint8_t>) {
      std::vector<Bytes> pieces;
      std::size_t from = 0;
      for (std::size_t cut : cuts) {
        pieces.emplace_back(answer.begin() + from, answer.begin() + cut);
        from = cut;
      }
      pieces.emplace_back(answer.begin() + from, answer.end());
      return pieces;
    };
    // The read's answer is lost: it stays owed.
    AddFault(frame::FaultKind::kNoAnswer, command::kReadInputs);
    std::uint8_t inputs = 0;
    EXPECT_FALSE(device_->GetDigIn(&inputs));
    model_->Faults().Add(custom);
    ASSERT_EQ(Run(kT, 1), 0);
    const std::vector<double> scope = Scope(0);
    for (std::size_t i = 0; i < scope.size(); ++i) {
      const std::size_t k = static_cast<std::size_t>(v.lead) + i;
      ASSERT_EQ(scope[i], k < values.size() ? values[k] / 4.0 : 0.0) << i;
    }
    // The next measurement takes the model's own scan.
    EXPECT_EQ(Run(kT, 1), 0);
    EXPECT_EQ(Scope(0)[0], OwnScan() / 4.0);
  }

  void IsTheAnswersOwn(bool usb) {
    const Scenario scenarios[] = {
        {"1,022 values, the last message 2 bytes", 1007, 1021, {}, 0},
        {"in pieces, a 2-byte one inside, 2 bytes more", 2047, 497, {1000, 1002, 2600}, 2},
    };
    for (const Scenario& s : scenarios) IsTheAnswersOwn(usb, s);
  }
};

TEST_F(APieceLikeAnInputsAnswer, IsTheAnswersOwnOnPty) { IsTheAnswersOwn(false); }
TEST_F(APieceLikeAnInputsAnswer, IsTheAnswersOwnOnUsb) { IsTheAnswersOwn(true); }

// --- Intervals ----------------------------------------------------------------------------

TEST_F(MeasureOnPty, IntervalSequence) {
  Start(sim::DefaultDescription(1));
  // Each measurement's post follows the start of the next one.  The first
  // ends well within its second; the second, like any, may overrun under
  // load.
  ASSERT_EQ(device_->MeasureByInterval(kMs, 1, 1000, window_, kHandle), 0);
  EXPECT_EQ(NextCode(), 0);
  EXPECT_TRUE(model_->WaitForCommands(2, kBoundMs));
  const std::optional<int> second = NextCode();
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(CompletedInIntervals(*second)) << *second;
  EXPECT_TRUE(device_->Measuring());
  EXPECT_EQ(device_->Measure(kMs, 1, window_, kHandle), engine_result::kNotReady);
  EXPECT_EQ(device_->MeasureByInterval(kMs, 1, 300, window_, kHandle), engine_result::kNotReady);
  EXPECT_EQ(Scope(0), ExpectedOf(0));
  // Stopped: the running measurement posts, or the wait ends without a post.
  device_->StopInterval();
  EXPECT_TRUE(Eventually([&] { return !device_->Measuring(); }));
  const std::size_t sent = model_->Log().size();
  const std::optional<int> last = NextCode(400);
  if (last) {
    EXPECT_EQ(*last, 0);
  }
  EXPECT_FALSE(NextCode(400).has_value());
  EXPECT_EQ(model_->Log().size(), sent);
  // A plain Measure afterwards does not repeat.
  model_->ClearLog();
  EXPECT_EQ(Run(kMs, 1), 0);
  EXPECT_FALSE(NextCode(400).has_value());
  EXPECT_EQ(Commands().size(), 1u);
}

TEST_F(MeasureOnPty, IntervalExceededStartsTheNextAtOnce) {
  Start(sim::DefaultDescription(1));
  AddFault(frame::FaultKind::kDelay, command::kStartMeasure, -1, 150);
  ASSERT_EQ(device_->MeasureByInterval(kMs, 1, 20, window_, kHandle), 0);
  EXPECT_EQ(NextCode(), engine_result::kIntervalExceeded);
  EXPECT_TRUE(model_->WaitForCommands(2, kBoundMs));
  device_->StopInterval();
  EXPECT_TRUE(Eventually([&] { return !device_->Measuring(); }));
}

TEST_F(MeasureOnPty, StopDuringTheWaitPostsNothing) {
  Start(sim::DefaultDescription(1));
  ASSERT_EQ(device_->MeasureByInterval(kMs, 1, 60000, window_, kHandle), 0);
  // The first measurement is done; the thread waits for the next start.
  ASSERT_TRUE(Eventually([&] { return device_->WaitingForInterval(); }));
  EXPECT_TRUE(device_->DataReady());
  device_->StopInterval();
  EXPECT_TRUE(Eventually([&] { return !device_->Measuring(); }));
  EXPECT_FALSE(NextCode(300).has_value());
  EXPECT_FALSE(device_->PollFlag());
  EXPECT_EQ(Commands().size(), 1u);
  EXPECT_EQ(Scope(0), ExpectedOf(0));
}

// --- Channels without real pixels ------------------------------------------------------------

// Channel 0 deselected or dark-only: the pass starts at the first channel
// with real pixels; each pass counts once, so averages come out whole, and
// a measurement never adds to the previous one.
TEST_F(MeasureOnPty, PassesStartAtTheFirstChannelWithRealPixels) {
  struct Case {
    const char* name;
    std::pair<std::uint16_t, std::uint16_t> first;
    int averages;
  };
  const Case cases[] = {
      {"deselected, averages 1", {10, 9}, 1},
      {"deselected, averages 4", {10, 9}, 4},
      {"dark only, averages 4", {2040, 2047}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::DeviceDescription d = sim::DefaultDescription(2);
    d.firmware = "IE2B";  // normal mode whatever the averages
    Start(d);
    Select(0, c.first.first, c.first.second);
    Select(1, 0, 2047);
    model_->ClearLog();
    ASSERT_EQ(Run(kMs, c.averages), 0);
    std::vector<Bytes> expected(static_cast<std::size_t>(c.averages),
                                Start03(kMs, static_cast<std::uint16_t>(c.averages)));
    EXPECT_EQ(Commands(), expected);
    EXPECT_EQ(Scope(1), ExpectedOf(1));
    light_ = HalfLight();
    model_->SetLight(light_);
    ASSERT_EQ(Run(kMs, c.averages), 0);
    EXPECT_EQ(Scope(1), ExpectedOf(1));
  }
}

// Further channels: those without real pixels are never asked for, and the
// advance stops at the channel count.
TEST_F(MeasureOnPty, FurtherChannelsSkipThoseWithoutRealPixels) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> selection;
    std::vector<Bytes> commands;
  };
  const Case cases[] = {
      {"dark-only between",
       {{0, 2047}, {2040, 2047}, {100, 300}},
       {Start03(kMs, 1), ByteCommand(command::kChannelData, 2)}},
      {"deselected then dark-only at the end",
       {{0, 2047}, {10, 9}, {2040, 2047}},
       {Start03(kMs, 1)}},
      {"first two without real pixels", {{10, 9}, {2040, 2047}, {100, 300}}, {Start03(kMs, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(sim::DefaultDescription(3));
    for (std::uint8_t ch = 0; ch < 3; ++ch)
      Select(ch, c.selection[ch].first, c.selection[ch].second);
    model_->ClearLog();
    ASSERT_EQ(Run(kMs, 1), 0);
    EXPECT_EQ(Commands(), c.commands);
    EXPECT_EQ(Scope(2), ExpectedOf(2));
  }
}

// --- The device stays busy from Measure to its end ------------------------------------------

// A thread sends settings, record writes, store-to-RAM and measurements
// through a 50-pass measurement, held open at its last pass by the external
// trigger: every one is refused and changes nothing.
TEST_F(MeasureOnPty, BusyFromMeasureToItsEnd) {
  constexpr int kPasses = 50;
  sim::DeviceDescription d = sim::DefaultDescription(1);
  d.firmware = "IE2B";
  Start(d);
  ASSERT_TRUE(device_->SetExternalTrigger(true));
  model_->ClearLog();
  for (int i = 0; i < kPasses - 1; ++i) model_->FireTrigger();
  ASSERT_EQ(device_->Measure(kMs, kPasses, window_, kHandle), 0);
  const DeviceRecord record = RecordOf(d);
  std::atomic<int> accepted{0};
  std::thread settings([&] {
    for (int i = 0; i < 40; ++i) {
      accepted += device_->SetFixedStrobe(true);
      accepted += device_->SetIntegrationDelay(3) != engine_result::kNotReady;
      accepted += device_->SetPixelSelection(0, 5, 100) != engine_result::kNotReady;
      accepted += device_->WriteDeviceData("w", record) != engine_result::kNotReady;
      std::uint32_t n = 4;
      accepted += device_->SetStoreToRAM(&n) != engine_result::kStoreBusy;
      accepted += device_->Measure(kMs, 1, window_, kHandle) != engine_result::kNotReady;
    }
  });
  settings.join();
  EXPECT_EQ(accepted.load(), 0);
  EXPECT_TRUE(device_->Measuring());
  ASSERT_TRUE(model_->WaitForCommands(kPasses, kBoundMs));
  model_->FireTrigger();
  EXPECT_EQ(NextCode(), 0);
  const std::vector<std::uint8_t> codes = Codes();
  EXPECT_EQ(codes, std::vector<std::uint8_t>(kPasses, command::kStartMeasure));
  EXPECT_EQ(device_->Mode(), mode::kNormal);
  EXPECT_EQ(device_->Selection(0), (std::pair<std::uint32_t, std::uint32_t>{0, 2047}));
  EXPECT_EQ(Scope(0), ExpectedOf(0));
  EXPECT_TRUE(device_->SetFixedStrobe(true));
}

// A reader during interval measurements gets the previous or the new
// complete values, never a mix; a disconnect frees nothing in its hands.
TEST_F(MeasureOnPty, ReaderDuringIntervalMeasurements) {
  Start(sim::DefaultDescription(1));
  const std::vector<double> full = ExpectedOf(0, 2);
  light_ = HalfLight();
  const std::vector<double> half = ExpectedOf(0, 2);
  light_ = {};
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    std::vector<double> out(2048);
    while (!stop.load()) {
      if (!device_->GetScopeData(0, out.data())) continue;
      ++reads;
      if (out != full && out != half) ++torn;
    }
  });
  ASSERT_EQ(device_->MeasureByInterval(2, 1, 20, window_, kHandle), 0);
  for (int i = 0; i < 8; ++i) {
    const std::optional<int> code = NextCode();
    ASSERT_TRUE(code.has_value());
    EXPECT_TRUE(CompletedInIntervals(*code)) << *code;
    model_->SetLight(i % 2 == 0 ? HalfLight() : sim::LightModel{});
  }
  device_->Disconnect();
  EXPECT_TRUE(Eventually([&] { return !device_->Measuring(); }));
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

// --- The simulated USB bus ----------------------------------------------------------------

TEST(MeasureOnUsb, DeviceAveragedTwoChannelsThenUnplugged) {
  platform::usb::SelectBackend(platform::usb::BackendKind::kSim);
  ASSERT_TRUE(platform::SetTimingOverrides("hx110.usbReceivePause=1;hx110.identifyTimeout=2000"));
  link::SetHx110UsbReceiverFactory(&UsbReceiveThread::Create);
  static const bool registered = platform::RegisterWindowClass("hx110-measure-usb-test", Procedure);
  (void)registered;
  const platform::WindowId window = platform::CreateMessageWindow("hx110-measure-usb-test");
  {
    sim::ModelOptions options;
    options.description = sim::DefaultDescription(2);
    sim::Hx110Model model(options);
    ASSERT_TRUE(model.PlugUsb(kUsbBus, {1}));
    link::UsbNetworkInterface<link::Hx110Form> port(model.UsbPath());
    Device device;
    ASSERT_EQ(device.Connect(&port), 0);
    ASSERT_TRUE(device.CorrectDynamicDark(true, 100));
    ASSERT_EQ(device.SetPixelSelection(1, 200, 1900), 0);
    ASSERT_EQ(device.Measure(kMs, 5, window, kHandle), 0);
    EXPECT_EQ(NextMeasReady(window), 0);
    for (std::uint8_t c = 0; c < 2; ++c) {
      const auto [start, stop] = device.Selection(c);
      std::vector<double> out(stop - start + 1);
      ASSERT_TRUE(device.GetScopeData(c, out.data()));
      EXPECT_EQ(out, Expected(options.description, options.light, c, start, stop));
    }
    // Unplugged: the pass command cannot be written, -1000.
    model.UnplugUsb();
    ASSERT_EQ(device.Measure(kMs, 5, window, kHandle), 0);
    EXPECT_EQ(NextMeasReady(window), engine_result::kNotReady);
    EXPECT_FALSE(device.Measuring());
    device.Disconnect();
    device.Terminate();
  }
  platform::DestroyWindow(window);
  link::SetHx110UsbReceiverFactory(nullptr);
  platform::SetTimingOverrides("");
}

}  // namespace
}  // namespace spectrometer::hx110
