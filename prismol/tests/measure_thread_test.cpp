// The measuring thread's slot walked through every transition by itself,
// with no device, and the wake-ups it owes: each owed wake-up is paid
// once, a cancelled one never, and one being delivered is neither taken
// back nor waited for by the thread that delivers it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "prismol/list/callbacks.hpp"
#include "prismol/list/record_shadow.hpp"

namespace prismol::testing {
namespace {

using State = MeasureThread::State;
using Claim = MeasureThread::Claim;

void* const kThread = reinterpret_cast<void*>(std::uintptr_t{0x5100});
void* const kOtherThread = reinterpret_cast<void*>(std::uintptr_t{0x5200});

// Records each interrupt; `during` runs inside the next one, as a host's
// interrupt() would.
class InterruptRecorder : public JavaCallbacks {
 public:
  void SendEvent(int, const std::string&) override {}
  void InterruptMeasurement(void* reference) override {
    {
      std::lock_guard lock(mutex_);
      interrupted.push_back(reference);
    }
    if (during) {
      const std::function<void()> once = std::move(during);
      during = nullptr;
      once();
    }
  }
  std::vector<void*> Interrupted() {
    std::lock_guard lock(mutex_);
    return interrupted;
  }

  std::function<void()> during;

 private:
  std::mutex mutex_;
  std::vector<void*> interrupted;
};

// What the sides do to the slot.
enum class Side {
  kBeginStart,   // the start hands the thread over
  kStarted,      // the start's answer: started
  kStartFailed,  // the start's answer: failed
  kTake,         // a stop, a removal or the end
  kTakeToFill,   // a completion
  kFilled,       // that completion's spectrum is filled (its ticket back)
  kAbandon,      // the thread measures again
  kAbandonOther  // another thread measures again
};

const char* NameOf(Side side) {
  switch (side) {
    case Side::kBeginStart:
      return "begin start";
    case Side::kStarted:
      return "started";
    case Side::kStartFailed:
      return "start failed";
    case Side::kTake:
      return "take";
    case Side::kTakeToFill:
      return "take to fill";
    case Side::kFilled:
      return "filled";
    case Side::kAbandon:
      return "abandon";
    case Side::kAbandonOther:
      return "abandon by another thread";
  }
  return "?";
}

// The slot with the ticket its last completion took.
struct Slot {
  MeasureThread thread;
  MeasureThread::FillTicket ticket = MeasureThread::kNoFill;

  // What one side did: its claim (and wake-up), and a reference given back.
  struct Outcome {
    MeasureThread::Taken taken;
    void* back = nullptr;
  };

  Outcome Apply(Side side) {
    Outcome outcome;
    switch (side) {
      case Side::kBeginStart:
        thread.BeginStart(kThread);
        break;
      case Side::kStarted:
        outcome.taken = thread.Started();
        break;
      case Side::kStartFailed:
        outcome.back = thread.StartFailed();
        break;
      case Side::kTake:
        outcome.taken = thread.Take();
        break;
      case Side::kTakeToFill: {
        const MeasureThread::TakenToFill taken = thread.TakeToFill();
        outcome.taken = taken.taken;
        if (taken.fill != MeasureThread::kNoFill) ticket = taken.fill;
        break;
      }
      case Side::kFilled:
        outcome.taken = thread.Filled(ticket);
        break;
      case Side::kAbandon:
        outcome.back = thread.Abandon([](void* reference) { return reference == kThread; });
        break;
      case Side::kAbandonOther:
        outcome.back = thread.Abandon([](void* reference) { return reference == kOtherThread; });
        break;
    }
    return outcome;
  }
};

// The sides that lead from a fresh slot into each state.
std::vector<Side> PathTo(State state) {
  switch (state) {
    case State::kIdle:
      return {};
    case State::kStarting:
      return {Side::kBeginStart};
    case State::kStartingEnded:
      return {Side::kBeginStart, Side::kTake};
    case State::kStartingEndedFilling:
      return {Side::kBeginStart, Side::kTakeToFill};
    case State::kStartedFilling:
      return {Side::kBeginStart, Side::kTakeToFill, Side::kStarted};
    case State::kWaiting:
      return {Side::kBeginStart, Side::kStarted};
    case State::kAbandoned:
      return {Side::kBeginStart, Side::kStarted, Side::kAbandon};
    case State::kAbandonedFilling:
      return {Side::kBeginStart, Side::kTakeToFill, Side::kStarted, Side::kAbandon};
  }
  return {};
}

// One transition: from a state, one side's move, the state it leaves and
// what the side takes: its claim, whether it owes the thread a wake-up
// (paid by an interrupt), whether it gets the reference back to release.
struct Transition {
  State from;
  Side side;
  State to;
  Claim claim;
  bool owesWakeUp;
  bool referenceBack;
};

constexpr bool kOwes = true;
constexpr bool kBack = true;

const Transition kTransitions[] = {
    {State::kIdle, Side::kBeginStart, State::kStarting, Claim::kNobody, false, false},
    {State::kIdle, Side::kTake, State::kIdle, Claim::kNobody, false, false},
    {State::kIdle, Side::kTakeToFill, State::kIdle, Claim::kNobody, false, false},
    {State::kIdle, Side::kAbandon, State::kIdle, Claim::kNobody, false, false},

    {State::kStarting, Side::kStarted, State::kWaiting, Claim::kNobody, false, false},
    {State::kStarting, Side::kStartFailed, State::kIdle, Claim::kNobody, false, kBack},
    {State::kStarting, Side::kTake, State::kStartingEnded, Claim::kToTheStart, false, false},
    {State::kStarting, Side::kTakeToFill, State::kStartingEndedFilling, Claim::kToTheStart, false,
     false},
    {State::kStarting, Side::kAbandon, State::kStarting, Claim::kNobody, false, false},

    {State::kStartingEnded, Side::kStarted, State::kIdle, Claim::kWakeUp, kOwes, false},
    {State::kStartingEnded, Side::kStartFailed, State::kIdle, Claim::kNobody, false, kBack},
    {State::kStartingEnded, Side::kTake, State::kStartingEnded, Claim::kToTheStart, false, false},
    {State::kStartingEnded, Side::kTakeToFill, State::kStartingEnded, Claim::kToTheStart, false,
     false},
    {State::kStartingEnded, Side::kAbandon, State::kStartingEnded, Claim::kNobody, false, false},

    {State::kStartingEndedFilling, Side::kStarted, State::kStartedFilling, Claim::kNobody, false,
     false},
    {State::kStartingEndedFilling, Side::kStartFailed, State::kIdle, Claim::kNobody, false, kBack},
    {State::kStartingEndedFilling, Side::kTake, State::kStartingEndedFilling, Claim::kToTheStart,
     false, false},
    {State::kStartingEndedFilling, Side::kTakeToFill, State::kStartingEndedFilling,
     Claim::kToTheStart, false, false},
    {State::kStartingEndedFilling, Side::kFilled, State::kStartingEnded, Claim::kNobody, false,
     false},
    {State::kStartingEndedFilling, Side::kAbandon, State::kStartingEndedFilling, Claim::kNobody,
     false, false},

    {State::kStartedFilling, Side::kTake, State::kStartedFilling, Claim::kNobody, false, false},
    {State::kStartedFilling, Side::kTakeToFill, State::kStartedFilling, Claim::kNobody, false,
     false},
    {State::kStartedFilling, Side::kFilled, State::kIdle, Claim::kWakeUp, kOwes, false},
    {State::kStartedFilling, Side::kAbandon, State::kAbandonedFilling, Claim::kNobody, false,
     kBack},
    {State::kStartedFilling, Side::kAbandonOther, State::kStartedFilling, Claim::kNobody, false,
     false},

    {State::kWaiting, Side::kTake, State::kIdle, Claim::kWakeUp, kOwes, false},
    {State::kWaiting, Side::kTakeToFill, State::kIdle, Claim::kWakeUp, kOwes, false},
    {State::kWaiting, Side::kFilled, State::kWaiting, Claim::kNobody, false, false},
    {State::kWaiting, Side::kAbandon, State::kAbandoned, Claim::kNobody, false, kBack},
    {State::kWaiting, Side::kAbandonOther, State::kWaiting, Claim::kNobody, false, false},

    {State::kAbandoned, Side::kTake, State::kIdle, Claim::kAbandoned, false, false},
    {State::kAbandoned, Side::kTakeToFill, State::kIdle, Claim::kAbandoned, false, false},
    {State::kAbandoned, Side::kAbandon, State::kAbandoned, Claim::kNobody, false, false},

    {State::kAbandonedFilling, Side::kTake, State::kIdle, Claim::kAbandoned, false, false},
    {State::kAbandonedFilling, Side::kTakeToFill, State::kIdle, Claim::kAbandoned, false, false},
    {State::kAbandonedFilling, Side::kFilled, State::kIdle, Claim::kNobody, false, false},
    {State::kAbandonedFilling, Side::kAbandon, State::kAbandonedFilling, Claim::kNobody, false,
     false},
};

TEST(MeasureThreadTest, EveryTransitionMovesTheSlotAndOwesWakeUpsAsItsTableSays) {
  for (const Transition& t : kTransitions) {
    SCOPED_TRACE(std::to_string(static_cast<int>(t.from)) + " " + NameOf(t.side));
    Slot slot;
    for (const Side side : PathTo(t.from)) {
      const Slot::Outcome outcome = slot.Apply(side);
      ASSERT_EQ(outcome.taken.claim == Claim::kWakeUp, false) << "on the way: " << NameOf(side);
    }
    ASSERT_EQ(slot.thread.Now(), t.from);
    const Slot::Outcome outcome = slot.Apply(t.side);
    EXPECT_EQ(slot.thread.Now(), t.to);
    EXPECT_EQ(slot.thread.Running(), t.to != State::kIdle);
    EXPECT_EQ(outcome.taken.claim, t.claim);
    EXPECT_EQ(outcome.back, t.referenceBack ? kThread : nullptr);
    // An owed wake-up interrupts the thread once; nothing else owes one.
    EXPECT_EQ(outcome.taken.wakeUp != kNoWakeUp, t.owesWakeUp);
    InterruptRecorder host;
    OwedWakeUps::OfProcess().Deliver(outcome.taken.wakeUp, &host);
    OwedWakeUps::OfProcess().Deliver(outcome.taken.wakeUp, &host);
    EXPECT_EQ(host.Interrupted(),
              t.owesWakeUp ? std::vector<void*>{kThread} : std::vector<void*>{});
  }
}

// A completion's ticket belongs to its start: after that start failed and
// a new one began, handing it back moves nothing, and the new start's
// thread still waits for its own completion.
TEST(MeasureThreadTest, ATicketOfAnEarlierStartIsHandedBackForNothing) {
  Slot slot;
  for (const Side side : {Side::kBeginStart, Side::kTakeToFill, Side::kStartFailed,
                          Side::kBeginStart, Side::kStarted}) {
    slot.Apply(side);
  }
  ASSERT_EQ(slot.thread.Now(), State::kWaiting);
  const MeasureThread::Taken filled = slot.thread.Filled(slot.ticket);
  EXPECT_EQ(filled.claim, Claim::kNobody);
  EXPECT_EQ(slot.thread.Now(), State::kWaiting);
  const MeasureThread::Taken taken = slot.thread.Take();
  EXPECT_EQ(taken.claim, Claim::kWakeUp);
  InterruptRecorder host;
  OwedWakeUps::OfProcess().Deliver(taken.wakeUp, &host);
  EXPECT_EQ(host.Interrupted(), std::vector<void*>{kThread});
}

// A completion the window meets before the start's mark was posted before
// that start: in any state it takes nothing, and the completion after the
// mark wakes the thread.
TEST(MeasureThreadTest, ACompletionBeforeTheStartsMarkTakesNothing) {
  for (const bool started : {false, true}) {
    SCOPED_TRACE(started ? "started" : "starting");
    MeasureThread thread;
    thread.BeginStart(kThread);
    const MeasureThread::FillTicket start = thread.AwaitMark();
    if (started) thread.Started();
    const State before = thread.Now();
    EXPECT_EQ(thread.TakeToFill().taken.claim, Claim::kNobody);
    thread.Marked(start - 1);
    EXPECT_EQ(thread.TakeToFill().taken.claim, Claim::kNobody);
    EXPECT_EQ(thread.Now(), before);
    thread.Marked(start);
    const MeasureThread::TakenToFill taken = thread.TakeToFill();
    EXPECT_EQ(taken.taken.claim, started ? Claim::kWakeUp : Claim::kToTheStart);
    if (!started) thread.Filled(taken.fill);
    const MeasureThread::Taken woken = started ? taken.taken : thread.Started();
    ASSERT_EQ(woken.claim, Claim::kWakeUp);
    InterruptRecorder host;
    OwedWakeUps::OfProcess().Deliver(woken.wakeUp, &host);
    EXPECT_EQ(host.Interrupted(), std::vector<void*>{kThread});
  }
}

bool SameAsThread(void* reference) { return reference == kThread; }

// An owed wake-up is cancelled by its thread measuring again, and then
// never delivered; one being delivered is no longer cancelled, its
// interrupt may cancel and deliver wake-ups itself, and only another
// thread waits for its delivery.
TEST(MeasureThreadTest, AWakeUpIsCancelledWhileOwedAndAwaitedWhileBeingDelivered) {
  OwedWakeUps& owed = OwedWakeUps::OfProcess();
  InterruptRecorder host;
  const WakeUp cancelled = owed.Owe(kThread);
  EXPECT_EQ(owed.Cancel(SameAsThread), std::vector<void*>{kThread});
  owed.Deliver(cancelled, &host);
  EXPECT_TRUE(host.Interrupted().empty());

  const WakeUp delivered = owed.Owe(kThread);
  const WakeUp other = owed.Owe(kOtherThread);
  std::atomic<bool> awaited{false};
  std::thread awaiting;
  std::vector<void*> cancelledDuring;
  host.during = [&] {
    // Inside the interrupt: neither cancelled nor waited for by itself,
    // and another wake-up is delivered meanwhile.
    cancelledDuring = owed.Cancel(SameAsThread);
    owed.AwaitDeliveries(SameAsThread);
    owed.Deliver(other, &host);
    awaiting = std::thread([&] {
      owed.AwaitDeliveries(SameAsThread);
      awaited = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(awaited.load()) << "the other thread waits until the interrupt returned";
  };
  owed.Deliver(delivered, &host);
  awaiting.join();
  EXPECT_TRUE(awaited.load());
  EXPECT_TRUE(cancelledDuring.empty());
  EXPECT_EQ(host.Interrupted(), (std::vector<void*>{kThread, kOtherThread}));
  owed.Deliver(delivered, &host);
  EXPECT_EQ(host.Interrupted().size(), 2u);
}

}  // namespace
}  // namespace prismol::testing
