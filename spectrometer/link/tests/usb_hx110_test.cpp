// The HX110 form's USB port with a stand-in receive thread: payloads go out
// unchanged, a held OUT resets the pipe and the rest still goes, the
// receive event comes with each send.
#include "spectrometer/link/tests/usb_transport_fixture.hpp"

#include <atomic>
#include <mutex>

#include "platform/error.hpp"
#include "platform/thread.hpp"
#include "spectrometer/link/usb_hx110_interface.hpp"

namespace {

using namespace spectrometer::link;
using namespace usb_transport_test;
namespace win32 = platform::win32;
using usb::testbed::SpectrometerLayout;

// Stands in for the HX110 library's receive thread: one read is one message.
class StandInReceiver final : public Hx110UsbReceiver {
 public:
  explicit StandInReceiver(const Hx110UsbReceiverSetup& setup)
      : setup_(setup), queues_(kUsbReceiverPrefix) {}
  // Sets stop_ and joins, so the thread has left its wait, cancelled its transfer and ended before
  // queues_ and the other members it uses are destroyed.
  ~StandInReceiver() override {
    Terminate();
    Join();
  }
  bool Start() override {
    // The thread submits one IN read of the full message capacity and then only waits for stop_.
    // The completion callback does the reading: it makes one message of each read and submits the
    // read again.
    return thread_.Start({}, [this] {
      auto transfer = setup_.device->NewTransfer(
          setup_.inEndpoint, Hx110Form::kUsbMessageCapacity,
          [this](usb::AsyncTransfer& t, usb::TransferResult r) {
            // A read of zero bytes gives no message, but it is still resubmitted below.
            if (r.count > 0) {
              auto message = std::make_unique<RecMessageBuf>(Hx110Form::kUsbMessageCapacity);
              message->Append(t.Buffer().first(r.count));
              queues_.SetReceivedMessage(std::move(message));
            }
            // The stop and the resubmission take turns, so that a transfer
            // resubmitted after the cancel cannot stay pending for good.
            std::lock_guard lock(resubmit_);
            if (!stopping_) t.Submit(t.Buffer().size());
          });
      // Both values are stored before ready is set, so the port waiting on ready sees them. A
      // failed NewTransfer or a failed first Submit reports kDeviceNotConnected.
      alive_ = transfer && transfer->Submit(transfer->Buffer().size()) == win32::kSuccess;
      lastReadError_ = alive_ ? win32::kIoPending : win32::kDeviceNotConnected;
      setup_.ready->Set();
      stop_.Wait(platform::kInfinite);
      if (transfer) {
        {
          std::lock_guard lock(resubmit_);
          // stopping_ is set under resubmit_ before Cancel, so a callback that runs after this
          // point does not submit again. AwaitIdle then waits for the transfer to finish before
          // the transfer is destroyed at the end of the thread.
          stopping_ = true;
        }
        transfer->Cancel();
        transfer->AwaitIdle();
      }
    });
  }
  void Terminate() noexcept override { stop_.Set(); }
  void Join() noexcept override { thread_.Join(); }
  ReceiveQueues<Hx110Form>& Queues() noexcept override { return queues_; }
  bool Alive() const noexcept override { return alive_.load(); }
  std::uint32_t LastReadError() const noexcept override { return lastReadError_.load(); }

 private:
  Hx110UsbReceiverSetup setup_;
  ReceiveQueues<Hx110Form> queues_;
  platform::Event stop_{platform::EventReset::kManual};
  std::mutex resubmit_;
  bool stopping_ = false;  // guarded by resubmit_
  std::atomic<bool> alive_{false};
  std::atomic<std::uint32_t> lastReadError_{0};
  platform::Thread thread_;
};

// This is the factory the tests install with SetHx110UsbReceiverFactory, so an opened port gets a
// StandInReceiver.
std::unique_ptr<Hx110UsbReceiver> MakeStandIn(const Hx110UsbReceiverSetup& setup) {
  return std::make_unique<StandInReceiver>(setup);
}

class UsbHx110Test : public UsbTransportTest {
 protected:
  void SetUp() override {
    UsbTransportTest::SetUp();
    // The factory is installed before the port is created and opened, and the plugged device must
    // be the one port that is enumerated.
    SetHx110UsbReceiverFactory(&MakeStandIn);
    ASSERT_TRUE(device_.Plug());
    ASSERT_EQ(network_.Enumerate(0), 1);
    port_ = network_.CreateInterface(0);
    ASSERT_TRUE(port_);
  }
  void TearDown() override {
    // The port is destroyed first, while the factory it was made with is still installed.
    port_.reset();
    SetHx110UsbReceiverFactory(nullptr);
    UsbTransportTest::TearDown();
  }
  bool Send(std::span<const std::uint8_t> data) {
    SendMessageBuf message;
    // The first two bytes become Build's first two arguments and the rest becomes the payload, so
    // data needs at least two bytes. Each send hands the fixture's receive_ event to the port.
    EXPECT_TRUE(message.Build(data[0], data[1], data.subspan(2)));
    return port_->SendMsg(&receive_, &message);
  }
  SimDevice device_{SpectrometerLayout(usb::kHx110Id), 8, {1}};
  UsbNetwork<Hx110Form> network_;
  std::unique_ptr<PhysInterface<Hx110Form>> port_;
};

TEST_F(UsbHx110Test, ThePayloadGoesOutUnchangedAndTheAnswerSetsTheEventOfTheSend) {
  ASSERT_EQ(port_->OpenPort(), win32::kSuccess);
  const std::uint8_t payload[] = {0x0F, 0x00, 0x10, 0x20, 0x30};
  EXPECT_TRUE(Send(payload));
  EXPECT_EQ(device_.Received(kOut),
            std::vector<std::uint8_t>(std::begin(payload), std::end(payload)));
  ASSERT_TRUE(WaitUntil([&] { return platform_usb_sim_pending(device_.Id(), kIn) == 1; }));
  const std::vector<std::uint8_t> answer = {0x0F, 0x00, 0x01};
  ASSERT_EQ(device_.QueueIn(kIn, answer), win32::kSuccess);
  ASSERT_TRUE(receive_.Wait(kBoundMs));
  EXPECT_TRUE(port_->HasReceivedMsg());
  auto message = port_->GetReceivedMsg();
  ASSERT_TRUE(message);
  EXPECT_EQ(MessageBytes(*message), answer);
  EXPECT_TRUE(port_->IsLinkAlive());
  EXPECT_EQ(port_->GetPortNumber(), 0);
}

TEST_F(UsbHx110Test, AHeldOutResetsThePipeAndTheRestStillArrives) {
  ASSERT_EQ(port_->OpenPort(), win32::kSuccess);
  // The device holds OUT transfers, and Send runs on its own thread so that the test can release
  // the held attempt.
  device_.HoldOut(true);
  const std::uint8_t payload[] = {0x01, 0x00, 0xAA, 0xBB, 0xCC, 0xDD};
  bool sent = false;
  std::thread sender([&] { sent = Send(payload); });
  ASSERT_TRUE(WaitUntil([&] { return device_.OutTransfers(kOut) >= 1; }));
  device_.HoldOut(false);  // the held attempt ends with the pipe reset; the next one goes
  sender.join();
  EXPECT_TRUE(sent);
  // There must be at least two transfers: the held one and the one after the pipe reset.
  EXPECT_GE(device_.OutTransfers(kOut), 2u);
  EXPECT_EQ(device_.Received(kOut),
            std::vector<std::uint8_t>(std::begin(payload), std::end(payload)));
}

// A send is refused before any open. With no factory the open gives kNotSupported, a second open
// gives kAlreadyExists, and a second close is allowed.
TEST_F(UsbHx110Test, AClosedPortOrAMissingReceiverRefusesTheSendAndTheOpen) {
  const std::uint8_t payload[] = {0x01, 0x00};
  EXPECT_FALSE(Send(payload));  // closed: no thread to take the event
  SetHx110UsbReceiverFactory(nullptr);
  EXPECT_EQ(port_->OpenPort(), win32::kNotSupported);
  SetHx110UsbReceiverFactory(&MakeStandIn);
  ASSERT_EQ(port_->OpenPort(), win32::kSuccess);
  EXPECT_EQ(port_->OpenPort(), win32::kAlreadyExists);
  port_->ClosePort();
  port_->ClosePort();
  EXPECT_FALSE(port_->IsLinkAlive());
  EXPECT_FALSE(port_->GetReceivedMsg());
}

}  // namespace
