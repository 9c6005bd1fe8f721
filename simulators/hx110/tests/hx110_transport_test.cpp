// The HX110 model over a pty and on the simulated USB bus, spoken to by
// the tests' own client: exchanges, scripted faults, several devices.
#include <gtest/gtest.h>

#include "platform/clock.hpp"
#include "platform/usb/device_ids.hpp"
#include "simulators/hx110/hx110_model.hpp"
#include "simulators/hx110/tests/raw_client.hpp"

namespace hx110_test {
namespace {

namespace sim = simulators::hx110;
using simulators::device_frame::Fault;
using simulators::device_frame::FaultKind;

Bytes Identification(const sim::DeviceDescription& d, std::uint8_t code = 0x8F) {
  const sim::Record r = sim::EncodeRecord(d);
  Bytes out{code};
  out.insert(out.end(), r.begin(), r.end());
  return out;
}

Bytes Cmd(std::uint8_t code, std::initializer_list<std::pair<std::uint32_t, int>> fields = {}) {
  Bytes out{code};
  for (auto [value, width] : fields) PutLe(out, value, width);
  return out;
}

class Hx110PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::SetTimingOverrides("hx110sim.loneByteSilence=60"));
    path_ = model_.ServePty();
    ASSERT_FALSE(path_.empty());
    client_ = std::make_unique<PtyClient>(path_);
    ASSERT_TRUE(client_->Open());
  }
  void TearDown() override { platform::SetTimingOverrides(""); }

  sim::Hx110Model model_;
  std::string path_;
  std::unique_ptr<PtyClient> client_;
};

TEST_F(Hx110PtyTest, IdentifiesAndKeepsDoubledBytes) {
  ASSERT_TRUE(client_->Send(Cmd(0x0F)));
  EXPECT_EQ(client_->Receive(), Identification(sim::DefaultDescription()));
  // 0x10 bytes in the command travel doubled.
  ASSERT_TRUE(client_->Send(Cmd(0x0B, {{0x1010, 2}})));
  EXPECT_EQ(client_->Receive(), Bytes{0x8B});
  EXPECT_EQ(model_.StrobeControl(), 0x1010);
  const std::vector<sim::LoggedCommand> log = model_.Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].code, 0x0F);
  EXPECT_EQ(log[1].bytes, (Bytes{0x0B, 0x10, 0x10}));
}

TEST_F(Hx110PtyTest, ScriptedFaultsChangeTheAnswer) {
  struct Case {
    Fault fault;
    Bytes command;
    std::vector<Bytes> frames;  // what arrives, frame by frame
  };
  const Bytes ident = Identification(sim::DefaultDescription());
  Bytes scanHead{0x83, 0x01, 0x01, 0x00, 0x00, 0x00};
  const Case cases[] = {
      {{FaultKind::kErrorCode, 0x08, 2}, Cmd(0x08, {{0, 1}, {0, 2}, {9, 2}}), {{0x00, 0x02}}},
      {{FaultKind::kWrongId, 0x08}, Cmd(0x08, {{0, 1}, {0, 2}, {9, 2}}), {{0x85}}},
      {{FaultKind::kWrongId, 0x06, 0x91}, Cmd(0x06), {{0x91, 0x00}}},
      {{FaultKind::kShort, 0x0F, 3}, Cmd(0x0F), {Bytes(ident.begin(), ident.begin() + 3)}},
      {{FaultKind::kSplit, 0x0F, 150},
       Cmd(0x0F),
       {Bytes(ident.begin(), ident.begin() + 150), Bytes(ident.begin() + 150, ident.begin() + 300),
        Bytes(ident.begin() + 300, ident.end())}},
      {{FaultKind::kDelay, 0x06, -1, 20}, Cmd(0x06), {{0x86, 0x00}}},
  };
  for (const Case& c : cases) {
    model_.Faults().Add(c.fault);
    ASSERT_TRUE(client_->Send(c.command));
    for (const Bytes& frame : c.frames) EXPECT_EQ(client_->Receive(), frame) << int(c.command[0]);
  }

  // A wrong channel byte in a data answer (8 pixels of 2048 selected).
  ASSERT_TRUE(client_->Send(Cmd(0x08, {{0, 1}, {0, 2}, {9, 2}})));
  ASSERT_EQ(client_->Receive(), Bytes{0x88});
  model_.Faults().Add({FaultKind::kWrongSequence, 0x03});
  ASSERT_TRUE(client_->Send(Cmd(0x03, {{5, 2}, {1, 2}})));
  const std::optional<Bytes> scan = client_->Receive();
  ASSERT_TRUE(scan && scan->size() == 6u + 2 * 24);
  EXPECT_EQ(Bytes(scan->begin(), scan->begin() + 6), scanHead);

  // No answer: the next command's answer is the next frame.
  model_.Faults().Add({FaultKind::kNoAnswer, 0x06});
  ASSERT_TRUE(client_->Send(Cmd(0x06)));
  ASSERT_TRUE(client_->Send(Cmd(0x07, {{1, 1}, {1, 1}})));
  EXPECT_EQ(client_->Receive(), Bytes{0x87});
  EXPECT_EQ(model_.Faults().Pending(), 0u);
}

// A silence loses what comes meanwhile both ways: a command is neither
// logged nor answered, an answer held back past its start is not sent; the
// device answers again once it is over.  Split pieces come at their pace.
TEST_F(Hx110PtyTest, SilenceLosesBothWaysAndPiecesKeepTheirPace) {
  model_.SetInputs(0x21);
  model_.Faults().Add({FaultKind::kDelay, 0x06, -1, 150});
  ASSERT_TRUE(client_->Send(Cmd(0x06)));
  ASSERT_TRUE(model_.WaitForCommands(1, 2000));
  model_.Silence(300);
  EXPECT_TRUE(model_.Silent());
  ASSERT_TRUE(client_->Send(Cmd(0x07, {{1, 1}, {1, 1}})));
  EXPECT_EQ(client_->Receive(500), std::nullopt);
  EXPECT_EQ(model_.Log().size(), 1u);
  EXPECT_EQ(model_.LostOnLine(), 2u);  // the late answer and the command
  while (model_.Silent()) platform::SleepMs(10);
  model_.Faults().Add({FaultKind::kSplit, 0x06, 1, 200});
  const std::uint64_t sent = platform::MonotonicMs();
  ASSERT_TRUE(client_->Send(Cmd(0x06)));
  EXPECT_EQ(client_->Receive(), Bytes{0x86});
  EXPECT_EQ(client_->Receive(), Bytes{0x21});
  EXPECT_GE(platform::MonotonicMs() - sent, 200u);
}

TEST_F(Hx110PtyTest, LoneLineFeedComesAloneBeforeTheAnswer) {
  model_.Faults().Add({FaultKind::kLoneByte, 0x06});
  model_.SetInputs(0x21);
  ASSERT_TRUE(client_->Send(Cmd(0x06)));
  EXPECT_EQ(client_->RawByte(), std::optional<std::uint8_t>(0x0A));
  EXPECT_EQ(client_->RawByte(), std::optional<std::uint8_t>(kDle));  // the frame follows
  EXPECT_EQ(client_->RawByte(), std::optional<std::uint8_t>(kStx));
}

TEST_F(Hx110PtyTest, ExternalTriggerHoldsTheScan) {
  ASSERT_TRUE(client_->Send(Cmd(0x09, {{1, 1}})));
  ASSERT_EQ(client_->Receive(), Bytes{0x89});
  ASSERT_TRUE(client_->Send(Cmd(0x03, {{5, 2}, {1, 2}})));
  ASSERT_TRUE(client_->Send(Cmd(0x06)));
  ASSERT_TRUE(model_.WaitForCommands(3, kBoundMs));
  EXPECT_EQ(client_->Receive(100), std::nullopt);  // held until the trigger
  model_.FireTrigger();
  const std::optional<Bytes> scan = client_->Receive();
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->size(), 6u + 2 * 2048);
  EXPECT_EQ(client_->Receive(), (Bytes{0x86, 0x00}));
}

// A scan's answer comes once its integration is over: t ms, n x t when the
// device sums n scans, at the pace SYSTEM_TIMING sets (0: at once).  The
// next command's answer waits behind it.
TEST_F(Hx110PtyTest, TheIntegrationHoldsTheScan) {
  struct Case {
    const char* name;
    const char* timings;
    std::uint16_t ms;
    std::uint16_t count;
    bool held;  // no answer within the first 100 ms
  };
  const Case cases[] = {
      {"one scan of 400 ms", "hx110sim.integrationPace=1000", 400, 1, true},
      {"ten summed scans of 40 ms", "hx110sim.integrationPace=1000", 40, 10, true},
      {"400 ms at pace 0", "hx110sim.integrationPace=0", 400, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::SetTimingOverrides(c.timings));
    ASSERT_TRUE(client_->Send(Cmd(0x10, {{1, 1}})));  // the level that lets the device sum
    ASSERT_EQ(client_->Receive(), Bytes{0x90});
    ASSERT_TRUE(client_->Send(Cmd(0x03, {{c.ms, 2}, {c.count, 2}})));
    ASSERT_TRUE(client_->Send(Cmd(0x06)));
    if (c.held) EXPECT_EQ(client_->Receive(100), std::nullopt);
    const std::optional<Bytes> scan = client_->Receive();
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->size(), 6u + (c.count > 1 ? 4u * 1024 : 2u * 2048));
    EXPECT_EQ(client_->Receive(), (Bytes{0x86, 0x00}));
  }
}

// The log keeps the last commands; the wait counts every one since
// ClearLog.
TEST_F(Hx110PtyTest, TheLogKeepsTheLastCommands) {
  constexpr std::size_t kCapacity = simulators::device_frame::kLogCapacity;
  constexpr std::size_t kSent = kCapacity + 8;
  constexpr std::size_t kBatch = 64;
  for (std::size_t at = 0; at < kSent; at += kBatch) {
    const std::size_t n = std::min(kBatch, kSent - at);
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_TRUE(client_->Send(Cmd(0x0B, {{static_cast<std::uint32_t>(at + i), 2}})));
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(client_->Receive(), Bytes{0x8B});
  }
  EXPECT_TRUE(model_.WaitForCommands(kSent, kBoundMs));
  const std::vector<sim::LoggedCommand> log = model_.Log();
  ASSERT_EQ(log.size(), kCapacity);
  EXPECT_EQ(log.front().bytes, Cmd(0x0B, {{8, 2}}));
  EXPECT_EQ(log.back().bytes, Cmd(0x0B, {{static_cast<std::uint32_t>(kSent - 1), 2}}));
  model_.ClearLog();
  EXPECT_TRUE(model_.Log().empty());
  EXPECT_FALSE(model_.WaitForCommands(1, 0));
}

TEST_F(Hx110PtyTest, UnplugClosesThePty) {
  model_.Faults().Add({FaultKind::kPtyClose, 0x06});
  ASSERT_TRUE(client_->Send(Cmd(0x06)));
  EXPECT_TRUE(client_->HungUp());
}

TEST(Hx110Pty, SeveralDevicesAtOnce) {
  sim::ModelOptions a, b;
  a.description.serial = "SERIAL001";
  b.description.serial = "SERIAL002";
  b.olderFirmware = true;
  sim::Hx110Model first(a), second(b);
  PtyClient one(first.ServePty()), two(second.ServePty());
  ASSERT_TRUE(one.Open() && two.Open());
  ASSERT_TRUE(two.Send(Cmd(0x0F)));  // ignored by the older firmware
  ASSERT_TRUE(two.Send(Cmd(0x01)));
  ASSERT_TRUE(one.Send(Cmd(0x0F)));
  EXPECT_EQ(one.Receive(), Identification(a.description));
  EXPECT_EQ(two.Receive(), Identification(b.description, 0x81));
}

// ---- simulated USB ------------------------------------------------------

class Hx110UsbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(model_.PlugUsb(kBus, {1}));
    const auto devices = backend_.Enumerate(std::span(&platform::usb::kHx110Id, 1));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].path, model_.UsbPath());
    client_ = std::make_unique<UsbClient>(backend_, devices[0].path);
    ASSERT_TRUE(client_->Open());
  }

  static constexpr std::uint8_t kBus = 9;
  platform::usb::Backend& backend_ = platform::usb::Simulated();
  sim::Hx110Model model_;
  std::unique_ptr<UsbClient> client_;
};

TEST_F(Hx110UsbTest, AnswersComeInTransfersOfAtMost4102Bytes) {
  ASSERT_TRUE(client_->Send(Cmd(0x0F)));
  EXPECT_EQ(client_->Receive(), Identification(sim::DefaultDescription()));

  // A full ILX scan (2048 values): 4102 bytes in one transfer.
  ASSERT_TRUE(client_->Send(Cmd(0x03, {{5, 2}, {1, 2}})));
  std::optional<Bytes> scan = client_->Receive();
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->size(), 4102u);

  // 29 values: 64 bytes fill a packet; the zero-length packet ends the
  // transfer and leaves nothing behind for the next one.
  ASSERT_TRUE(client_->Send(Cmd(0x08, {{0, 1}, {0, 2}, {14, 2}})));
  ASSERT_EQ(client_->Receive(), Bytes{0x88});
  ASSERT_TRUE(client_->Send(Cmd(0x03, {{5, 2}, {1, 2}})));
  scan = client_->Receive();
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->size(), 64u);
  ASSERT_TRUE(client_->Send(Cmd(0x06)));
  EXPECT_EQ(client_->Receive(), (Bytes{0x86, 0x00}));

  // A record whose selection runs past the pixels sizes an answer beyond
  // one transfer: 6 + 2 x 3001 bytes come as 4102 + 1906.
  sim::DeviceDescription wide = sim::DefaultDescription();
  wide.detector = sim::kHamamatsu;
  wide.channel[0].stop = 3000;
  const sim::Record record = sim::EncodeRecord(wide);
  Bytes write(17, 0);
  write[0] = 0x02;
  write.insert(write.end(), record.begin(), record.end());
  ASSERT_TRUE(client_->Send(write));
  ASSERT_EQ(client_->Receive(), Bytes{0x82});
  EXPECT_EQ(model_.StoredRecord(), record);
  ASSERT_TRUE(client_->Send(Cmd(0x03, {{5, 2}, {1, 2}})));
  scan = client_->Receive();
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->size(), 4102u);
  scan = client_->Receive();
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->size(), 1906u);
}

TEST_F(Hx110UsbTest, SplitLoneByteAndUnplug) {
  const Bytes ident = Identification(sim::DefaultDescription(), 0x81);
  model_.Faults().Add({FaultKind::kSplit, 0x01, 200});
  ASSERT_TRUE(client_->Send(Cmd(0x01)));
  EXPECT_EQ(client_->Receive(), Bytes(ident.begin(), ident.begin() + 200));
  EXPECT_EQ(client_->Receive(), Bytes(ident.begin() + 200, ident.end()));

  ASSERT_TRUE(platform::SetTimingOverrides("hx110sim.loneByteSilence=1"));
  model_.Faults().Add({FaultKind::kLoneByte, 0x06});
  ASSERT_TRUE(client_->Send(Cmd(0x06)));
  EXPECT_EQ(client_->Receive(), Bytes{0x0A});
  EXPECT_EQ(client_->Receive(), (Bytes{0x86, 0x00}));
  platform::SetTimingOverrides("");

  // The device may leave before the host sees its OUT transfer complete.
  model_.Faults().Add({FaultKind::kUnplug, 0x06});
  model_.ClearLog();
  client_->Send(Cmd(0x06));
  ASSERT_TRUE(model_.WaitForCommands(1, kBoundMs));
  std::uint32_t status = 0;
  EXPECT_EQ(client_->Receive(&status), std::nullopt);
  EXPECT_EQ(status, 1167u);
  EXPECT_TRUE(backend_.Enumerate(std::span(&platform::usb::kHx110Id, 1)).empty());
}

// Plugged again, the device is back at its place and answers a new client.
TEST_F(Hx110UsbTest, ReplugReturnsToTheSamePlace) {
  const std::string path = model_.UsbPath();
  client_.reset();
  model_.UnplugUsb();
  EXPECT_FALSE(model_.UsbPlugged());
  EXPECT_TRUE(backend_.Enumerate(std::span(&platform::usb::kHx110Id, 1)).empty());
  ASSERT_TRUE(model_.ReplugUsb());
  EXPECT_TRUE(model_.UsbPlugged());
  const auto devices = backend_.Enumerate(std::span(&platform::usb::kHx110Id, 1));
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].path, path);
  UsbClient again(backend_, devices[0].path);
  ASSERT_TRUE(again.Open());
  ASSERT_TRUE(again.Send(Cmd(0x06)));
  EXPECT_EQ(again.Receive(), (Bytes{0x86, 0x00}));

  sim::Hx110Model never;
  EXPECT_FALSE(never.ReplugUsb());
}

}  // namespace
}  // namespace hx110_test
