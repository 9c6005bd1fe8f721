// A port and its network through the framework's operations, with a test
// transport whose receive thread the test feeds.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/sync.hpp"
#include "spectrometer/link/tests/log_capture.hpp"
#include "spectrometer/link/tests/test_transport.hpp"

namespace spectrometer::link {
namespace {

using namespace spectrometer::link::testing;
using Bytes = std::vector<std::uint8_t>;

template <class Form>
class Framework : public ::testing::Test {
 protected:
  // The network is built with two interfaces, which Enumerate reports.
  Framework() : network(2) {
    EXPECT_EQ(network.Enumerate(0), 2);
    auto created = network.CreateInterface(0);
    // CreateInterface returns a base pointer; it is released and cast, so the fixture owns the
    // test port.
    port.reset(static_cast<TestPort<Form>*>(created.release()));
  }

  // The framed form opens with all three events; the other form opens without them and passes its
  // receive event with a first send.
  void Open() {
    if constexpr (Form::kUnsolicitedQueue) {
      ASSERT_EQ(port->OpenPort(&receive, &unsolicited, &error), 0u);
    } else {
      ASSERT_EQ(port->OpenPort(), 0u);
      SendMessageBuf message;
      ASSERT_TRUE(message.Build(0x13, 0, {}));
      ASSERT_TRUE(port->SendMsg(&receive, &message));  // hands over the receive event
    }
  }

  // The events outlive the port that sets them.
  platform::Event receive{platform::EventReset::kManual};
  platform::Event unsolicited{platform::EventReset::kManual};
  platform::Event error{platform::EventReset::kAuto};
  LogCapture log;
  TestNetwork<Form> network;
  // Declared last so it is destroyed first, before the events and the log it uses.
  std::unique_ptr<TestPort<Form>> port;
};

using Forms = ::testing::Types<Hx2040Form, Hx110Form>;
TYPED_TEST_SUITE(Framework, Forms);

TYPED_TEST(Framework, CreateInterfaceOnlyBelowTheCountOfTheLastEnumeration) {
  EXPECT_EQ(this->port->GetPortName(), "test0");
  EXPECT_NE(this->network.CreateInterface(1), nullptr);
  // Index 2 equals the enumerated count, so no interface is made.
  EXPECT_EQ(this->network.CreateInterface(2), nullptr);
  // A base Network enumerates nothing and so creates no interface.
  Network<TypeParam> base;
  EXPECT_EQ(base.Enumerate(-1), 0);
  EXPECT_EQ(base.CreateInterface(0), nullptr);
  EXPECT_FALSE(base.RegisterNotification(0));
}

TYPED_TEST(Framework, ClosingANeverOpenedPortIsHarmlessAndRepeatable) {
  this->port->ClosePort();
  this->port->ClosePort();
  EXPECT_FALSE(this->port->HasReceivedMsg());
  EXPECT_EQ(this->port->GetReceivedMsg(), nullptr);
  this->Open();
  this->port->ClosePort();
  this->port->ClosePort();
  // Two opens and closes still end only one thread, because the repeated close does nothing.
  EXPECT_EQ(this->network.probe->threadsEnded, 1);
}

TYPED_TEST(Framework, AnEmptyTakeGivesNullTheLineAndAResetEvent) {
  this->Open();
  this->receive.Set();
  // Taking from an empty queue returns null, resets the event and logs an error line.
  EXPECT_EQ(this->port->GetReceivedMsg(), nullptr);
  EXPECT_FALSE(this->receive.IsSet());
  EXPECT_TRUE(this->log.Contains("<ERROR> RecThread::GetReceivedFrame: buffer empty"));
  EXPECT_TRUE(this->log.Contains("TestNetworkInterface: GetReceivedMsg"));
}

TYPED_TEST(Framework, TwoQueuedOneTakenLeavesTheEventSet) {
  this->Open();
  this->port->Feed({kFrameCommand, {0x81, 1, 0x01}});
  this->port->Feed({kFrameCommand, {0x82, 2}});
  ASSERT_TRUE(this->port->WaitProcessed(2));
  ASSERT_TRUE(this->port->HasReceivedMsg());
  auto first = this->port->GetReceivedMsg();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Bytes()[0], 0x81);
  // The event stays set while a message is still queued and is reset when the last one is taken.
  EXPECT_TRUE(this->receive.IsSet());
  auto second = this->port->GetReceivedMsg();
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(this->receive.IsSet());
}

TYPED_TEST(Framework, AnEmptyFrameIsNotQueuedAndBlocksNothing) {
  this->Open();
  // An empty frame is dropped, and the frame after it is still delivered.
  this->port->Feed({kFrameCommand, {}});
  this->port->Feed({kFrameCommand, {0x8A, 3, 0x01}});
  ASSERT_TRUE(this->port->WaitProcessed(2));
  EXPECT_TRUE(this->port->HasReceivedMsg());
  auto message = this->port->GetReceivedMsg();
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->Length(), 3u);
  EXPECT_EQ(this->port->GetReceivedMsg(), nullptr);
}

TYPED_TEST(Framework, APortDestroyedWhileOpenEndsItsThreadAndFreesItsMessages) {
  this->Open();
  this->port->Feed({kFrameCommand, {0x81, 1, 2, 3}});
  this->port->Feed({kFrameUnsolicited, {0xB0, 1, 2, 3}});
  ASSERT_TRUE(this->port->WaitProcessed(2));
  ASSERT_TRUE(this->network.probe->threadRunning);
  // Destroying the port while it is open must end its thread.
  this->port.reset();  // the leak checker of the sanitized tree sees any message left behind
  EXPECT_FALSE(this->network.probe->threadRunning);
  EXPECT_EQ(this->network.probe->threadsEnded, 1);
}

TYPED_TEST(Framework, EverySendReleasesTheMessageOnceWhateverTheOutcome) {
  SendMessageBuf message;
  ASSERT_TRUE(message.Build(0x0F, 9, {}));
  // Closed port: the send fails and still releases the storage.
  if constexpr (TypeParam::kUnsolicitedQueue) {
    EXPECT_FALSE(this->port->SendMsg(&message));
  } else {
    EXPECT_FALSE(this->port->SendMsg(&this->receive, &message));
  }
  // A send consumes the message even when it fails: the length drops to 0.
  EXPECT_EQ(message.Length(), 0u);
  this->Open();
  ASSERT_TRUE(message.Build(0x0F, 10, {}));
  if constexpr (TypeParam::kUnsolicitedQueue) {
    EXPECT_TRUE(this->port->SendMsg(&message));
    ASSERT_TRUE(message.Build(0xC0, 11, {}));
    EXPECT_TRUE(this->port->SendAckMsg(&message));
    // A null message fails to send.
    EXPECT_FALSE(this->port->SendMsg(nullptr));
  } else {
    EXPECT_TRUE(this->port->SendMsg(&this->receive, &message));
  }
  EXPECT_EQ(message.Length(), 0u);
  const auto& sent = this->network.probe->sent;
  ASSERT_FALSE(sent.empty());
  // The test expects the last byte sent to be Build's second argument: 11 from the acknowledgement
  // in the newer form, 10 otherwise.
  EXPECT_EQ(sent.back().back(), TypeParam::kUnsolicitedQueue ? 11 : 10);
}

using NewerForm = Framework<Hx2040Form>;

TEST_F(NewerForm, UnsolicitedFramesLandOnlyInTheUnsolicitedQueue) {
  Open();
  // An unsolicited frame sets only the unsolicited event and leaves the received queue empty.
  port->Feed({kFrameUnsolicited, {0xB2, 1, 0, 0, 0, 5}});
  ASSERT_TRUE(port->WaitProcessed(1));
  EXPECT_TRUE(unsolicited.IsSet());
  EXPECT_FALSE(receive.IsSet());
  EXPECT_FALSE(port->HasReceivedMsg());
  auto message = port->GetUnsolMsg();
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->Length(), 6u);
  EXPECT_FALSE(unsolicited.IsSet());
  EXPECT_TRUE(log.Contains("TestNetworkInterface: GetUnsolMsg"));
}

using OlderForm = Framework<Hx110Form>;

TEST_F(OlderForm, OneQueueAndTheEventOfTheLastSend) {
  Open();
  platform::Event later{platform::EventReset::kManual};
  SendMessageBuf message;
  ASSERT_TRUE(message.Build(0x01, 1, {}));
  // The later send's event replaces the one handed over in Open.
  ASSERT_TRUE(port->SendMsg(&later, &message));
  port->Feed({kFrameUnsolicited, {0x01, 0x02}});
  ASSERT_TRUE(port->WaitProcessed(1));
  EXPECT_TRUE(later.IsSet());
  EXPECT_FALSE(receive.IsSet()) << "the event of an earlier send is no longer used";
  EXPECT_TRUE(port->HasReceivedMsg());
  port->ClosePort();  // before the event it holds goes
}

}  // namespace
}  // namespace spectrometer::link
