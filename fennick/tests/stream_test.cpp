// The bulk byte streams of one connection used by two threads at once, as
// the C functions and the host's jobs use them (threaded): the bytes leave
// and enter the queues in order.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "fennick/app.hpp"
#include "fennick/operations.hpp"
#include "fennick/tests/instrument_fixture.hpp"
#include "fennick/tests/models/held_out_model.hpp"
#include "platform/clock.hpp"
#include "platform/timing.hpp"

namespace fennick::testing {
namespace {

using simulators::instrument::kBulkIn;
using simulators::instrument::kBulkOut;

// Byte i of a stream: a hash of its position, so that a block that arrives
// elsewhere (by whatever distance) shows as bytes out of place.
std::uint8_t Numbered(std::size_t i) {
  constexpr std::uint32_t kGolden = 0x9E3779B1u;
  constexpr int kHighByte = 24;
  return static_cast<std::uint8_t>((static_cast<std::uint32_t>(i) * kGolden) >> kHighByte);
}

class Streams : public InstrumentTest {
 protected:
  App app_;
};

// One thread queues numbered bytes and flushes every 40 of them while a
// second flushes the same address in a loop; the echo brings every byte
// back, in the order queued.
TEST_F(Streams, TwoFlushersSendTheBytesInTheOrderQueued) {
  constexpr std::size_t kBytes = 200000;
  constexpr std::size_t kFlushEvery = 40;
  auto model = Plug();
  LinkHold out = EnsurePipe(app_, 0, kPipeBulkOut);
  ASSERT_TRUE(out);
  ASSERT_TRUE(EnsurePipe(app_, 0, kPipeBulkIn));
  UsbConnection& connection = out->Connection();
  std::atomic<bool> written{false};
  std::atomic<int> failedFlushes{0};
  std::thread flusher([&] {
    while (!written.load()) {
      if (LinkHold link = app_.Find(0); link && !link->Connection().Flush()) ++failedFlushes;
    }
  });
  for (std::size_t i = 0; i < kBytes; ++i) {
    connection.Queue(kPipeBulkOut)->Append(Numbered(i));
    if ((i + 1) % kFlushEvery == 0 && !connection.Flush()) ++failedFlushes;
  }
  written = true;
  flusher.join();
  EXPECT_TRUE(connection.Flush());
  EXPECT_EQ(failedFlushes.load(), 0);

  ByteQueue& in = *connection.Queue(kPipeBulkIn);
  while (in.Count() < kBytes && connection.ReadBulk()) {
  }
  const std::vector<std::uint8_t> echoed = TakeAll(in);
  ASSERT_EQ(echoed.size(), kBytes);
  std::size_t misplaced = 0;
  std::size_t first = kBytes;
  for (std::size_t i = 0; i < kBytes; ++i) {
    if (echoed[i] == Numbered(i)) continue;
    ++misplaced;
    if (first == kBytes) first = i;
  }
  EXPECT_EQ(misplaced, 0u) << "the first at byte " << first;
}

// Two threads read one connection while the instrument sends packets
// numbered 0, 1, 2, ... (packet k filled with byte k): no byte is lost and
// each reader's bytes never go backwards.
TEST_F(Streams, TwoReadersTakeTheBytesInTheOrderSent) {
  constexpr int kRounds = 8;
  constexpr int kPackets = 250;  // numbers fit a byte
  constexpr std::size_t kPacket = 64;
  constexpr std::size_t kTotal = kPackets * kPacket;
  constexpr int kIdleTimeOuts = 3;  // read time-outs in a row, once everything was sent
  auto model = Plug();
  LinkHold link = EnsurePipe(app_, 0, kPipeBulkIn);
  ASSERT_TRUE(link);
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<std::size_t> taken{0};
    std::atomic<bool> sent{false};
    std::array<std::vector<std::uint8_t>, 2> got;
    const auto read = [&](std::vector<std::uint8_t>& bytes) {
      int idle = 0;
      while (taken.load() < kTotal && idle < kIdleTimeOuts) {
        if (const auto byte = ReadBulkByte(*link)) {
          bytes.push_back(*byte);
          ++taken;
          idle = 0;
        } else if (sent.load()) {
          ++idle;
        }
      }
    };
    std::thread first(read, std::ref(got[0]));
    std::thread second(read, std::ref(got[1]));
    std::uint32_t refused = 0;
    for (int k = 0; k < kPackets && refused == 0; ++k) {
      const std::vector<std::uint8_t> packet(kPacket, static_cast<std::uint8_t>(k));
      refused = model->QueuePacket(kBulkIn, packet);
    }
    sent = true;
    first.join();
    second.join();
    ASSERT_EQ(refused, 0u);
    std::array<std::size_t, kPackets> counts{};
    for (const auto& bytes : got) {
      std::size_t backwards = 0;
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && bytes[i] < bytes[i - 1]) ++backwards;
        if (bytes[i] < kPackets) ++counts[bytes[i]];
      }
      EXPECT_EQ(backwards, 0u) << "round " << round;
    }
    EXPECT_EQ(got[0].size() + got[1].size(), kTotal) << "round " << round;
    for (int k = 0; k < kPackets; ++k)
      EXPECT_EQ(counts[static_cast<std::size_t>(k)], kPacket) << "packet " << k;
    ASSERT_EQ(link->Connection().Queue(kPipeBulkIn)->Count(), 0u);
  }
}

// A reader that waited for another one's transfer finds its bytes queued
// once it has the lock and starts no transfer of its own: one packet
// answers both (a transfer of its own would wait for a second one).
TEST_F(Streams, AReaderThatWaitedForAnotherOnesTransferTakesItsBytes) {
  constexpr int kRounds = 5;
  constexpr std::uint32_t kSettleMs = 10;  // for the second reader to reach the lock
  ASSERT_TRUE(platform::SetTimingOverrides("fennick.readTimeout=60000"));
  auto model = Plug();
  LinkHold link = EnsurePipe(app_, 0, kPipeBulkIn);
  ASSERT_TRUE(link);
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> got{0};
    const auto read = [&] {
      if (ReadBulkByte(*link)) ++got;
    };
    std::thread first(read);
    ASSERT_TRUE(WaitUntil([&] { return model->PendingOn(kBulkIn) == 1; }));
    std::thread second(read);
    platform::SleepMs(kSettleMs);
    const std::vector<std::uint8_t> packet(2, static_cast<std::uint8_t>(round));
    EXPECT_EQ(model->QueuePacket(kBulkIn, packet), 0u);
    const bool both = WaitUntil([&] { return got.load() == 2; });
    // Frees a reader that started a transfer after all.
    if (!both) model->QueuePacket(kBulkIn, packet);
    first.join();
    second.join();
    ASSERT_TRUE(both) << "round " << round;
    EXPECT_EQ(model->PendingOn(kBulkIn), 0u);
    TakeAll(*link->Connection().Queue(kPipeBulkIn));
  }
}

// A removal ends a bulk read and a write blocked at the instrument at once,
// and the callers waiting for the IN and OUT locks behind them then see the
// cancellation: none starts a transfer of its own.
TEST_F(Streams, RemovalEndsBlockedTransfersAndTheCallersWaitingBehindThem) {
  constexpr std::uint32_t kSettleMs = 10;  // for the second callers to reach the locks
  constexpr std::size_t kPacket = 64;
  ASSERT_TRUE(platform::SetTimingOverrides("fennick.readTimeout=60000;fennick.writeTimeout=60000"));
  HeldOutModel model;
  ASSERT_TRUE(model.Plug(kBus, 1));
  model.echo = false;
  model.holdOut = true;
  ASSERT_TRUE(EnsurePipe(app_, 0, kPipeBulkIn));
  LinkHold out = EnsurePipe(app_, 0, kPipeBulkOut);
  ASSERT_TRUE(out);
  for (std::size_t i = 0; i < 2 * kPacket; ++i)
    out->Connection().Queue(kPipeBulkOut)->Append(Numbered(i));
  out.Release();
  std::atomic<int> ended{0};
  std::atomic<int> succeeded{0};
  const auto read = [&] {
    if (LinkHold link = app_.Find(0); link && ReadBulkByte(*link)) ++succeeded;
    ++ended;
  };
  const auto flush = [&] {
    if (LinkHold link = app_.Find(0); link && link->Connection().Flush()) ++succeeded;
    ++ended;
  };
  std::vector<std::thread> callers;
  callers.emplace_back(read);
  callers.emplace_back(flush);
  const bool blocked =
      WaitUntil([&] { return model.PendingOn(kBulkIn) == 1 && model.PendingOn(kBulkOut) == 1; });
  callers.emplace_back(read);
  callers.emplace_back(flush);
  platform::SleepMs(kSettleMs);
  app_.Remove(0);
  const bool allEnded = WaitUntil([&] { return ended.load() == 4; });
  for (auto& caller : callers) caller.join();
  EXPECT_TRUE(blocked);
  EXPECT_TRUE(allEnded);
  EXPECT_EQ(succeeded.load(), 0);
  // Only the first chunk's write reached the instrument.
  EXPECT_EQ(model.heldOuts.load(), 1);
  EXPECT_EQ(model.PendingOn(kBulkIn), 0u);
  EXPECT_EQ(model.PendingOn(kBulkOut), 0u);
}

}  // namespace
}  // namespace fennick::testing
