// Connecting and bringing up a device, unusable configurations, the
// dispatch of unsolicited data, acknowledgements and the deferred-action
// worker.
#include <thread>

#include "device_fixture.hpp"
#include "recording_sink.hpp"

namespace hx2040_test {
namespace {

class StartupTest : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override { SetTimings("hx2040.REC_GET_IDENT=100"); }
  void TearDown() override { platform::SetTimingOverrides(""); }
};

TEST_P(StartupTest, SilentDeviceIsAskedFourTimesWithThePortReopened) {
  ModelDevice rig(GetParam());
  rig.AddFault(frame::FaultKind::kNoAnswer, hx::REC_GET_IDENT, -1, 0, 0);
  EXPECT_EQ(rig.device->Connect(rig.port.get()), -6);
  EXPECT_EQ(rig.device->State(), hx::DeviceState::kNotConnected);
  EXPECT_EQ(rig.CountCommands(hx::REC_GET_IDENT), 4u);
  EXPECT_EQ(rig.port->opens.load(), 4);  // the first open and one before each further attempt
  char serial[10];
  EXPECT_FALSE(rig.device->GetSerial(serial));
}

TEST_P(StartupTest, PortBusyThriceThenOpens) {
  ModelDevice rig(GetParam());
  rig.port->FailOpens({121, 121, 121});
  EXPECT_EQ(rig.device->Connect(rig.port.get()), 0);
  // Three busy opens, then the one that holds; an identification that a
  // loaded machine let time out closes and opens the port once more.
  EXPECT_EQ(rig.port->opens.load(), 4 + rig.port->closes.load());
  EXPECT_EQ(rig.device->State(), hx::DeviceState::kConnected);
  char serial[10];
  EXPECT_TRUE(rig.device->GetSerial(serial));  // accepted in state 4
  std::uint8_t value = 0;
  EXPECT_EQ(rig.device->GetDigIn(0, &value), -3);  // needs state 5
  EXPECT_EQ(rig.device->BringUp(), 0);
  EXPECT_EQ(rig.device->State(), hx::DeviceState::kReady);
}

TEST_P(StartupTest, OtherOpenErrorsEndConnectAtOnce) {
  ModelDevice rig(GetParam());
  rig.port->FailOpens({5});
  EXPECT_EQ(rig.device->Connect(rig.port.get()), 5);
  EXPECT_EQ(rig.port->opens.load(), 1);
  EXPECT_EQ(rig.device->State(), hx::DeviceState::kCreated);
}

// A pixel count of 0 or above 4096 leaves the device configured but
// unusable: activated, yet every ready-state operation is refused.
TEST_P(StartupTest, UnusablePixelCountsGiveStateSeven) {
  const struct {
    std::uint16_t pixels;
    hx::DeviceState state;
  } cases[] = {{0, hx::DeviceState::kUnusableConfig},
               {4097, hx::DeviceState::kUnusableConfig},
               {4096, hx::DeviceState::kReady}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pixels);
    auto description = ModelDevice::SmallDevice();
    description.nrPixels = c.pixels;
    ModelDevice rig(GetParam(), description);
    ASSERT_EQ(rig.BringUp(), 0);
    EXPECT_EQ(rig.device->State(), c.state);
    const bool usable = c.state == hx::DeviceState::kReady;
    EXPECT_EQ(rig.device->HasUsableConfig(), usable);
    std::uint8_t value = 0;
    std::uint16_t pixels = 0;
    EXPECT_EQ(rig.device->GetDigIn(0, &value), usable ? 0 : -3);
    EXPECT_EQ(rig.device->GetNumPixels(&pixels), usable ? 0 : -3);
    char serial[10];
    EXPECT_EQ(rig.device->GetSerial(serial), usable);
    // The port of a state-7 device stays open through a disconnect.
    rig.device->Disconnect();
    EXPECT_EQ(rig.device->State(),
              usable ? hx::DeviceState::kNotConnected : hx::DeviceState::kUnusableConfig);
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, StartupTest,
                         ::testing::Values(Transport::kPty, Transport::kUsb), TransportName);

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { SetTimings(); }
  void TearDown() override { platform::SetTimingOverrides(""); }
};

// With nothing expected, scans are dropped and acknowledged, so that the
// device goes on.
TEST_F(DispatchTest, UnexpectedScansAreDroppedAndAcknowledged) {
  ModelDevice rig(Transport::kPty);
  ASSERT_EQ(rig.BringUp(), 0);
  ASSERT_EQ(rig.StartStream(3), 0);
  ASSERT_TRUE(rig.model.WaitForScans(3, 10000));
  ASSERT_TRUE(WaitFor([&] { return rig.CountCommands(hx::REC_ACK) >= 3; }));
  for (const auto& c : rig.model.Log()) {
    if (c.code == hx::REC_ACK) {
      EXPECT_EQ(c.frameType, spectrometer::link::kFrameUnsolicited);
    }
  }
}

TEST_F(DispatchTest, AcknowledgementFailingThriceCountsAsSentOnTheFourth) {
  ModelDevice rig(Transport::kUsb);
  ASSERT_EQ(rig.BringUp(), 0);
  rig.port->failAcks = 3;
  ASSERT_EQ(rig.StartStream(1), 0);
  ASSERT_TRUE(WaitFor([&] { return rig.CountCommands(hx::REC_ACK) == 1; }));
  EXPECT_EQ(rig.port->ackAttempts.load(), 4);
  EXPECT_EQ(rig.device->State(), hx::DeviceState::kReady);
}

// Expected scans go to the measurement side exactly as the device sent
// them.
TEST_F(DispatchTest, ExpectedScansReachTheSinkAsSent) {
  auto sink = std::make_unique<RecordingSink>();
  RecordingSink* recorded = sink.get();
  ModelDevice rig(Transport::kUsb);
  rig.device = std::make_unique<hx::Device>(7, std::move(sink));
  ASSERT_EQ(rig.BringUp(), 0);
  rig.device->SetExpectedUnsolicited(hx::UNSOL_MEAS);
  ASSERT_EQ(rig.StartStream(2), 0);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(recorded->mutex);
    return recorded->scans.size() >= 2;
  }));
  std::lock_guard lock(recorded->mutex);
  // Byte 1 is the device's sequence byte; from byte 2 the scan itself.
  const auto body = [](const std::vector<std::uint8_t>& m) {
    return std::vector<std::uint8_t>(m.begin() + 2, m.end());
  };
  for (std::uint32_t label = 1; label <= 2; ++label) {
    const auto expected = rig.model.ScanMessage(label, 1.0);
    ASSERT_GT(expected.size(), 2u);
    EXPECT_EQ(recorded->scans[label - 1][0], expected[0]);
    EXPECT_EQ(body(recorded->scans[label - 1]), body(expected));
  }
  EXPECT_EQ(recorded->kinds[0], hx::UNSOL_MEAS);
}

// A configuration that does not apply leaves the device ready but marks
// its table and buffers missing until one applies.
TEST_F(DispatchTest, FailedApplyMarksTheBuffersMissingUntilOneApplies) {
  auto sink = std::make_unique<RecordingSink>();
  RecordingSink* recorded = sink.get();
  ModelDevice rig(Transport::kPty);
  rig.device = std::make_unique<hx::Device>(7, std::move(sink));
  ASSERT_EQ(rig.BringUp(), 0);
  ASSERT_TRUE(rig.device->HasUsableConfig());

  hx::DeviceConfig config{};
  std::uint32_t required = 0;
  ASSERT_EQ(rig.device->GetParameter(hx::kDeviceConfigSize, &required, &config), 0);
  config.NrPixels = 0;
  EXPECT_EQ(rig.device->SetParameter(&config), -13);
  EXPECT_EQ(rig.device->State(), hx::DeviceState::kReady);
  EXPECT_FALSE(rig.device->HasUsableConfig());
  config.NrPixels = 256;
  EXPECT_EQ(rig.device->SetParameter(&config), 0);
  EXPECT_TRUE(rig.device->HasUsableConfig());

  std::vector<std::uint8_t> area(hx::kSecureAreaSize);
  recorded->buildResult = -19;
  EXPECT_EQ(rig.device->SetSecure("9073", area.data()), -19);
  EXPECT_FALSE(rig.device->HasUsableConfig());
  EXPECT_EQ(rig.device->State(), hx::DeviceState::kReady);
  recorded->buildResult = 0;
  EXPECT_EQ(rig.device->SetSecure("9073", area.data()), 0);
  EXPECT_TRUE(rig.device->HasUsableConfig());
}

// Deferred actions run in order on the worker, never on the poster; the
// device ends its worker when it ends.
TEST_F(DispatchTest, DeferredActionsRunInOrderOnTheWorker) {
  auto sink = std::make_unique<RecordingSink>();
  RecordingSink* recorded = sink.get();
  auto device = std::make_unique<hx::Device>(3, std::move(sink));
  EXPECT_TRUE(device->Worker().Post(hx::DeferredMode::kSecondScan, 1500));
  EXPECT_TRUE(device->Worker().Post(hx::DeferredMode::kRestartAfterFailure, 0xFFFF));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(recorded->mutex);
    return recorded->deferred.size() == 2;
  }));
  {
    std::lock_guard lock(recorded->mutex);
    EXPECT_EQ(recorded->deferred[0], std::make_pair(hx::DeferredMode::kSecondScan, 1500u));
    EXPECT_EQ(recorded->deferred[1],
              std::make_pair(hx::DeferredMode::kRestartAfterFailure, 0xFFFFu));
    EXPECT_EQ(recorded->onWorker, (std::vector<bool>{true, true}));
  }
  device.reset();  // joins the worker and the thread
}

}  // namespace
}  // namespace hx2040_test
