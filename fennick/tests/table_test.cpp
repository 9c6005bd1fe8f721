// The connection table and the enumeration against instruments of the
// model: keys, unopened entries, the byte reads, the event wait, library
// end, and removal racing the calls that use a connection (threaded).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fennick/app.hpp"
#include "fennick/operations.hpp"
#include "fennick/tests/instrument_fixture.hpp"
#include "fennick/timing.hpp"
#include "platform/clock.hpp"

namespace fennick::testing {
namespace {

using simulators::instrument::kEventSize;
using simulators::instrument::kProductId;
using simulators::instrument::kVendorId;

class Table : public InstrumentTest {
 protected:
  App app_;
};

TEST_F(Table, AddressesNameEntriesByTheirLow16Bits) {
  auto model = Plug();
  bool created = false;
  LinkHold a = app_.FindOrCreate(5, 5, created);
  EXPECT_TRUE(created);
  LinkHold b = app_.FindOrCreate(65541, 65541, created);
  EXPECT_FALSE(created);
  EXPECT_EQ(&*a, &*b);
  EXPECT_TRUE(app_.Exists(65541));
  EXPECT_FALSE(app_.Exists(6));
}

TEST_F(Table, AFailedOpenStaysUnopenedAndTheNextCallOpensIt) {
  {
    EXPECT_FALSE(EnsurePipe(app_, 0, kPipeBulkOut));
    EXPECT_TRUE(app_.Exists(0));  // the entry stays
    LinkHold entry = app_.Find(0);
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->Opened());
    EXPECT_FALSE(entry->Connection().Flush() &&
                 entry->Connection().Queue(kPipeBulkOut)->Count() > 0);
    EXPECT_FALSE(EnsurePipe(app_, 0, kPipeControlOut));  // types 3 and 4 need the open too
  }
  auto model = Plug();
  LinkHold link = EnsurePipe(app_, 0, kPipeBulkOut);
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->Opened());
  Put(*link->Connection().Queue(kPipeBulkOut), {1, 2});
  EXPECT_TRUE(link->Connection().Flush());
  EXPECT_EQ(model->OutTransfers(), std::vector<std::size_t>{2});
}

TEST_F(Table, ConnectToPortRemovesItsEntryOnFailureConnectKeepsIt) {
  fennick::Connect(app_, 3, kPipeBulkIn, 0, true);
  EXPECT_FALSE(app_.Exists(3));
  fennick::Connect(app_, 3, kPipeBulkIn, 3, false);
  EXPECT_TRUE(app_.Exists(3));
  // Types outside 0 to 4 do nothing.
  for (int type : {-1, 5}) {
    fennick::Connect(app_, 4, type, 4, false);
    EXPECT_FALSE(app_.Exists(4));
    EXPECT_FALSE(EnsurePipe(app_, 4, type));
  }
}

TEST_F(Table, EnumerationCountsAndDescribesAndLeavesAHeldInstrumentConfigured) {
  EXPECT_EQ(CountInstruments(), 0);
  const InstrumentInfo none = DescribeInstrument(0);
  EXPECT_EQ(none.instance, -1);
  EXPECT_TRUE(none.inUse);
  auto a = Plug({}, 1);
  auto b = Plug({}, 2);
  auto c = Plug({}, 3);
  EXPECT_EQ(CountInstruments(), 3);
  for (int n = 0; n < 3; ++n) {
    const InstrumentInfo info = DescribeInstrument(n);
    EXPECT_EQ(info.instance, n);
    EXPECT_EQ(info.vendorId, kVendorId);
    EXPECT_EQ(info.productId, kProductId);
    EXPECT_FALSE(info.inUse);
  }
  EXPECT_EQ(DescribeInstrument(3).instance, -1);
  EXPECT_TRUE(DescribeInstrument(3).inUse);
  EXPECT_TRUE(InstrumentOpens(2));
  EXPECT_FALSE(InstrumentOpens(3));

  LinkHold held = EnsurePipe(app_, 1, kPipeBulkOut);
  ASSERT_TRUE(held);
  EXPECT_TRUE(DescribeInstrument(1).inUse);
  // Still configured and claimed through the connection.
  Put(*held->Connection().Queue(kPipeBulkOut), {9});
  EXPECT_TRUE(held->Connection().Flush());
  EXPECT_EQ(b->OutTransfers(), std::vector<std::size_t>{1});
}

TEST_F(Table, ABulkReadNeverYieldsAByteThatDidNotCome) {
  auto model = Plug();
  LinkHold link = EnsurePipe(app_, 0, kPipeBulkIn);
  ASSERT_TRUE(link);
  UsbConnection& connection = link->Connection();
  ASSERT_TRUE(app_.EnsurePipe(*link, kPipeBulkOut));
  const std::uint8_t sent[] = {0x10, 0xFF, 0x00};
  for (std::uint8_t b : sent) connection.Queue(kPipeBulkOut)->Append(b);
  ASSERT_TRUE(connection.Flush());
  for (std::uint8_t b : sent) EXPECT_EQ(ReadBulkByte(*link), b);
  // Nothing answers: the read time-out (shortened here) gives no byte.
  EXPECT_EQ(ReadBulkByte(*link), std::nullopt);
  // Only zero-length packets come: repeated until the time-out, no byte.
  for (int i = 0; i < 3; ++i) model->QueuePacket(simulators::instrument::kBulkIn, {});
  EXPECT_EQ(ReadBulkByte(*link), std::nullopt);
  EXPECT_EQ(connection.Queue(kPipeBulkIn)->Count(), 0u);
}

TEST_F(Table, AnInterruptReadReturnsDataThatArrivesDuringItsLooksAndNothingAfterThem) {
  auto model = Plug();
  LinkHold link = EnsurePipe(app_, 0, kPipeInterruptIn);
  ASSERT_TRUE(link);
  ASSERT_TRUE(WaitUntil([&] { return model->PendingInterrupt() == InterruptReader::kBuffers; }));
  std::optional<std::uint8_t> got;
  std::thread reader([&] { got = AwaitInterruptByte(link->Connection()); });
  ASSERT_EQ(model->EmitEvents(1), 0u);
  reader.join();
  EXPECT_EQ(got, 0);  // the first sequence number's low byte
  for (std::size_t i = 1; i < kEventSize; ++i) EXPECT_TRUE(AwaitInterruptByte(link->Connection()));
  ASSERT_TRUE(platform::SetTimingOverrides("fennick.readLookInterval=0"));
  EXPECT_EQ(AwaitInterruptByte(link->Connection()), std::nullopt);
}

TEST_F(Table, AwaitEventReportsTheLowestAddressBelow30WithData) {
  auto a = Plug({}, 1);
  auto b = Plug({}, 2);
  auto c = Plug({}, 3);
  // Addresses 30, 7 and 3 on instances 0, 1 and 2.
  fennick::Connect(app_, 30, kPipeInterruptIn, 0, false);
  fennick::Connect(app_, 7, kPipeInterruptIn, 1, false);
  fennick::Connect(app_, 3, kPipeInterruptIn, 2, false);
  for (auto* model : {a.get(), b.get(), c.get()}) {
    ASSERT_TRUE(WaitUntil([&] { return model->PendingInterrupt() == InterruptReader::kBuffers; }));
  }
  std::atomic<int> result{-2};
  std::thread waiter([&] { result = app_.AwaitEvent(); });
  ASSERT_EQ(a->EmitEvents(1), 0u);  // address 30: only wakes the waiter
  LinkHold thirty = app_.Find(30);
  ASSERT_TRUE(WaitUntil(
      [&] { return thirty->Connection().Queue(kPipeInterruptIn)->Count() == kEventSize; }));
  EXPECT_EQ(result.load(), -2);
  ASSERT_EQ(b->EmitEvents(1), 0u);
  waiter.join();
  EXPECT_EQ(result.load(), 7);
  ASSERT_EQ(c->EmitEvents(1), 0u);
  LinkHold three = app_.Find(3);
  ASSERT_TRUE(WaitUntil(
      [&] { return three->Connection().Queue(kPipeInterruptIn)->Count() == kEventSize; }));
  EXPECT_EQ(app_.AwaitEvent(), 3);  // the bytes are not taken
  EXPECT_EQ(app_.AwaitEvent(), 3);
}

TEST_F(Table, EndWakesAWaiterWithMinusOneAndClosesEveryConnection) {
  auto model = Plug();
  auto app = std::make_unique<App>();
  fennick::Connect(*app, 0, kPipeInterruptIn, 0, false);
  ASSERT_TRUE(WaitUntil([&] { return model->PendingInterrupt() == InterruptReader::kBuffers; }));
  std::atomic<int> result{-2};
  std::thread waiter([&] { result = app->AwaitEvent(); });
  app->End();
  waiter.join();
  EXPECT_EQ(result.load(), -1);
  EXPECT_EQ(model->PendingInterrupt(), 0u);
  EXPECT_FALSE(app->Exists(0));
  bool created = false;
  EXPECT_FALSE(app->FindOrCreate(0, 0, created));  // nothing is made after the end
  EXPECT_EQ(app->AwaitEvent(), -1);
  app.reset();
  // The instrument is free again.
  UsbConnection next(0);
  EXPECT_TRUE(next.Open());
}

// A call that never leaves (its thread parked by an exiting JVM) holds the
// end up to its bound only; its connection is then neither closed nor
// freed under it, and the rest of the table ends as usual.
TEST_F(Table, EndAbandonsACallStillInsideAtItsBoundAndClosesTheRest) {
  auto first = Plug({}, 1);
  auto second = Plug({}, 2);
  ASSERT_TRUE(platform::SetTimingOverrides("fennick.endWait=50;fennick.readTimeout=50"));
  auto app = std::make_unique<App>();
  LinkHold inside = EnsurePipe(*app, 0, kPipeBulkOut);
  ASSERT_TRUE(inside);
  ASSERT_TRUE(EnsurePipe(*app, 1, kPipeBulkOut));
  app->End();
  EXPECT_FALSE(app->Exists(0));
  EXPECT_FALSE(app->Exists(1));
  UsbConnection& connection = inside->Connection();
  EXPECT_TRUE(connection.Cancelled());  // it refuses new transfers
  EXPECT_TRUE(connection.IsOpen());
  EXPECT_TRUE(connection.HasPipe(kPipeBulkOut));
  Put(*connection.Queue(kPipeBulkOut), {1, 2});
  EXPECT_EQ(connection.Queue(kPipeBulkOut)->Count(), 2u);
  UsbConnection again(0);
  EXPECT_FALSE(again.Open());  // still claimed by the abandoned connection
  UsbConnection other(1);
  EXPECT_TRUE(other.Open());  // the connection without a call was closed
  other.Close();
  // Once the call leaves and the table goes, the last holder frees it.
  inside.Release();
  app.reset();
  EXPECT_TRUE(again.Open());
}

// Removal while other threads read, write, flush, wait and connect on the
// same address: every call ends, none uses a freed connection.
TEST_F(Table, RemovalRacesTheCallsThatUseTheConnection) {
  auto model = Plug();
  model->echo = false;  // reads wait for their time-out unless cancelled
  ASSERT_TRUE(platform::SetTimingOverrides("fennick.readTimeout=2000;fennick.writeTimeout=2000"));
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    fennick::Connect(app_, 0, kPipeBulkIn, 0, false);
    fennick::Connect(app_, 0, kPipeBulkOut, 0, false);
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    callers.emplace_back([&] {
      while (!stop) {
        if (LinkHold link = app_.Find(0)) ReadBulkByte(*link);
      }
    });
    callers.emplace_back([&] {
      while (!stop) {
        if (LinkHold link = app_.Find(0)) {
          Put(*link->Connection().Queue(kPipeBulkOut), {1, 2, 3});
          if (link->Opened()) link->Connection().Flush();
        }
      }
    });
    callers.emplace_back([&] {
      while (!stop) {
        fennick::Connect(app_, 0, kPipeBulkIn, 0, false);
        platform::SleepMs(1);
      }
    });
    std::atomic<int> awaited{-2};
    std::thread waiter([&] { awaited = app_.AwaitEvent(); });
    platform::SleepMs(5);
    app_.Remove(0);
    stop = true;
    for (auto& t : callers) t.join();
    app_.Remove(0);  // the connecting thread may have made it again
    // The waiter still waits (nothing had interrupt data); end it through
    // a connection that has some.
    fennick::Connect(app_, 1, kPipeInterruptIn, 0, false);
    ASSERT_TRUE(WaitUntil([&] { return model->PendingInterrupt() == InterruptReader::kBuffers; }));
    ASSERT_EQ(model->EmitEvents(1), 0u);
    waiter.join();
    EXPECT_EQ(awaited.load(), 1);
    app_.Remove(1);
  }
}

TEST_F(Table, TwoCallsOnANewAddressMakeOneEntryAndOneOpen) {
  auto model = Plug();
  constexpr int kCallers = 4;
  std::atomic<int> opened{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&] {
      if (EnsurePipe(app_, 0, kPipeBulkOut)) ++opened;
    });
  }
  for (auto& t : callers) t.join();
  // A second open would have failed: the first holds the claim.
  EXPECT_EQ(opened.load(), kCallers);
}

}  // namespace
}  // namespace fennick::testing
