// Deadlines on the monotonic clock, the bounded memory-card commands and a
// device that vanishes during a command or a stream of scans.
#include <thread>

#include "device_fixture.hpp"

namespace hx2040_test {
namespace {

constexpr std::uint32_t kWaitMs = 300;

class DeadlineTest : public ConnectedDeviceTest {
 protected:
  std::string ExtraTimings() const override {
    const std::string wait = std::to_string(kWaitMs);
    return "hx2040.REC_GET_DIG_IN=" + wait +
           ";hx2040.REC_SET_DIG_OUT=50;hx2040.deleteDirectoryBound=" + wait +
           ";hx2040.saveSpectraSdBound=" + wait;
  }
};

// Scans arriving every 2 ms wake the device thread all the time; the
// command's deadline still ends the wait.
TEST_P(DeadlineTest, UnansweredCommandTimesOutWhileScansStream) {
  Watchdog watchdog;
  rig_->model.waitForAck = false;
  rig_->model.scanPeriodMs = 2;
  ASSERT_EQ(rig_->StartStream(0), 0);
  ASSERT_TRUE(rig_->model.WaitForScans(5, 5000));
  rig_->AddFault(frame::FaultKind::kNoAnswer, hx::REC_GET_DIG_IN);
  std::uint8_t value = 0xEE;
  int result = 0;
  const std::uint64_t took = ElapsedMs([&] { result = rig_->device->GetDigIn(0, &value); });
  EXPECT_EQ(result, -6);
  EXPECT_GE(took, kWaitMs);
  EXPECT_EQ(value, 0xEE);
  EXPECT_EQ(rig_->device->State(), hx::DeviceState::kReady);
}

// A command right after a quick one gets its own whole wait.
TEST_P(DeadlineTest, CommandAfterAQuickOneGetsItsWholeWait) {
  EXPECT_EQ(rig_->device->SetDigOut(1, 1), 0);
  rig_->AddFault(frame::FaultKind::kErrorCode, hx::REC_GET_DIG_IN, 1);
  std::uint8_t value = 0;
  int result = 0;
  const std::uint64_t took = ElapsedMs([&] { result = rig_->device->GetDigIn(0, &value); });
  EXPECT_EQ(result, -1);
  EXPECT_GE(took, kWaitMs);
}

// The two commands without a time-out of the protocol end at their bound.
TEST_P(DeadlineTest, MemoryCardCommandsWithoutAnAnswerEndAtTheirBound) {
  Watchdog watchdog;
  const std::uint8_t six[6] = {1, 2, 3, 4, 5, 6};
  const struct {
    const char* name;
    std::uint8_t code;
    std::function<int(hx::Device&)> call;
  } cases[] = {
      {"DeleteDirectory", hx::REC_DELETE_DIR,
       [](hx::Device& d) { return d.DeleteDirectory("DATA"); }},
      {"SaveSpectraToSDCard", hx::REC_SAVE_SPECTRA_SD,
       [&six](hx::Device& d) { return d.SaveSpectraToSDCard(1, 2, six, 3); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig_->AddFault(frame::FaultKind::kNoAnswer, c.code);
    int result = 0;
    const std::uint64_t took = ElapsedMs([&] { result = c.call(*rig_->device); });
    EXPECT_EQ(result, -6);
    EXPECT_GE(took, kWaitMs);
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, DeadlineTest,
                         ::testing::Values(Transport::kPty, Transport::kUsb), TransportName);

// The device vanishes: the pty closes, or the device leaves the USB bus.
class VanishTest : public DeadlineTest {
 protected:
  frame::FaultKind Vanish() const {
    return GetParam() == Transport::kPty ? frame::FaultKind::kPtyClose : frame::FaultKind::kUnplug;
  }
};

// During a command with a 12 s wait, the caller learns of it at once.
TEST_P(VanishTest, DuringALongCommandTheCallerGetsACommunicationErrorAtOnce) {
  Watchdog watchdog;
  ASSERT_EQ(platform::SetTimingOverrides(std::string(kTestTimings) + ";hx2040.REC_GET_FILE=12000"),
            true);
  rig_->AddFault(Vanish(), hx::REC_GET_FILE);
  std::uint8_t buffer[3] = {};
  EXPECT_EQ(rig_->device->GetFile("A.TXT", buffer, 3), -16);  // a time-out would be -6
  // The device is disconnected by the caller on its way out, or (when the
  // send itself already failed on the vanishing device) by the device
  // thread once the port reports the loss.
  EXPECT_TRUE(WaitForState(*rig_->device, hx::DeviceState::kNotConnected));
  std::uint8_t value = 0;
  EXPECT_EQ(rig_->device->GetDigIn(0, &value), -3);
}

// During a stream of scans no caller waits: the device thread disconnects.
TEST_P(VanishTest, DuringAStreamTheDeviceDisconnects) {
  Watchdog watchdog;
  rig_->model.scanPeriodMs = 2;
  ASSERT_EQ(rig_->StartStream(0), 0);
  ASSERT_TRUE(rig_->model.WaitForScans(3, 5000));
  rig_->AddFault(Vanish(), model::kScanKey);
  EXPECT_TRUE(WaitForState(*rig_->device, hx::DeviceState::kNotConnected));
  std::uint8_t value = 0;
  EXPECT_EQ(rig_->device->GetDigIn(0, &value), -3);
}

// A caller waiting in a command while the stream's link goes: the caller
// ends with -16, the device disconnects.
TEST_P(VanishTest, DuringACommandUnderAStreamTheCallerEndsAndTheDeviceDisconnects) {
  Watchdog watchdog;
  ASSERT_EQ(
      platform::SetTimingOverrides(std::string(kTestTimings) + ";hx2040.REC_GET_DIG_IN=12000"),
      true);
  rig_->model.scanPeriodMs = 2;
  ASSERT_EQ(rig_->StartStream(0), 0);
  ASSERT_TRUE(rig_->model.WaitForScans(3, 5000));
  rig_->AddFault(Vanish(), hx::REC_GET_DIG_IN);
  std::uint8_t value = 0;
  EXPECT_EQ(rig_->device->GetDigIn(0, &value), -16);
  EXPECT_TRUE(WaitForState(*rig_->device, hx::DeviceState::kNotConnected));
}

INSTANTIATE_TEST_SUITE_P(Transports, VanishTest,
                         ::testing::Values(Transport::kPty, Transport::kUsb), TransportName);

}  // namespace
}  // namespace hx2040_test
