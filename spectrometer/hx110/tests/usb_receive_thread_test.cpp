// The HX110 USB receive thread on the simulated bus: error counting (three
// byteless failures tolerated, the fourth ends the link), one read is one
// message, the read request in whole packets, an overlong read cut to the
// message capacity, stop while a read is pending.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/error.hpp"
#include "platform/sync.hpp"
#include "platform/timing.hpp"
#include "platform/usb/backend.hpp"
#include "platform/usb/device_ids.hpp"
#include "platform/usb/testbed/sim_device.hpp"
#include "spectrometer/hx110/usb_receive_thread.hpp"

namespace spectrometer::hx110 {
namespace {

namespace usb = platform::usb;
namespace win32 = platform::win32;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kIn = 0x81;
constexpr std::uint8_t kBus = 7;
constexpr std::uint32_t kBoundMs = 5000;  // never reached when the code works

template <class Condition>
bool WaitUntil(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

Bytes BytesOf(const link::RecMessageBuf& m) {
  const auto bytes = m.Bytes();
  return {bytes.begin(), bytes.end()};
}

class UsbReceiveThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    usb::SelectBackend(usb::BackendKind::kSim);
    ASSERT_TRUE(platform::SetTimingOverrides("hx110.usbReceivePause=1"));
  }
  void TearDown() override {
    thread_.reset();
    handle_.reset();
    device_.reset();
    platform::SetTimingOverrides("");
  }

  // A device with packets of `packetSize` and a started thread on it; the
  // first read is pending when this returns.
  void Start(std::uint16_t packetSize = 64, std::uint8_t rootPort = 1) {
    device_ = std::make_unique<usb::testbed::SimDevice>(
        usb::testbed::SpectrometerLayout(usb::kHx110Id, packetSize), kBus,
        std::vector<std::uint8_t>{rootPort});
    ASSERT_TRUE(device_->Plug());
    std::unique_ptr<usb::DeviceHandle> opened;
    ASSERT_EQ(usb::Simulated().Open(device_->Path(), opened), win32::kSuccess);
    handle_ = std::shared_ptr<usb::DeviceHandle>(std::move(opened));
    ASSERT_EQ(handle_->ClaimInterface(0), win32::kSuccess);
    thread_ =
        std::make_unique<UsbReceiveThread>(link::Hx110UsbReceiverSetup{handle_, kIn, &ready_});
    ASSERT_TRUE(thread_->Start());
    ASSERT_TRUE(ready_.Wait(kBoundMs));
    EXPECT_EQ(thread_->LastReadError(), win32::kIoPending);
    ASSERT_TRUE(WaitUntil([&] { return device_->PendingOn(kIn) > 0; }));
  }
  // Ends the next pending read without bytes, with `status` (once the
  // thread has submitted it).
  void FailPendingRead(std::uint32_t status) {
    ASSERT_TRUE(
        WaitUntil([&] { return device_->CompletePending(kIn, status, 0) == win32::kSuccess; }));
  }
  std::unique_ptr<link::RecMessageBuf> NextMessage() {
    if (!WaitUntil([&] { return thread_->Queues().HasReceivedMessage(); })) return nullptr;
    return thread_->Queues().GetReceivedFrame();
  }

  std::unique_ptr<usb::testbed::SimDevice> device_;
  std::shared_ptr<usb::DeviceHandle> handle_;
  platform::Event ready_{platform::EventReset::kAuto};
  std::unique_ptr<UsbReceiveThread> thread_;
};

TEST(UsbReadRequest, WholePacketsCoveringTheCapacity) {
  struct Case {
    std::uint16_t packet;
    std::size_t request;
  };
  for (const Case c :
       {Case{64, 4160}, Case{512, 4608}, Case{0, 4102}, Case{4102, 4102}, Case{1024, 5120}}) {
    EXPECT_EQ(UsbReadRequest(c.packet), c.request) << c.packet;
    EXPECT_GE(c.request, kUsbMessageCapacity);
  }
}

TEST_F(UsbReceiveThreadTest, ThreeByteslessErrorsKeepTheLinkAliveTheFourthEndsIt) {
  Start();
  EXPECT_EQ(thread_->ReadRequest(), UsbReadRequest(64));
  for (int i = 0; i < 3; ++i) FailPendingRead(win32::kPipeNotConnected);
  ASSERT_TRUE(WaitUntil([&] { return device_->PendingOn(kIn) > 0; }));
  EXPECT_TRUE(thread_->Alive());
  // Data clears the count: three more errors are tolerated again.
  const Bytes data = Pattern(10);
  ASSERT_EQ(device_->QueueIn(kIn, data), win32::kSuccess);
  auto message = NextMessage();
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(BytesOf(*message), data);
  for (int i = 0; i < 3; ++i) FailPendingRead(win32::kPipeNotConnected);
  // The thread reads again after the third: still alive.
  ASSERT_TRUE(WaitUntil([&] { return device_->PendingOn(kIn) > 0; }));
  EXPECT_TRUE(thread_->Alive());
  FailPendingRead(win32::kPipeNotConnected);
  EXPECT_TRUE(WaitUntil([&] { return !thread_->Alive(); }));
  // The failed thread still ends on stop.
  thread_->Terminate();
  thread_->Join();
}

TEST_F(UsbReceiveThreadTest, EachReadIsOneMessageAndAnOverlongReadKeepsTheCapacity) {
  Start(512);
  // Two answers in two reads stay two messages; a long one in one read of
  // whole packets is one message.
  const Bytes first = Pattern(5);
  const Bytes second = Pattern(700);
  ASSERT_EQ(device_->QueueIn(kIn, first), win32::kSuccess);
  auto m1 = NextMessage();
  ASSERT_NE(m1, nullptr);
  EXPECT_EQ(BytesOf(*m1), first);
  ASSERT_EQ(device_->QueueIn(kIn, second), win32::kSuccess);
  auto m2 = NextMessage();
  ASSERT_NE(m2, nullptr);
  EXPECT_EQ(BytesOf(*m2), second);
  // A read that brings more than the capacity (9 packets of 512 = 4608
  // bytes) keeps the first 4102 bytes.
  ASSERT_TRUE(WaitUntil([&] { return device_->PendingOn(kIn) > 0; }));
  const Bytes big = Pattern(UsbReadRequest(512));
  ASSERT_EQ(device_->QueueIn(kIn, big), win32::kSuccess);
  auto m3 = NextMessage();
  ASSERT_NE(m3, nullptr);
  EXPECT_EQ(BytesOf(*m3), Bytes(big.begin(), big.begin() + kUsbMessageCapacity));
  EXPECT_TRUE(thread_->Alive());
}

TEST_F(UsbReceiveThreadTest, ARemovedDeviceFailsTheLinkAtOnce) {
  Start();
  device_->Unplug();
  EXPECT_TRUE(WaitUntil([&] { return !thread_->Alive(); }));
}

TEST_F(UsbReceiveThreadTest, StopEndsAPendingRead) {
  Start();
  ASSERT_GT(device_->PendingOn(kIn), 0u);
  thread_->Terminate();
  thread_->Join();
  EXPECT_EQ(device_->PendingOn(kIn), 0u);
  EXPECT_FALSE(thread_->Queues().HasReceivedMessage());
}

}  // namespace
}  // namespace spectrometer::hx110
