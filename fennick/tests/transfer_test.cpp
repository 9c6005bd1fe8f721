// Bulk transfers: flush to bulk OUT, reads from bulk IN (the model echoes).
#include <gtest/gtest.h>

#include <numeric>

#include "fennick/tests/instrument_fixture.hpp"

namespace fennick::testing {
namespace {

using simulators::instrument::EndpointDescriptor;

// Fixture for the bulk tests: each test plugs a model, connects, then drives Flush and ReadBulk on
// pipe types 1 and 0.
class Transfers : public InstrumentTest {
 protected:
  // Opens both bulk pipes with EXPECT rather than ASSERT, so a failed open is reported and the
  // connection is still returned.
  std::unique_ptr<UsbConnection> ConnectWithBulkPipes() {
    auto connection = Connect();
    EXPECT_TRUE(connection->OpenPipe(kPipeBulkIn));
    EXPECT_TRUE(connection->OpenPipe(kPipeBulkOut));
    return connection;
  }
  // Appends 0, 1, 2 and onward cast to a byte, so after 255 the values wrap to 0; the read checks
  // compare byte i with the same cast.
  static void QueueCounting(ByteQueue& queue, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) queue.Append(static_cast<std::uint8_t>(i));
  }
};

TEST_F(Transfers, FlushWritesPacketChunksAndReadsComeBackInOrder) {
  auto model = Plug();
  auto connection = ConnectWithBulkPipes();
  QueueCounting(*connection->Queue(kPipeBulkOut), 150);
  ASSERT_TRUE(connection->Flush());
  // 150 bytes at a packet size of 64 leave as two full packets and the remaining 150 - 128 = 22.
  EXPECT_EQ(model->OutTransfers(), (std::vector<std::size_t>{64, 64, 22}));
  EXPECT_EQ(connection->Queue(kPipeBulkOut)->Count(), 0u);
  // One IN transfer per call: a packet each.
  for (std::size_t expected : {64u, 128u, 150u}) {
    ASSERT_TRUE(connection->ReadBulk());
    EXPECT_EQ(connection->Queue(kPipeBulkIn)->Count(), expected);
  }
  const auto bytes = TakeAll(*connection->Queue(kPipeBulkIn));
  for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], static_cast<std::uint8_t>(i));
  // With queue 1 empty, Flush succeeds before it looks for a pipe.
  EXPECT_TRUE(connection->Flush());  // nothing queued
}

TEST_F(Transfers, FailedWriteLosesOnlyItsChunk) {
  auto model = Plug();
  auto connection = ConnectWithBulkPipes();
  // With bulk OUT stalled, the first 64-byte chunk is taken and its write fails, so Flush stops
  // there: 150 - 64 = 86 bytes stay, and byte 64 is at the head.
  ASSERT_EQ(model->Stall(simulators::instrument::kBulkOut, true), 0u);
  QueueCounting(*connection->Queue(kPipeBulkOut), 150);
  EXPECT_FALSE(connection->Flush());
  ByteQueue& left = *connection->Queue(kPipeBulkOut);
  EXPECT_EQ(left.Count(), 86u);
  EXPECT_EQ(left.Take(), 64);
}

TEST_F(Transfers, PacketSizeZeroFailsAtOnceAndKeepsTheBytes) {
  // The later descriptor of 0x03 gives it a packet size of 0.
  auto model = Plug({.trailing = EndpointDescriptor(0x03, 2, 0)});
  auto connection = ConnectWithBulkPipes();
  // A packet size of 0 makes Flush return false before taking a byte, so all 5 stay queued and the
  // model records no transfer.
  ASSERT_EQ(connection->MaxPacketSize(kPipeBulkOut), 0);
  QueueCounting(*connection->Queue(kPipeBulkOut), 5);
  EXPECT_FALSE(connection->Flush());
  EXPECT_EQ(connection->Queue(kPipeBulkOut)->Count(), 5u);
  EXPECT_TRUE(model->OutTransfers().empty());
}

TEST_F(Transfers, ReadWithoutAnswerAppendsNothing) {
  auto model = Plug();
  auto connection = ConnectWithBulkPipes();
  EXPECT_FALSE(connection->ReadBulk());  // the shortened read time-out
  EXPECT_EQ(connection->Queue(kPipeBulkIn)->Count(), 0u);
  // With echo off, the 10 flushed bytes do not come back, so the next read also ends in its
  // time-out and queue 0 stays empty.
  model->echo = false;
  QueueCounting(*connection->Queue(kPipeBulkOut), 10);
  ASSERT_TRUE(connection->Flush());
  EXPECT_FALSE(connection->ReadBulk());
  EXPECT_EQ(connection->Queue(kPipeBulkIn)->Count(), 0u);
}

TEST_F(Transfers, ZeroLengthPacketIsAnEmptySuccess) {
  auto model = Plug();
  // One 64-byte packet is echoed, then a zero-length packet; that second read succeeds and appends
  // nothing, leaving the count at 64.
  model->zeroLengthAfterEcho = true;
  auto connection = ConnectWithBulkPipes();
  QueueCounting(*connection->Queue(kPipeBulkOut), 64);
  ASSERT_TRUE(connection->Flush());
  ASSERT_TRUE(connection->ReadBulk());
  EXPECT_EQ(connection->Queue(kPipeBulkIn)->Count(), 64u);
  EXPECT_TRUE(connection->ReadBulk());
  EXPECT_EQ(connection->Queue(kPipeBulkIn)->Count(), 64u);
}

TEST_F(Transfers, HighSpeedPacketArrivesWhole) {
  auto model = Plug({.highSpeed = true});
  auto connection = ConnectWithBulkPipes();
  std::vector<std::uint8_t> packet(512);
  std::iota(packet.begin(), packet.end(), 0);
  // ReadBulk reads at most one packet size, so the 512 bytes (0 to 255 twice) arriving in one call
  // need a packet size of at least 512.
  ASSERT_EQ(model->QueueBulkIn(packet), 0u);
  ASSERT_TRUE(connection->ReadBulk());
  EXPECT_EQ(TakeAll(*connection->Queue(kPipeBulkIn)), packet);
}

TEST_F(Transfers, EmptySlotsAndUnboundPipesFail) {
  auto model = Plug({.omitEndpoints = {0x03}});
  auto connection = Connect();
  QueueCounting(*connection->Queue(kPipeBulkOut), 3);
  EXPECT_FALSE(connection->ReadBulk());  // no pipe yet
  EXPECT_FALSE(connection->Flush());
  EXPECT_FALSE(connection->OpenPipe(kPipeBulkOut));  // 0x03 is missing
  // OpenPipe stored the unbound pipe, but BulkPipe treats it as absent, so this Flush fails too
  // and the 3 bytes stay.
  EXPECT_FALSE(connection->Flush());
  EXPECT_EQ(connection->Queue(kPipeBulkOut)->Count(), 3u);
  // This connection was never opened, so no pipe can be bound on its device.
  UsbConnection closed(0);
  EXPECT_FALSE(closed.OpenPipe(kPipeBulkIn));
  EXPECT_FALSE(closed.ReadBulk());
  EXPECT_FALSE(closed.OpenPipe(kPipeInterruptIn));
}

}  // namespace
}  // namespace fennick::testing
