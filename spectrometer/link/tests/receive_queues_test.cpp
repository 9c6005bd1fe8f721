// The receive queues, their events and their lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync.hpp"
#include "spectrometer/link/receive_queues.hpp"
#include "spectrometer/link/tests/log_capture.hpp"

namespace spectrometer::link {
namespace {

using testing::LogCapture;
using Bytes = std::vector<std::uint8_t>;

// True for queue types that offer GetUnsolRecFrame; the static_asserts below use it to check which
// form has the second queue.
template <class Q>
concept HasUnsolicitedQueue = requires(Q& q) {
  q.GetUnsolRecFrame();
};

// Each message gets a 1024-byte buffer holding just the given bytes; an empty list gives a message
// without data.
std::unique_ptr<RecMessageBuf> MessageOf(const Bytes& bytes) {
  auto message = std::make_unique<RecMessageBuf>(1024);
  message->Append(bytes);
  return message;
}

// Runs every typed test for both forms. The manual-reset receive event stays set until a take
// leaves the queue empty, and LogCapture collects the lines the queues write.
template <class Form>
class ReceiveQueuesTest : public ::testing::Test {
 protected:
  ReceiveQueuesTest() { queues.SetReceiveEvent(&receive); }
  LogCapture log;
  platform::Event receive{platform::EventReset::kManual};
  ReceiveQueues<Form> queues;
};

using Forms = ::testing::Types<Hx2040Form, Hx110Form>;
TYPED_TEST_SUITE(ReceiveQueuesTest, Forms);

// Taking from an empty queue returns null, writes an error line and resets the event, even if it
// had been set from outside.
TYPED_TEST(ReceiveQueuesTest, AnEmptyTakeGivesNullWritesTheLineAndResetsTheEvent) {
  this->receive.Set();
  EXPECT_EQ(this->queues.GetReceivedFrame(), nullptr);
  EXPECT_FALSE(this->receive.IsSet());
  EXPECT_TRUE(this->log.Contains("<ERROR> RecThread::GetReceivedFrame: buffer empty"));
}

// Messages come out in the order they were put. The event stays set after the first take because
// one message remains, and the take that empties the queue resets it.
TYPED_TEST(ReceiveQueuesTest, TheEventTellsWhetherTheQueueHoldsSomething) {
  this->queues.SetReceivedMessage(MessageOf({0x81, 1, 0xAA}));
  this->queues.SetReceivedMessage(MessageOf({0x82, 2}));
  EXPECT_TRUE(this->receive.IsSet());
  EXPECT_TRUE(this->queues.HasReceivedMessage());
  auto first = this->queues.GetReceivedFrame();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Length(), 3u);
  EXPECT_TRUE(this->receive.IsSet()) << "one message remains";
  auto second = this->queues.GetReceivedFrame();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Bytes()[0], 0x82);
  EXPECT_FALSE(this->receive.IsSet());
  EXPECT_FALSE(this->queues.HasReceivedMessage());
  EXPECT_TRUE(this->log.Contains("RecThread::SetReceivedMessage:, len = 3"));
  EXPECT_TRUE(this->log.Contains("RecThread::GetReceivedFrame:, len = 2"));
}

// Neither a null pointer nor a message without data is queued, and the null one writes its own
// line. A real message put after them is the first to come out.
TYPED_TEST(ReceiveQueuesTest, NullAndEmptyMessagesAreNeverQueued) {
  this->queues.SetReceivedMessage(nullptr);
  EXPECT_TRUE(this->log.Contains("RecThread::SetReceivedMessage, NULL pointer"));
  this->queues.SetReceivedMessage(std::make_unique<RecMessageBuf>(1024));
  EXPECT_FALSE(this->receive.IsSet());
  EXPECT_FALSE(this->queues.HasReceivedMessage());
  // The answer after an empty frame is not held up behind it.
  this->queues.SetReceivedMessage(MessageOf({0x81, 0}));
  EXPECT_TRUE(this->queues.HasReceivedMessage());
  auto taken = this->queues.GetReceivedFrame();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->Bytes()[0], 0x81);
}

TYPED_TEST(ReceiveQueuesTest, ClearingDestroysEverythingAndResetsTheEvent) {
  this->queues.SetReceivedMessage(MessageOf({1}));
  this->queues.SetReceivedMessage(MessageOf({2}));
  this->queues.ClearReceiveBuffer();
  EXPECT_FALSE(this->receive.IsSet());
  EXPECT_FALSE(this->queues.HasReceivedMessage());
  EXPECT_EQ(this->queues.GetReceivedFrame(), nullptr);
  // The line reports how many messages the clear destroyed.
  EXPECT_TRUE(this->log.Contains("RecThread::ClearReceiveBuffer called (count = 2)"));
}

// One thread puts 2000 messages, each carrying its index in two little-endian bytes, while this
// thread waits on the event and drains the queue. Matching every index to a running count shows
// that none is lost, duplicated or reordered.
TYPED_TEST(ReceiveQueuesTest, PutAndTakeOnTwoThreadsKeepEveryMessageInOrder) {
  constexpr int kMessages = 2000;
  Debug<TypeParam>::SetMask(0);  // the race under test is in the queues, not the log file
  std::thread producer([this] {
    for (int i = 0; i < kMessages; ++i) {
      this->queues.SetReceivedMessage(
          MessageOf({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)}));
    }
  });
  int next = 0;
  while (next < kMessages) {
    // The 10 s bound turns a missing wake-up into a failed test instead of a hang.
    ASSERT_TRUE(this->receive.Wait(10000)) << "after " << next;
    while (auto message = this->queues.GetReceivedFrame()) {
      ASSERT_EQ(message->Bytes()[0] | (message->Bytes()[1] << 8), next);
      ++next;
    }
  }
  producer.join();
  EXPECT_FALSE(this->queues.HasReceivedMessage());
}

// The newer form takes a second event for its unsolicited queue, and SetEvents hands over both.
class UnsolicitedQueue : public ::testing::Test {
 protected:
  UnsolicitedQueue() { queues.SetEvents(&receive, &unsolicited); }
  LogCapture log;
  platform::Event receive{platform::EventReset::kManual};
  platform::Event unsolicited{platform::EventReset::kManual};
  ReceiveQueues<Hx2040Form> queues;
};

// Only kFrameUnsolicited goes to the unsolicited queue and sets its event; every other type, 0x00,
// 0x22 and 0xFF included, is queued as a response. Each row takes from both queues, so each row
// starts empty and ends with both events reset.
TEST_F(UnsolicitedQueue, FrameTypeSortsTheMessages) {
  struct Row {
    std::uint8_t type;
    bool toUnsolicited;
  };
  for (const Row row : {Row{kFrameUnsolicited, true}, Row{kFrameCommand, false}, Row{0x00, false},
                        Row{0x22, false}, Row{0xFF, false}}) {
    SCOPED_TRACE(+row.type);
    queues.SetReceivedMessage(MessageOf({0xB0, row.type}), row.type);
    EXPECT_EQ(unsolicited.IsSet(), row.toUnsolicited);
    EXPECT_EQ(receive.IsSet(), !row.toUnsolicited);
    EXPECT_EQ(queues.HasReceivedMessage(), !row.toUnsolicited);
    auto fromUnsolicited = queues.GetUnsolRecFrame();
    auto fromResponses = queues.GetReceivedFrame();
    EXPECT_EQ(fromUnsolicited != nullptr, row.toUnsolicited);
    EXPECT_EQ(fromResponses != nullptr, !row.toUnsolicited);
    EXPECT_FALSE(unsolicited.IsSet());
    EXPECT_FALSE(receive.IsSet());
  }
  EXPECT_TRUE(log.Contains("RecThread::GetUnsolRecFrame:, len = 2"));
  EXPECT_TRUE(log.Contains("<ERROR> RecThread::GetUnsolRecFrame: buffer empty"));
}

// The engine's own look at the unsolicited queue tells what it holds and
// writes no line, the empty queue's included.
TEST_F(UnsolicitedQueue, TheLookAtTheQueueWritesNoLine) {
  EXPECT_FALSE(queues.HasUnsolicitedMessage());
  queues.SetReceivedMessage(MessageOf({0x81}), kFrameCommand);
  EXPECT_FALSE(queues.HasUnsolicitedMessage());
  queues.SetReceivedMessage(MessageOf({0xB0}), kFrameUnsolicited);
  // The count is taken after the puts, so only lines from the look and the take are measured.
  const std::size_t lines = log.Lines().size();
  EXPECT_TRUE(queues.HasUnsolicitedMessage());
  EXPECT_NE(queues.GetUnsolRecFrame(), nullptr);
  EXPECT_FALSE(queues.HasUnsolicitedMessage());
  EXPECT_EQ(log.Lines().size(), lines + 1);  // the take's own line only
}

// ClearReceiveBuffer empties both queues and resets both events.
TEST_F(UnsolicitedQueue, ClearingEmptiesBothQueues) {
  queues.SetReceivedMessage(MessageOf({0xB0}), kFrameUnsolicited);
  queues.SetReceivedMessage(MessageOf({0x81}), kFrameCommand);
  queues.ClearReceiveBuffer();
  EXPECT_FALSE(unsolicited.IsSet());
  EXPECT_FALSE(receive.IsSet());
  EXPECT_EQ(queues.GetUnsolRecFrame(), nullptr);
  EXPECT_EQ(queues.GetReceivedFrame(), nullptr);
}

// The older form ignores the frame type passed with a message and has no GetUnsolRecFrame at all,
// which the static_asserts check at compile time.
TEST(SingleQueue, TheOlderFormQueuesEveryFrameTypeAsAResponse) {
  platform::Event receive{platform::EventReset::kManual};
  ReceiveQueues<Hx110Form> queues;
  queues.SetReceiveEvent(&receive);
  queues.SetReceivedMessage(MessageOf({0x01}), kFrameUnsolicited);
  EXPECT_TRUE(receive.IsSet());
  EXPECT_NE(queues.GetReceivedFrame(), nullptr);
  static_assert(!HasUnsolicitedQueue<ReceiveQueues<Hx110Form>>,
                "the older form has no unsolicited queue");
  static_assert(HasUnsolicitedQueue<ReceiveQueues<Hx2040Form>>);
}

TEST(SingleQueue, TheUsbReceiversWriteTheirOwnPrefix) {
  LogCapture log;
  platform::Event receive{platform::EventReset::kManual};
  // The prefix given to the constructor replaces RecThread in every line.
  ReceiveQueues<Hx110Form> queues(kUsbReceiverPrefix);
  queues.SetReceiveEvent(&receive);
  queues.SetReceivedMessage(nullptr);
  EXPECT_EQ(queues.GetReceivedFrame(), nullptr);
  EXPECT_TRUE(log.Contains("UsbRecThread::SetReceivedMessage, NULL pointer"));
  EXPECT_TRUE(log.Contains("<ERROR> UsbRecThread::GetReceivedFrame: buffer empty"));
}

}  // namespace
}  // namespace spectrometer::link
