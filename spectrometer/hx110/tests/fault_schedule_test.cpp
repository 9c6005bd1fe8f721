// The engine against the HX110 device model through seeded random
// schedules of faults, on a pseudo-terminal and on the simulated bus, at
// default timing: answers late by random amounts, lost, in pieces at random
// pacing, wrong or cut short, stray bytes, silences of the line of random
// length, a few per schedule with healthy stretches between them, while the
// host measures back to back and now and then reads the inputs or sets an
// output.
//
// Oracle: the model numbers the scans it takes and every channel's first
// real value carries that number, the rest of the values follow from the
// light model; so every measurement that ends with 0 is checked value by
// value against its own scan (the number of start commands the model took
// when it ended), and no scan number is delivered twice.  Liveness: once
// the faults stop and the line is quiet, the device measures again within
// two attempts, and one more for every message a fault or silence lost (an
// inputs read owed when the failed command went out may cost a settling).
//
// HX110_FAULT_SCHEDULES=N runs N schedules per transport (from the fixed
// seeds on); HX110_FAULT_SEED=S runs the schedule of seed S alone.  A
// failing schedule names its seed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/messages.hpp"
#include "platform/timing.hpp"
#include "platform/usb/backend.hpp"
#include "platform/window.hpp"
#include "simulators/hx110/hx110_model.hpp"
#include "spectrometer/hx110/device.hpp"
#include "spectrometer/hx110/tests/model_port.hpp"
#include "spectrometer/hx110/usb_receive_thread.hpp"
#include "spectrometer/link/rs232_interface.hpp"
#include "spectrometer/link/rs232_network.hpp"
#include "spectrometer/link/usb_hx110_interface.hpp"

namespace spectrometer::hx110 {
namespace {

namespace sim = simulators::hx110;
namespace frame = simulators::device_frame;

constexpr int kHandle = 7;
constexpr std::uint8_t kUsbBus = 8;
constexpr std::uint8_t kUsbPort = 3;
constexpr std::uint32_t kBoundMs = 30000;
constexpr std::uint8_t kInputs = 0x5A;
constexpr std::uint32_t kFixedSeeds[] = {11, 12, 13};
constexpr int kStepsPerSchedule = 14;
// The quiet before the liveness check: longer than any drawn lateness.
constexpr std::uint32_t kQuietMs = 3000;
constexpr int kLeadingDark = 14;
constexpr std::uint32_t kAnswerBytes = 2 * 2048 + 6;  // a channel's data answer
constexpr std::uint32_t kPiecesMs = 2500;             // the most an answer's pieces take
constexpr int kTailZeros = 14;

std::intptr_t Procedure(platform::WindowId w, std::uint32_t m, std::uintptr_t wp,
                        std::intptr_t lp) {
  return platform::DefaultWindowProcedure(w, m, wp, lp);
}

std::uint32_t EnvNumber(const char* name, std::uint32_t fallback) {
  const char* v = ::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  return static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10));
}

// The faults a schedule draws; each changes what follows on the line.
enum class Drawn : std::uint8_t {
  kLatePass,     // the pass answer late by a random amount (less or more than its wait)
  kLostPass,     // the pass answer never comes
  kPassPieces,   // the pass answer in pieces of random size at random pacing
  kShortPass,    // the pass answer cut short
  kWrongPass,    // the pass answer's code or channel byte wrong
  kLateRead,     // an inputs answer late by a random amount
  kLostRead,     // an inputs answer never comes
  kReadPieces,   // an inputs answer in two pieces
  kStrayByte,    // a stray byte on the line before the pass answer
  kSilence,      // the line dead for a random time
  kLostChannel,  // the second channel's answer never comes
};
constexpr int kDrawnKinds = 11;

struct Counts {
  std::uint64_t schedules = 0;
  std::uint64_t measurements = 0;
  std::uint64_t delivered = 0;
  std::uint64_t faults = 0;
  std::array<std::uint64_t, kDrawnKinds> byKind{};  // faults of each kind
};

class FaultSchedules : public ::testing::Test {
 protected:
  void SetUp() override {
    // Default timing; the serial port's readiness wait only bounds a slow
    // machine.
    ASSERT_TRUE(platform::SetTimingOverrides("hx110.usbReceivePause=1;hx110.serialReadyWait=5000"));
    static const bool registered = platform::RegisterWindowClass("hx110-schedule-test", Procedure);
    (void)registered;
    window_ = platform::CreateMessageWindow("hx110-schedule-test");
    ASSERT_NE(window_, platform::kNoWindow);
  }
  void TearDown() override {
    Stop();
    platform::DestroyWindow(window_);
    link::SetHx110UsbReceiverFactory(nullptr);
    platform::SetTimingOverrides("");
  }
  void Stop() {
    device_.reset();
    port_.reset();
    model_.reset();
  }

  void Connect(bool usb, std::uint8_t channels) {
    Stop();
    sim::ModelOptions options;
    options.markScans = true;
    options.description = sim::DefaultDescription(channels);
    description_ = options.description;
    light_ = options.light;
    model_ = std::make_unique<sim::Hx110Model>(options);
    port_ = testing_port::ModelPort(*model_, usb, kUsbBus, kUsbPort);
    ASSERT_NE(port_, nullptr);
    device_ = std::make_unique<Device>();
    ASSERT_EQ(device_->Connect(port_.get()), 0);
    ASSERT_EQ(device_->ConnectionState(), connection::kConnected);
    ASSERT_TRUE(device_->CorrectDynamicDark(false, 0));  // the values are counts / 4
    model_->SetInputs(kInputs);
    model_->ClearLog();
  }

  void AddFault(frame::FaultKind kind, std::uint8_t code, int value = -1,
                std::uint32_t delayMs = 0) {
    testing_port::AddFault(*model_, kind, code, value, delayMs);
  }

  void Draw(std::mt19937& random, int integrationMs, std::uint8_t channels) {
    const auto uniform = [&](std::uint32_t lo, std::uint32_t hi) {
      return std::uniform_int_distribution<std::uint32_t>(lo, hi)(random);
    };
    const std::uint32_t drawn = uniform(0, kDrawnKinds - 1);
    ++counts_.byKind[drawn];
    const auto kind = static_cast<Drawn>(drawn);
    const std::uint32_t passWait = static_cast<std::uint32_t>(integrationMs) + 1000;
    switch (kind) {
      case Drawn::kLatePass:
        AddFault(frame::FaultKind::kDelay, command::kStartMeasure, -1, uniform(0, 2 * passWait));
        break;
      case Drawn::kLostPass:
        AddFault(frame::FaultKind::kNoAnswer, command::kStartMeasure);
        lostByFaults_ += 1;
        break;
      case Drawn::kPassPieces: {
        // The time-out runs from the last bytes: the pieces together take
        // at most a few seconds.
        const std::uint32_t piece = uniform(1, kAnswerBytes + 100);
        const std::uint32_t pieces = (kAnswerBytes + piece - 1) / piece;
        AddFault(frame::FaultKind::kSplit, command::kStartMeasure, static_cast<int>(piece),
                 uniform(0, std::min<std::uint32_t>(600, kPiecesMs / pieces)));
        break;
      }
      case Drawn::kShortPass:
        AddFault(frame::FaultKind::kShort, command::kStartMeasure,
                 static_cast<int>(uniform(0, 4101)));
        break;
      case Drawn::kWrongPass:
        AddFault(frame::FaultKind::kCorrupt, command::kStartMeasure,
                 static_cast<int>(uniform(0, 1)));
        break;
      case Drawn::kLateRead:
        AddFault(frame::FaultKind::kDelay, command::kReadInputs, -1, uniform(0, 2500));
        break;
      case Drawn::kLostRead:
        AddFault(frame::FaultKind::kNoAnswer, command::kReadInputs);
        lostByFaults_ += 1;
        break;
      case Drawn::kReadPieces:
        AddFault(frame::FaultKind::kSplit, command::kReadInputs, 1, uniform(0, 1500));
        break;
      case Drawn::kStrayByte:
        AddFault(frame::FaultKind::kLoneByte, command::kStartMeasure,
                 static_cast<int>(uniform(0, 255)));
        break;
      case Drawn::kSilence:
        model_->Silence(uniform(200, 3500));
        break;
      case Drawn::kLostChannel:
        if (channels < 2) {
          model_->Silence(uniform(200, 1500));
          break;
        }
        AddFault(frame::FaultKind::kNoAnswer, command::kChannelData);
        lostByFaults_ += 1;
        break;
    }
  }

  // One measurement; a good one is checked value by value against its own
  // scan.  Its code.
  int Measure(int integrationMs) {
    ++counts_.measurements;
    const int started = device_->Measure(integrationMs, 1, window_, kHandle);
    if (started != 0) {
      ADD_FAILURE() << "Measure refused: " << started;
      return started;
    }
    const std::optional<int> code = testing_port::NextMeasReady(window_, kHandle, kBoundMs);
    if (!code) {
      ADD_FAILURE() << "no WM_MEASREADY";
      return 1;
    }
    if (*code != 0) {
      EXPECT_TRUE(*code == engine_result::kBadAnswer) << *code;
      return *code;
    }
    ++counts_.delivered;
    std::uint32_t own = 0;
    for (const sim::LoggedCommand& c : model_->Log()) own += c.code == command::kStartMeasure;
    EXPECT_TRUE(delivered_.insert(own).second) << "scan " << own << " delivered twice";
    for (unsigned channel = 0; channel < description_.channels; ++channel) {
      SCOPED_TRACE(testing::Message() << "scan " << own << ", channel " << channel);
      const std::vector<std::uint16_t> counts = sim::ExpectedScan(
          light_, description_, channel, 0, 2047, static_cast<std::uint32_t>(integrationMs));
      std::vector<double> values(2048, -1.0);
      EXPECT_TRUE(device_->GetScopeData(static_cast<std::uint8_t>(channel), values.data()));
      EXPECT_EQ(values[0], own / 4.0) << "another scan's values";
      int wrong = 0;
      for (std::size_t i = 1; i + kTailZeros < values.size(); ++i)
        wrong += values[i] != counts[kLeadingDark + i] / 4.0;
      EXPECT_EQ(wrong, 0) << "values not the scan's own";
      EXPECT_EQ(std::count(values.end() - kTailZeros, values.end(), 0.0), kTailZeros);
    }
    return 0;
  }

  void RunSchedule(bool usb, std::uint32_t seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << (usb ? " on usb" : " on pty")
                                    << " (HX110_FAULT_SEED=" << seed << " runs it alone)");
    std::mt19937 random(seed);
    const auto uniform = [&](std::uint32_t lo, std::uint32_t hi) {
      return std::uniform_int_distribution<std::uint32_t>(lo, hi)(random);
    };
    const auto channels = static_cast<std::uint8_t>(uniform(1, 2));
    const int t = static_cast<int>(uniform(0, 2) == 0 ? uniform(1, 5) : uniform(10, 120));
    ASSERT_NO_FATAL_FAILURE(Connect(usb, channels));
    delivered_.clear();
    lostByFaults_ = 0;
    ++counts_.schedules;
    bool healthyBefore = true;
    for (int step = 0; step < kStepsPerSchedule; ++step) {
      // A fault now and then, healthy stretches between them.
      if (healthyBefore && uniform(0, 3) == 0) {
        Draw(random, t, channels);
        ++counts_.faults;
        healthyBefore = false;
      } else {
        healthyBefore = true;
      }
      const std::uint32_t op = uniform(0, 9);
      std::uint8_t inputs = 0;
      if (op == 0) {
        if (device_->GetDigIn(&inputs)) {
          EXPECT_EQ(inputs, kInputs);
        }
      } else if (op == 1) {
        device_->SetDigOut(2, static_cast<std::uint8_t>(step));
      } else {
        Measure(t);
      }
      if (HasFailure()) return;
    }
    // The faults stop; once the line is quiet the device measures again.
    model_->Faults().Clear();
    platform::SleepMs(kQuietMs);
    while (model_->Silent()) platform::SleepMs(50);
    const std::uint64_t attempts = 2 + lostByFaults_ + model_->LostOnLine();
    std::uint64_t tried = 0;
    while (tried < attempts && Measure(t) != 0) ++tried;
    EXPECT_LT(tried, attempts) << "the device did not measure again";
    // And settings commands are answered again.
    std::uint8_t inputs = 0;
    EXPECT_TRUE(device_->GetDigIn(&inputs));
    EXPECT_EQ(device_->SetPixelSelection(0, 0, 2047), 0);
  }

  void RunSchedules(bool usb) {
    const std::uint32_t alone = EnvNumber("HX110_FAULT_SEED", 0);
    if (alone != 0) {
      RunSchedule(usb, alone);
    } else {
      const std::uint32_t count = EnvNumber("HX110_FAULT_SCHEDULES", std::size(kFixedSeeds));
      for (std::uint32_t k = 0; k < count && !HasFailure(); ++k)
        RunSchedule(usb, k < std::size(kFixedSeeds) ? kFixedSeeds[k] : kFixedSeeds[0] + k * 7919);
    }
    std::string kinds;
    for (const std::uint64_t n : counts_.byKind) kinds += " " + std::to_string(n);
    std::printf(
        "hx110 fault schedules (%s): %llu schedules, %llu faults (by kind:%s), %llu "
        "measurements, %llu delivered and checked\n",
        usb ? "usb" : "pty", static_cast<unsigned long long>(counts_.schedules),
        static_cast<unsigned long long>(counts_.faults), kinds.c_str(),
        static_cast<unsigned long long>(counts_.measurements),
        static_cast<unsigned long long>(counts_.delivered));
  }

  platform::WindowId window_ = platform::kNoWindow;
  sim::DeviceDescription description_;
  sim::LightModel light_;
  std::unique_ptr<sim::Hx110Model> model_;
  std::unique_ptr<Port> port_;
  std::unique_ptr<Device> device_;
  std::set<std::uint32_t> delivered_;
  std::uint64_t lostByFaults_ = 0;
  Counts counts_;
};

TEST_F(FaultSchedules, EveryDeliveredScanIsItsOwnOnPty) { RunSchedules(false); }
TEST_F(FaultSchedules, EveryDeliveredScanIsItsOwnOnUsb) { RunSchedules(true); }

}  // namespace
}  // namespace spectrometer::hx110
