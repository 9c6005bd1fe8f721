// Transfers on the simulated bus: where an IN transfer ends, time-outs with
// partial counts, OUT data, and asynchronous transfers that complete exactly
// once (also when cancelled, aborted, stalled or unplugged).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <numeric>

#include "platform/error.hpp"
#include "platform/usb/backend.hpp"
#include "platform/usb/testbed/sim_device.hpp"

namespace {

using namespace platform::usb;
using platform::usb::testbed::SimDevice;
using platform::usb::testbed::SpectrometerLayout;
namespace win32 = platform::win32;

constexpr DeviceId kId{0x1209, 0x0111};
constexpr std::uint8_t kIn = 0x81;
constexpr std::uint8_t kOut = 0x02;
constexpr std::uint16_t kPacket = 64;
constexpr std::uint32_t kShortWaitMs = 20;   // a time-out that is meant to expire
constexpr std::uint32_t kLongWaitMs = 5000;  // a bound that is never meant to be reached

// Returns n byte values counting up from first and wrapping at 256, so Bytes(3, 20) is {20, 21,
// 22}. Because the values are consecutive, comparing a received buffer against Bytes(count) also
// checks that packets arrived in order and none was repeated.
std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first = 0) {
  std::vector<std::uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// Each test gets a freshly plugged device on bus 9, port 1, with an open handle and interface 0
// claimed. An ASSERT failing in SetUp stops the test before its body runs.
class UsbSimTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device_.Plug());
    ASSERT_EQ(Simulated().Open(device_.Path(), handle_), win32::kSuccess);
    ASSERT_EQ(handle_->ClaimInterface(0), win32::kSuccess);
  }

 public:
  // Public so that the case lambdas of the async test can reach both members through a
  // UsbSimTransfer&. device_ is declared before handle_, so handle_ is destroyed first, while its
  // device still exists. kPacket is the maximum packet size of every endpoint of the layout.
  SimDevice device_{SpectrometerLayout(kId, kPacket), 9, {1}};
  std::unique_ptr<DeviceHandle> handle_;
};

// Records completions of one asynchronous transfer.
struct Completions {
  // Guards results and data, which the callback appends to from whichever thread completes the
  // transfer.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<TransferResult> results;
  std::vector<std::vector<std::uint8_t>> data;
  // Number of further Submit calls the callback makes from inside itself. It resubmits only after
  // a successful completion, so an abort or failure ends the chain.
  int resubmitsLeft = 0;
  // The lambda captures this, so the Completions must outlive the transfer. Each test therefore
  // declares it before the transfer, which is then destroyed first.
  CompletionFn Callback() {
    return [this](AsyncTransfer& t, TransferResult r) {
      std::lock_guard lock(mutex);
      results.push_back(r);
      // Copies only the first r.count bytes, the part the completion reports as filled.
      data.emplace_back(t.Buffer().begin(),
                        t.Buffer().begin() + static_cast<std::ptrdiff_t>(r.count));
      if (resubmitsLeft > 0 && r.status == win32::kSuccess) {
        --resubmitsLeft;
        EXPECT_EQ(t.Submit(t.Buffer().size()), win32::kSuccess);
      }
      changed.notify_all();
    };
  }
  // Waits at most kLongWaitMs for n completions in all. It returns false instead of hanging when a
  // completion never comes, and the predicate is rechecked under the mutex after every wake.
  bool WaitFor(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(kLongWaitMs),
                            [&] { return results.size() >= n; });
  }
  std::size_t Count() {
    std::lock_guard lock(mutex);
    return results.size();
  }
};

// Each case queues packets and then reads them into a buffer of room bytes. For {64, 10, 64} with
// room 256, the 10-byte packet is short, so the read ends at 74 and the last packet stays queued.
// For {64, 64} with room 100, the first packet leaves 36 bytes free; the second packet does not
// fit, so the read gives kMoreData with count 64, and that packet is consumed too (0 left).
TEST_F(UsbSimTransfer, AnInTransferEndsAtAShortOrEmptyPacketOrWhenFullAndOverflowsOnALargePacket) {
  struct Case {
    const char* what;
    std::vector<std::size_t> packets;
    std::size_t room;
    std::uint32_t status;
    std::size_t count;
    std::size_t packetsLeft;
  };
  const Case cases[] = {
      {"short packet ends it", {64, 10, 64}, 256, win32::kSuccess, 74, 1},
      {"zero-length packet ends it", {64, 64, 0, 5}, 256, win32::kSuccess, 128, 1},
      {"full buffer ends it", {64, 64, 64}, 128, win32::kSuccess, 128, 1},
      {"packet larger than the room left overflows", {64, 64}, 100, win32::kMoreData, 64, 0},
      {"one short packet", {3}, 65536, win32::kSuccess, 3, 0},
  };
  for (const Case& c : cases) {
    std::uint8_t first = 0;
    for (std::size_t size : c.packets) {
      ASSERT_EQ(device_.QueuePacket(kIn, Bytes(size, first)), win32::kSuccess);
      first = static_cast<std::uint8_t>(first + size);
    }
    std::vector<std::uint8_t> buffer(c.room);
    const TransferResult r = handle_->Transfer(kIn, buffer, kLongWaitMs);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.count, c.count) << c.what;
    // The min keeps resize from ever growing the buffer, so only the bytes that were received are
    // compared.
    buffer.resize(std::min(r.count, buffer.size()));
    EXPECT_EQ(buffer, Bytes(r.count)) << c.what;
    EXPECT_EQ(platform_usb_sim_queued_packets(device_.Id(), kIn), c.packetsLeft) << c.what;
    // Drain what is left for the next case.
    std::vector<std::uint8_t> rest(kPacket);  // full after any one packet
    while (platform_usb_sim_queued_packets(device_.Id(), kIn))
      handle_->Transfer(kIn, rest, kLongWaitMs);
  }
}

// QueueIn cuts 150 bytes into packets of 64, 64 and 22. The short 22-byte packet ends the read at
// 150. QueuePacket refuses a packet over the maximum packet size, and it refuses a packet for an
// OUT endpoint.
TEST_F(UsbSimTransfer, QueuedDataIsCutIntoMaxPacketPackets) {
  ASSERT_EQ(device_.QueueIn(kIn, Bytes(150)), win32::kSuccess);
  EXPECT_EQ(platform_usb_sim_queued_packets(device_.Id(), kIn), 3u);
  std::vector<std::uint8_t> buffer(65536);
  const TransferResult r = handle_->Transfer(kIn, buffer, kLongWaitMs);
  EXPECT_EQ(r.status, win32::kSuccess);
  EXPECT_EQ(r.count, 150u);
  EXPECT_EQ(device_.QueuePacket(kIn, Bytes(kPacket + 1)), win32::kInvalidParameter);
  EXPECT_EQ(device_.QueuePacket(kOut, Bytes(1)), win32::kInvalidParameter);
}

// A full 64-byte packet does not end a 256-byte read, so the read keeps waiting and expires after
// 20 ms. It still reports the 64 bytes that arrived, and nothing stays pending on the endpoint
// afterwards.
TEST_F(UsbSimTransfer, ATimeOutReportsThePartThatArrived) {
  ASSERT_EQ(device_.QueuePacket(kIn, Bytes(kPacket)), win32::kSuccess);
  std::vector<std::uint8_t> buffer(4 * kPacket);
  const TransferResult r = handle_->Transfer(kIn, buffer, kShortWaitMs);
  EXPECT_EQ(r.status, win32::kTimeout);
  EXPECT_EQ(r.count, kPacket);
  EXPECT_EQ(platform_usb_sim_pending(device_.Id(), kIn), 0u);
}

// HoldOut makes the model keep OUT data without completing it, so the second write times out with
// count 0. OutTransfers counting 2 shows that the held write still reached the model.
TEST_F(UsbSimTransfer, OutDataReachesTheModelAndAHeldOutTimesOut) {
  auto data = Bytes(100);
  TransferResult r = handle_->Transfer(kOut, data, kLongWaitMs);
  EXPECT_EQ(r.status, win32::kSuccess);
  EXPECT_EQ(r.count, 100u);
  EXPECT_EQ(device_.Received(kOut), data);

  device_.HoldOut(true);
  r = handle_->Transfer(kOut, data, kShortWaitMs);
  EXPECT_EQ(r.status, win32::kTimeout);
  EXPECT_EQ(r.count, 0u);
  EXPECT_EQ(platform_usb_sim_pending(device_.Id(), kOut), 0u);
  EXPECT_EQ(device_.OutTransfers(kOut), 2u);
}

// The held transfer stays pending until the simulator hook completes it with a status and a count
// of 4 chosen by the test. A second Submit while the transfer is pending is refused.
TEST_F(UsbSimTransfer, AHeldOutCompletesWithTheModelsCount) {
  device_.HoldOut(true);
  Completions done;
  auto transfer = handle_->NewTransfer(kOut, 10, done.Callback());
  ASSERT_TRUE(transfer);
  ASSERT_EQ(transfer->Submit(10), win32::kSuccess);
  EXPECT_EQ(transfer->Submit(10), win32::kInvalidParameter);  // already pending
  EXPECT_EQ(platform_usb_sim_complete_pending(device_.Id(), kOut, win32::kSuccess, 4),
            win32::kSuccess);
  ASSERT_TRUE(done.WaitFor(1));
  // done.results is read below without its mutex, only after WaitFor has seen the entry and
  // AwaitIdle has returned.
  transfer->AwaitIdle();
  EXPECT_EQ(done.results[0].status, win32::kSuccess);
  EXPECT_EQ(done.results[0].count, 4u);
}

TEST_F(UsbSimTransfer, OutDataTheDeviceTookIsDeliveredWhenItVanishesAsItTakesIt) {
  // The device had the data: the transfer succeeds, and the next one finds
  // the device gone.
  auto data = Bytes(100);
  // The device takes the 100 bytes and unplugs as it takes them. The write still succeeds with the
  // full count, and the next write on the same handle reports kDeviceNotConnected.
  device_.UnplugOnOut(true);
  TransferResult r = handle_->Transfer(kOut, data, kLongWaitMs);
  EXPECT_EQ(r.status, win32::kSuccess);
  EXPECT_EQ(r.count, 100u);
  EXPECT_EQ(device_.Received(kOut), data);
  EXPECT_FALSE(device_.Plugged());
  EXPECT_EQ(handle_->Transfer(kOut, data, kLongWaitMs).status, win32::kDeviceNotConnected);

  // A transfer the device held ends with the unplug, not at its time-out.
  ASSERT_TRUE(device_.Plug());
  // After the replug a new handle is opened and its interface claimed; the old handle is left as
  // it is.
  std::unique_ptr<DeviceHandle> again;
  ASSERT_EQ(Simulated().Open(device_.Path(), again), win32::kSuccess);
  ASSERT_EQ(again->ClaimInterface(0), win32::kSuccess);
  device_.HoldOut(true);
  device_.UnplugOnOut(true);
  // Both HoldOut and UnplugOnOut are set, so the write ends through the unplug with count 0, well
  // before its 5000 ms bound.
  r = again->Transfer(kOut, data, kLongWaitMs);
  EXPECT_EQ(r.status, win32::kDeviceNotConnected);
  EXPECT_EQ(r.count, 0u);
}

// Each case ends a pending 512-byte IN transfer in a different way and checks that the transfer
// completes exactly once with the expected status. The unplug case comes last because the device
// stays unplugged afterwards.
TEST_F(UsbSimTransfer, AsyncTransfersCompleteExactlyOnceWhateverEndsThem) {
  struct Case {
    const char* what;
    std::function<void(UsbSimTransfer&, AsyncTransfer&)> end;
    std::uint32_t status;
  };
  const Case cases[] = {
      {"cancel",
       [](UsbSimTransfer&, AsyncTransfer& t) {
         t.Cancel();
         // A second Cancel must not produce a second completion.
         t.Cancel();
       },
       win32::kOperationAborted},
      {"abort endpoint", [](UsbSimTransfer& f, AsyncTransfer&) { f.handle_->AbortEndpoint(kIn); },
       win32::kOperationAborted},
      {"stall",
       [](UsbSimTransfer& f, AsyncTransfer&) { platform_usb_sim_stall(f.device_.Id(), kIn, 1); },
       win32::kGenFailure},
      {"data, then a cancel too late",
       [](UsbSimTransfer& f, AsyncTransfer& t) {
         // The 5-byte short packet completes the read with success before the Cancel, which then
         // has nothing left to abort.
         f.device_.QueuePacket(kIn, Bytes(5));
         t.Cancel();
       },
       win32::kSuccess},
      {"unplug", [](UsbSimTransfer& f, AsyncTransfer&) { f.device_.Unplug(); },
       win32::kDeviceNotConnected},
  };
  for (const Case& c : cases) {
    Completions done;
    auto transfer = handle_->NewTransfer(kIn, 512, done.Callback());
    ASSERT_TRUE(transfer);
    ASSERT_EQ(transfer->Submit(512), win32::kSuccess) << c.what;
    c.end(*this, *transfer);
    ASSERT_TRUE(done.WaitFor(1)) << c.what;
    transfer->AwaitIdle();
    // WaitFor only proves that at least one completion arrived. Checking for exactly 1 after
    // AwaitIdle rules out a late duplicate.
    EXPECT_EQ(done.Count(), 1u) << c.what;
    EXPECT_EQ(done.results[0].status, c.status) << c.what;
    // Clears the stall set by the stall case, so that the next case starts on a working endpoint.
    platform_usb_sim_stall(device_.Id(), kIn, 0);
  }
  // After the unplug a submission fails at once.
  Completions none;
  auto transfer = handle_->NewTransfer(kIn, 64, none.Callback());
  ASSERT_TRUE(transfer);
  EXPECT_EQ(transfer->Submit(64), win32::kDeviceNotConnected);
}

// Every transfer fails with kGenFailure until ClearHalt is called. After that, a queued 2-byte
// packet is read normally.
TEST_F(UsbSimTransfer, AStalledEndpointFailsUntilItsHaltIsCleared) {
  platform_usb_sim_stall(device_.Id(), kIn, 1);
  std::vector<std::uint8_t> buffer(64);
  EXPECT_EQ(handle_->Transfer(kIn, buffer, kLongWaitMs).status, win32::kGenFailure);
  ASSERT_EQ(handle_->ClearHalt(kIn), win32::kSuccess);
  device_.QueuePacket(kIn, Bytes(2));
  const TransferResult r = handle_->Transfer(kIn, buffer, kLongWaitMs);
  EXPECT_EQ(r.status, win32::kSuccess);
  EXPECT_EQ(r.count, 2u);
}

// The first submission is made before any data exists. Each 3-byte packet is short and completes
// one submission, and the callback resubmits twice, giving 3 completions. The third completion
// holds the third packet, Bytes(3, 20).
TEST_F(UsbSimTransfer, ATransferResubmittedFromItsCompletionTakesTheNextData) {
  Completions done;
  done.resubmitsLeft = 2;
  auto transfer = handle_->NewTransfer(kIn, 256, done.Callback());
  ASSERT_TRUE(transfer);
  ASSERT_EQ(transfer->Submit(256), win32::kSuccess);
  for (std::uint8_t i = 0; i < 3; ++i)
    device_.QueuePacket(kIn, Bytes(3, static_cast<std::uint8_t>(10 * i)));
  ASSERT_TRUE(done.WaitFor(3));
  transfer.reset();  // nothing pending any more: destroyed at once
  ASSERT_EQ(done.data.size(), 3u);
  EXPECT_EQ(done.data[2], Bytes(3, 20));
}

// Destroying the transfer cancels it and returns only after the completion has run. That is why
// Count is already 1 right after reset, with kOperationAborted.
TEST_F(UsbSimTransfer, DestroyingAPendingTransferCancelsItAndWaitsForItsCompletion) {
  Completions done;
  auto transfer = handle_->NewTransfer(kIn, 64, done.Callback());
  ASSERT_TRUE(transfer);
  ASSERT_EQ(transfer->Submit(64), win32::kSuccess);
  transfer.reset();
  ASSERT_EQ(done.Count(), 1u);
  EXPECT_EQ(done.results[0].status, win32::kOperationAborted);
}

// Endpoint 0x85 is not in the layout, so NewTransfer returns null and sets LastError. A Submit
// larger than the 64-byte buffer is refused without calling the callback.
TEST_F(UsbSimTransfer, UnknownEndpointsAndOversizedSubmissionsAreRefused) {
  Completions done;
  EXPECT_FALSE(handle_->NewTransfer(0x85, 64, done.Callback()));
  EXPECT_EQ(platform::LastError(), win32::kInvalidParameter);
  auto transfer = handle_->NewTransfer(kIn, 64, done.Callback());
  ASSERT_TRUE(transfer);
  EXPECT_EQ(transfer->Submit(65), win32::kInvalidParameter);
  EXPECT_EQ(done.Count(), 0u);
}

// Four threads run 200 rounds each: odd threads do 64-byte IN reads, each fed one 1-byte packet,
// and even threads do 8-byte OUT writes. Whether the data or the Cancel wins, the counter must
// reach exactly 4 × 200 = 800, one completion per submission.
TEST_F(UsbSimTransfer, ManyThreadsSubmittingAndCancellingEachGetOneCompletionPerSubmission) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::atomic<int> completions{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto transfer = handle_->NewTransfer(t % 2 ? kIn : kOut, 64,
                                           [&](AsyncTransfer&, TransferResult) { ++completions; });
      for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(transfer->Submit(t % 2 ? 64 : 8), win32::kSuccess);
        if (t % 2) device_.QueuePacket(kIn, Bytes(1));
        transfer->Cancel();
        transfer->AwaitIdle();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(completions.load(), kThreads * kRounds);
}

}  // namespace
