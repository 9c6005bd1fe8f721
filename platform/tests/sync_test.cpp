// Events, waits for several events and the re-entrant timed lock.
#include "platform/sync.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "platform/error.hpp"

namespace platform {
namespace {

// A bound for waits that must succeed: reached only when the code is broken.
constexpr std::uint32_t kBoundMs = 10000;

struct EventCase {
  // Manual events stay set after a successful wait; auto events are cleared by it.
  EventReset reset;
  bool initiallySet;
  // Whether Set() is called after construction and before the first poll.
  bool setBeforeWait;
  bool firstWait;   // result of the first poll
  bool secondWait;  // result of a second poll right after
};

class EventStates : public ::testing::TestWithParam<EventCase> {};

// Wait(0) polls without blocking. For the auto case that starts set, the first poll succeeds and
// clears the event, so the second poll fails and IsSet is false; a manual event stays set through
// both polls. Reset clears either kind.
TEST_P(EventStates, PollsConsumeOnlyAutoResetEvents) {
  const EventCase& c = GetParam();
  Event event(c.reset, c.initiallySet);
  if (c.setBeforeWait) event.Set();
  EXPECT_EQ(event.Wait(0), c.firstWait);
  EXPECT_EQ(event.Wait(0), c.secondWait);
  EXPECT_EQ(event.IsSet(), c.secondWait);
  event.Reset();
  EXPECT_FALSE(event.Wait(0));
}

// Every reset, initial-state and Set combination appears once, so the generated names, such as
// AutoSetThenSet, are unique.
INSTANTIATE_TEST_SUITE_P(ResetKindInitialStateAndSet, EventStates,
                         ::testing::Values(EventCase{EventReset::kManual, false, false, false,
                                                     false},
                                           EventCase{EventReset::kManual, true, false, true, true},
                                           EventCase{EventReset::kManual, false, true, true, true},
                                           EventCase{EventReset::kManual, true, true, true, true},
                                           EventCase{EventReset::kAuto, false, false, false, false},
                                           EventCase{EventReset::kAuto, true, false, true, false},
                                           EventCase{EventReset::kAuto, false, true, true, false},
                                           EventCase{EventReset::kAuto, true, true, true, false}),
                         [](const ::testing::TestParamInfo<EventCase>& info) {
                           const EventCase& c = info.param;
                           return std::string(c.reset == EventReset::kAuto ? "Auto" : "Manual") +
                                  (c.initiallySet ? "Set" : "Clear") +
                                  (c.setBeforeWait ? "ThenSet" : "");
                         });

TEST(Event, ShortTimeOutWithoutSetGivesUp) {
  Event event(EventReset::kManual);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(event.Wait(2));
  // A timed-out wait must still last its full 2 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2));
}

TEST(Event, SetFromAnotherThreadReleasesWaitWithoutLimit) {
  for (EventReset reset : {EventReset::kManual, EventReset::kAuto}) {
    Event event(reset);
    // Set may run before or after Wait starts; either way Wait must return true.
    std::thread setter([&] { event.Set(); });
    EXPECT_TRUE(event.Wait(kInfinite));
    setter.join();
    EXPECT_EQ(event.IsSet(), reset == EventReset::kManual);
  }
}

// Two waiters and two Sets of one auto-reset event: each Set releases one
// wait and is consumed by it, so the event ends clear.  Had one Set released
// both, the second would stay set.
TEST(Event, OneSetOfAutoResetEventReleasesExactlyOneOfTwoWaiters) {
  Event event(EventReset::kAuto);
  std::atomic<int> released{0};
  // Each waiter counts itself only if a Set releases it before the bound.
  const auto waiter = [&] {
    if (event.Wait(kBoundMs)) released.fetch_add(1);
  };
  std::thread first(waiter);
  std::thread second(waiter);
  event.Set();
  // Waiting until one waiter is released before the second Set keeps the two Sets from landing on
  // an event that is already set, which would merge them into one.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  while (released.load() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  ASSERT_GE(released.load(), 1);
  event.Set();
  first.join();
  second.join();
  EXPECT_EQ(released.load(), 2);
  // Both Sets were consumed, one by each waiter.
  EXPECT_FALSE(event.Wait(0)) << "one Set released two waits";
}

struct PrecedenceCase {
  EventReset reset;
  bool winnerStaysSet;
};

class WaitPrecedence : public ::testing::TestWithParam<PrecedenceCase> {};

TEST_P(WaitPrecedence, FirstSetEventInArrayOrderWinsAndOnlyItIsConsumed) {
  const PrecedenceCase& c = GetParam();
  // Built from prvalues, which C++17 constructs in place in the array.
  std::array<Event, 5> events{Event(c.reset), Event(c.reset), Event(c.reset), Event(c.reset),
                              Event(c.reset)};
  std::array<Event*, 5> list{&events[0], &events[1], &events[2], &events[3], &events[4]};
  events[2].Set();
  events[4].Set();
  // WaitForAny returns the index of the first set event in list order; 2 comes before 4.
  EXPECT_EQ(WaitForAny(list, 0), 2u);
  EXPECT_EQ(events[2].IsSet(), c.winnerStaysSet);
  // Only the winner is consumed: event 4 stays set for both reset kinds.
  EXPECT_TRUE(events[4].IsSet());
  EXPECT_FALSE(events[0].IsSet());
  EXPECT_FALSE(events[3].IsSet());
  // A kept manual winner wins again; a consumed auto winner leaves event 4 to win.
  EXPECT_EQ(WaitForAny(list, kBoundMs), c.winnerStaysSet ? 2u : 4u);
}

INSTANTIATE_TEST_SUITE_P(ResetKinds, WaitPrecedence,
                         ::testing::Values(PrecedenceCase{EventReset::kAuto, false},
                                           PrecedenceCase{EventReset::kManual, true}),
                         [](const ::testing::TestParamInfo<PrecedenceCase>& info) {
                           return std::string(info.param.reset == EventReset::kAuto ? "Auto"
                                                                                    : "Manual");
                         });

TEST(WaitForAny, PollWithNothingSetTimesOut) {
  Event a(EventReset::kAuto);
  Event b(EventReset::kManual);
  std::array<Event*, 2> list{&a, &b};
  // A plain poll and a 2 ms wait both end with kWaitTimeout.
  EXPECT_EQ(WaitForAny(list, 0), kWaitTimeout);
  EXPECT_EQ(WaitForAny(list, 2), kWaitTimeout);
}

TEST(WaitForAny, WakesWhenAnotherThreadSetsALaterEvent) {
  Event a(EventReset::kAuto);
  Event b(EventReset::kAuto);
  std::array<Event*, 2> list{&a, &b};
  std::thread setter([&] { b.Set(); });
  // Index 1 is b; as an auto event, b is consumed by the wait.
  EXPECT_EQ(WaitForAny(list, kBoundMs), 1u);
  setter.join();
  EXPECT_FALSE(b.IsSet());
  // The waiter is gone from both events: setting them later is harmless.
  a.Set();
  // a is still set, so no waiter left behind by WaitForAny took it.
  EXPECT_TRUE(a.Wait(0));
}

TEST(WaitForAny, AnAutoResetEventReleasesOneOfAWaitAndAWaitForAny) {
  Event shared(EventReset::kAuto);
  Event other(EventReset::kAuto);
  // shared is at index 1 of the list, which is what the multiple-event waiter checks for.
  std::array<Event*, 2> list{&other, &shared};
  std::atomic<int> released{0};
  std::thread single([&] {
    if (shared.Wait(kBoundMs)) released.fetch_add(1);
  });
  std::thread multiple([&] {
    if (WaitForAny(list, kBoundMs) == 1u) released.fetch_add(1);
  });
  shared.Set();
  // As in the two-waiter test, the second Set waits for the first release so the two Sets stay
  // separate.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  while (released.load() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  shared.Set();
  single.join();
  multiple.join();
  EXPECT_EQ(released.load(), 2);
  // Each Set was consumed by exactly one of the two waits.
  EXPECT_FALSE(shared.IsSet());
}

TEST(WaitForAny, EmptyListOrNullEntryFailsWithInvalidParameter) {
  // Starts set, so the final check can see whether a failed call consumed it.
  Event a(EventReset::kAuto, true);
  std::array<Event*, 2> withNull{&a, nullptr};
  for (std::span<Event* const> list :
       {std::span<Event* const>{}, std::span<Event* const>(withNull)}) {
    // Cleared first so the check below shows that WaitForAny set the error itself.
    SetLastError(0);
    EXPECT_EQ(WaitForAny(list, 0), kWaitFailed);
    EXPECT_EQ(LastError(), win32::kInvalidParameter);
  }
  EXPECT_TRUE(a.IsSet()) << "a failed wait consumed an event";
}

TEST(RecursiveTimedMutex, HolderReentersAndReleasesLevelByLevel) {
  RecursiveTimedMutex mutex;
  mutex.lock();
  // With lock, try_lock, LockMs and try_lock_for all succeeding, the holder now holds four levels.
  EXPECT_TRUE(mutex.try_lock());
  EXPECT_TRUE(mutex.LockMs(0));
  EXPECT_TRUE(mutex.try_lock_for(std::chrono::milliseconds(0)));
  // Probes from a new thread, because a try_lock on the holding thread would just enter another
  // level.
  const auto otherTakes = [&] {
    bool taken = false;
    std::thread other([&] {
      taken = mutex.try_lock();
      if (taken) mutex.unlock();
    });
    other.join();
    return taken;
  };
  // After one, two and three of the four unlocks the mutex must still be held.
  for (int level = 0; level < 3; ++level) {
    mutex.unlock();
    EXPECT_FALSE(otherTakes()) << "free after " << level + 1 << " of 4 unlocks";
  }
  mutex.unlock();
  EXPECT_TRUE(otherTakes());
}

TEST(RecursiveTimedMutex, AnotherThreadsTimedLockGivesUpAtItsTimeOut) {
  RecursiveTimedMutex mutex;
  // Held by the main thread for the whole test.
  std::unique_lock holder(mutex);
  constexpr std::uint32_t kTimeoutMs = 20;
  bool taken = true;
  std::chrono::steady_clock::duration waited{};
  std::thread other([&] {
    const auto start = std::chrono::steady_clock::now();
    taken = mutex.LockMs(kTimeoutMs);
    waited = std::chrono::steady_clock::now() - start;
    if (taken) mutex.unlock();
  });
  other.join();
  EXPECT_FALSE(taken);
  // A failed timed lock must still have waited its full timeout.
  EXPECT_GE(waited, std::chrono::milliseconds(kTimeoutMs));
  // An unlock by a thread that does not hold it changes nothing.
  std::thread stranger([&] { mutex.unlock(); });
  stranger.join();
  // The stranger's unlock did not release the main thread's hold, so this try_lock still fails.
  std::thread again([&] {
    taken = mutex.try_lock();
    if (taken) mutex.unlock();
  });
  again.join();
  EXPECT_FALSE(taken);
}

TEST(RecursiveTimedMutex, WaitingLockGetsItWhenTheHolderReleases) {
  RecursiveTimedMutex mutex;
  mutex.lock();
  // Set by the other thread just before it locks, so the unlock below comes after that thread has
  // started. Its LockMs may begin before or after the unlock; either way it must succeed.
  Event waiting(EventReset::kManual);
  bool taken = false;
  std::thread other([&] {
    waiting.Set();
    taken = mutex.LockMs(kBoundMs);
    if (taken) mutex.unlock();
  });
  ASSERT_TRUE(waiting.Wait(kBoundMs));
  mutex.unlock();
  other.join();
  EXPECT_TRUE(taken);
  // std::lock_guard compiles only for a type with lock and unlock.
  std::lock_guard guard(mutex);  // meets the standard Lockable requirements
}

}  // namespace
}  // namespace platform
