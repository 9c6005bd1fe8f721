// Callbacks are collected under the list mutex and delivered after release.
#include <atomic>
#include <thread>

#include "platform/timing.hpp"
#include "prismol/list/callbacks.hpp"
#include "prismol/tests/record_fixture.hpp"

namespace prismol::testing {
namespace {

// Records each call and whether another thread could take the list mutex
// at that moment (it cannot while any thread holds it).
class RecordingCallbacks : public JavaCallbacks {
 public:
  // The mutex is probed only from a separate thread, so a refused Claim means some thread holds
  // it.
  explicit RecordingCallbacks(ListMutex& mutex) : mutex_(mutex) {}
  void SendEvent(int kind, const std::string& serial) override {
    calls.push_back(std::to_string(kind) + " " + serial);
    CheckMutexFree();
  }
  void InterruptMeasurement(void* reference) override {
    calls.push_back(reference == this ? "interrupt" : "interrupt?");
    CheckMutexFree();
  }
  // Delivery stops once stopAfter calls have been recorded; -1 never stops it.
  bool StopDelivery() override {
    return stopAfter >= 0 && static_cast<int>(calls.size()) >= stopAfter;
  }

  std::vector<std::string> calls;
  int heldDuringCalls = 0;
  int stopAfter = -1;

 private:
  // A refused Claim returns quickly because SetUp sets the list mutex wait timing to 1.
  void CheckMutexFree() {
    bool free = false;
    std::thread probe([&] {
      free = mutex_.Claim();
      if (free) mutex_.Release();
    });
    probe.join();
    if (!free) ++heldDuringCalls;
  }
  ListMutex& mutex_;
};

class CallbacksTest : public RecordTest {
 protected:
  // Shortens the list mutex wait so the probes and the refused DeliverAfterRelease do not stall
  // the tests.
  void SetUp() override { ASSERT_TRUE(platform::SetTimingOverrides("prismol.listMutexWait=1")); }
  // Clears the overrides so later tests get the default timings.
  void TearDown() override { platform::SetTimingOverrides(""); }
};

TEST_F(CallbacksTest, NothingIsCalledUnderTheListMutex) {
  RecordingCallbacks callbacks(list.Mutex());
  bool updatedUnderMutex = false;
  EXPECT_TRUE(DeliverAfterRelease(
      list.Mutex(),
      [&](PendingCallbacks& pending) {
        // A second thread cannot have the mutex now: the update holds it.
        std::thread probe([&] { updatedUnderMutex = !list.Mutex().Claim(); });
        probe.join();
        pending.AddEvent(kDeviceAdded, "SN1");
        pending.AddEvent(kDeviceRemoved, "SN2");
        // The interrupt must come back carrying the callbacks object itself, or it is recorded as
        // "interrupt?".
        pending.AddInterrupt(OwedWakeUps::OfProcess().Owe(&callbacks));
        EXPECT_TRUE(callbacks.calls.empty());
      },
      callbacks));
  EXPECT_TRUE(updatedUnderMutex);
  EXPECT_EQ(callbacks.calls, (std::vector<std::string>{"1 SN1", "2 SN2", "interrupt"}));
  EXPECT_EQ(callbacks.heldDuringCalls, 0);
}

TEST_F(CallbacksTest, APendingExceptionStopsTheRemainingCallbacks) {
  RecordingCallbacks callbacks(list.Mutex());
  // With stopAfter 1, "A" is delivered, and StopDelivery then returns true before "B".
  callbacks.stopAfter = 1;
  PendingCallbacks pending;
  pending.AddEvent(kDeviceAdded, "A");
  pending.AddEvent(kDeviceAdded, "B");
  pending.Deliver(callbacks);
  EXPECT_EQ(callbacks.calls, std::vector<std::string>{"1 A"});
  // The undelivered "B" is discarded as well, not kept for a later Deliver.
  EXPECT_TRUE(pending.Empty());
}

TEST_F(CallbacksTest, NoMutexNoUpdateNoCallback) {
  RecordingCallbacks callbacks(list.Mutex());
  std::atomic<bool> held{false};
  std::atomic<bool> done{false};
  // The holder keeps the mutex until done is set, so DeliverAfterRelease cannot claim it and must
  // return false without running the update or any callback.
  std::thread holder([&] {
    list.Mutex().Claim();
    held = true;
    while (!done) std::this_thread::yield();
    list.Mutex().Release();
  });
  while (!held) std::this_thread::yield();
  bool ran = false;
  EXPECT_FALSE(DeliverAfterRelease(
      list.Mutex(), [&](PendingCallbacks&) { ran = true; }, callbacks));
  done = true;
  holder.join();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(callbacks.calls.empty());
}

}  // namespace
}  // namespace prismol::testing
