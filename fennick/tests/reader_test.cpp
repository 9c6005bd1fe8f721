// The interrupt reader against the model's events (threaded: the
// completions run on the simulated bus's event thread).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fennick/tests/instrument_fixture.hpp"

namespace fennick::testing {
namespace {

using simulators::instrument::kEventSize;

// Error status handed to FailInterrupt to end one pending interrupt transfer with a failure.
constexpr std::uint32_t kTransferError = 31;

class Reader : public InstrumentTest {
 protected:
  // Opens the interrupt IN pipe, which starts the reader, and returns only once every buffer is
  // submitted, so an emit right after finds a transfer waiting.
  std::unique_ptr<UsbConnection> ConnectWithReader(InstrumentModel& model) {
    auto connection = Connect();
    // Set before OpenPipe so that the first completions already signal dataEvent_.
    connection->SetDataEvent(&dataEvent_);
    EXPECT_TRUE(connection->OpenPipe(kPipeInterruptIn));
    // Five transfers are kept submitted.
    EXPECT_TRUE(WaitUntil([&] { return model.PendingInterrupt() == InterruptReader::kBuffers; }));
    return connection;
  }
  // Rechecks the count each time dataEvent_ is signalled, until at least bytes are queued.
  bool WaitForBytes(UsbConnection& connection, std::size_t bytes) {
    return WaitUntil([&] { return connection.Queue(kPipeInterruptIn)->Count() >= bytes; },
                     &dataEvent_);
  }
  // Drains the queue and reads the first four bytes of each kEventSize-byte event as a
  // little-endian number, so bytes 01 02 00 00 give 513. A trailing partial event is skipped.
  static std::vector<std::uint32_t> Sequence(ByteQueue& queue) {
    const auto bytes = TakeAll(queue);
    std::vector<std::uint32_t> numbers;
    for (std::size_t at = 0; at + kEventSize <= bytes.size(); at += kEventSize) {
      // The top byte is cast before the 24-bit shift so that the shift is done in uint32_t, not
      // int.
      numbers.push_back(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                        (static_cast<std::uint32_t>(bytes[at + 3]) << 24));
    }
    return numbers;
  }
  // The expected run; Numbers(1, 3) is {1, 2, 3}.
  static std::vector<std::uint32_t> Numbers(std::uint32_t from, std::uint32_t count) {
    std::vector<std::uint32_t> n(count);
    for (std::uint32_t i = 0; i < count; ++i) n[i] = from + i;
    return n;
  }
  // Auto reset: each wake clears it, so a later wait needs a fresh signal.
  platform::Event dataEvent_{platform::EventReset::kAuto};
};

TEST_F(Reader, BurstArrivesWholeAndInOrder) {
  auto model = Plug();
  auto connection = ConnectWithReader(*model);
  ASSERT_EQ(model->EmitEvents(1), 0u);
  ASSERT_TRUE(WaitForBytes(*connection, kEventSize));
  EXPECT_EQ(Sequence(*connection->Queue(kPipeInterruptIn)), Numbers(0, 1));
  // 200 events outnumber the submitted buffers, so the reader must resubmit many times. The
  // numbers go on from 1 because the model counts across bursts.
  ASSERT_EQ(model->EmitEvents(200), 0u);
  ASSERT_TRUE(WaitForBytes(*connection, 200 * kEventSize));
  EXPECT_EQ(Sequence(*connection->Queue(kPipeInterruptIn)), Numbers(1, 200));
  EXPECT_TRUE(connection->InterruptReaderRunning());
}

TEST_F(Reader, ThreeErrorsInARowAreSurvivedFourEndIt) {
  auto model = Plug();
  auto connection = ConnectWithReader(*model);
  for (int round = 0; round < 2; ++round) {  // a success in between starts the count again
    for (int i = 0; i < 3; ++i) {
      // Fails a transfer only after all buffers are back in place, so each failure lands on a
      // submitted transfer.
      ASSERT_TRUE(
          WaitUntil([&] { return model->PendingInterrupt() == InterruptReader::kBuffers; }));
      ASSERT_EQ(model->FailInterrupt(kTransferError), 0u);
    }
    ASSERT_EQ(model->EmitEvents(1), 0u);
    ASSERT_TRUE(WaitForBytes(*connection, kEventSize));
    EXPECT_EQ(Sequence(*connection->Queue(kPipeInterruptIn)).size(), 1u);
  }
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(
        WaitUntil([&] { return model->PendingInterrupt() >= InterruptReader::kBuffers - 1; }));
    ASSERT_EQ(model->FailInterrupt(kTransferError), 0u);
  }
  ASSERT_TRUE(WaitUntil([&] { return !connection->InterruptReaderRunning(); }));
  EXPECT_TRUE(connection->HasPipe(kPipeInterruptIn));  // the slot stays filled
  // Nothing more is delivered: an event taken by a transfer still pending
  // is not handed on.
  ASSERT_EQ(model->EmitEvents(1), 0u);
  // Closing cancels what is still pending, including the transfer that took the last event, so the
  // queue stays empty.
  connection->ClosePipe(kPipeInterruptIn);
  EXPECT_EQ(connection->Queue(kPipeInterruptIn)->Count(), 0u);
  EXPECT_EQ(model->PendingInterrupt(), 0u);
}

TEST_F(Reader, ClosePipeDuringAStreamReturnsAfterTheReaderStopped) {
  auto model = Plug();
  auto connection = ConnectWithReader(*model);
  std::atomic<bool> streaming{true};
  // Keeps completions arriving while ClosePipe runs.
  std::thread emitter([&] {
    while (streaming.load()) model->EmitEvents(4);
  });
  const bool streamed = WaitForBytes(*connection, 40 * kEventSize);
  connection->ClosePipe(kPipeInterruptIn);
  EXPECT_EQ(model->PendingInterrupt(), 0u);
  const std::size_t atClose = connection->Queue(kPipeInterruptIn)->Count();
  streaming = false;
  emitter.join();
  ASSERT_TRUE(streamed);
  // Events emitted after the close must leave the queue unchanged.
  model->EmitEvents(8);
  EXPECT_EQ(connection->Queue(kPipeInterruptIn)->Count(), atClose);
  // What came is whole and in order.
  EXPECT_EQ(atClose % kEventSize, 0u);
  const auto numbers = Sequence(*connection->Queue(kPipeInterruptIn));
  EXPECT_EQ(numbers, Numbers(0, static_cast<std::uint32_t>(numbers.size())));
  EXPECT_FALSE(connection->HasPipe(kPipeInterruptIn));
}

TEST_F(Reader, CloseStopsTheReaderFirst) {
  auto model = Plug();
  auto connection = ConnectWithReader(*model);
  ASSERT_TRUE(connection->OpenPipe(kPipeBulkIn));
  ASSERT_TRUE(connection->OpenPipe(kPipeBulkOut));
  ASSERT_EQ(model->EmitEvents(3), 0u);
  ASSERT_TRUE(WaitForBytes(*connection, 3 * kEventSize));
  connection->Close();
  // The reader was stopped before Close returned, and the three events are still queued.
  EXPECT_EQ(model->PendingInterrupt(), 0u);
  EXPECT_EQ(connection->Queue(kPipeInterruptIn)->Count(), 3 * kEventSize);
  auto again = Connect();  // the claim is released
}

TEST_F(Reader, FullQueueDropsWholeEventsAndCountsThem) {
  auto model = Plug();
  auto connection = Connect();
  // With a 10-byte limit only two whole events fit; the other three are dropped whole and counted.
  connection->SetInterruptQueueLimit(10);
  connection->SetDataEvent(nullptr);
  ASSERT_TRUE(connection->OpenPipe(kPipeInterruptIn));
  ASSERT_EQ(model->EmitEvents(5), 0u);
  ByteQueue& queue = *connection->Queue(kPipeInterruptIn);
  // Each event is either queued or dropped, so the sum reaches 5 once every completion has run.
  ASSERT_TRUE(WaitUntil([&] { return queue.Count() / kEventSize + queue.Dropped() == 5; }));
  connection->ClosePipe(kPipeInterruptIn);
  EXPECT_EQ(queue.Count(), 2 * kEventSize);
  EXPECT_EQ(queue.Dropped(), 3u);
  EXPECT_EQ(Sequence(queue), Numbers(0, 2));
}

TEST_F(Reader, UnpluggedInstrumentEndsTheReader) {
  auto model = Plug();
  auto connection = ConnectWithReader(*model);
  // No FailInterrupt is used here; the reader stops after the unplug, and Close then runs with it
  // already ended.
  model->Unplug();
  ASSERT_TRUE(WaitUntil([&] { return !connection->InterruptReaderRunning(); }));
  connection->Close();
}

}  // namespace
}  // namespace fennick::testing
