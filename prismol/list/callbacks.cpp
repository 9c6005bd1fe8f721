/*
 * Keeps the process-wide map of wake-ups owed to host threads and queues the calls that list
 * updates collect while holding the list mutex. A wake-up is marked as delivering under the map's
 * mutex, then interrupted outside it, then erased, with paid_ notified. Cancel removes only
 * entries that are not delivering. AwaitDeliveries waits on paid_ until no other thread delivers
 * to the named thread. DeliverAfterRelease runs the update while locked and makes the collected
 * calls afterwards.
 */
#include "prismol/list/callbacks.hpp"

#include <utility>

namespace prismol {

namespace {
constexpr int kInterruptCall = 0;
}  // namespace

OwedWakeUps& OwedWakeUps::OfProcess() {
  // Never destroyed: a window thread may still deliver while the process
  // ends.
  static OwedWakeUps& owed = *new OwedWakeUps();
  return owed;
}

// last_ starts at kNoWakeUp (0), so the first number is 1 and 0 never names an owed wake-up.
WakeUp OwedWakeUps::Owe(void* threadReference) {
  if (threadReference == nullptr) return kNoWakeUp;
  std::lock_guard lock(mutex_);
  const WakeUp wakeUp = ++last_;
  owed_.emplace(wakeUp, Owed{threadReference});
  return wakeUp;
}

void OwedWakeUps::Deliver(WakeUp wakeUp, JavaCallbacks* callbacks) {
  void* threadReference = nullptr;
  {
    std::lock_guard lock(mutex_);
    const auto owed = owed_.find(wakeUp);
    // The wake-up is already paid, cancelled or being delivered by another call, so there is
    // nothing to do.
    if (owed == owed_.end() || owed->second.delivering) return;
    if (callbacks == nullptr) {
      owed_.erase(owed);
      return;
    }
    // Being delivered: no Cancel takes it back from here on, and a thread
    // that waits for its deliveries finds it until it is paid.
    owed->second.delivering = true;
    owed->second.deliverer = std::this_thread::get_id();
    threadReference = owed->second.threadReference;
  }
  bool paid = false;
  // Paying runs at most once, whether InterruptThen calls it, an exception unwinds, or the call
  // returns. It erases the entry and then wakes AwaitDeliveries.
  const auto pay = [this, wakeUp, &paid] {
    if (std::exchange(paid, true)) return;
    {
      std::lock_guard lock(mutex_);
      owed_.erase(wakeUp);
    }
    paid_.notify_all();
  };
  try {
    callbacks->InterruptThen(threadReference, pay);
  } catch (...) {
    pay();
    throw;
  }
  pay();
}

std::vector<void*> OwedWakeUps::Cancel(const std::function<bool(void*)>& same) {
  std::vector<void*> cancelled;
  std::lock_guard lock(mutex_);
  for (auto owed = owed_.begin(); owed != owed_.end();) {
    if (!owed->second.delivering && same(owed->second.threadReference)) {
      cancelled.push_back(owed->second.threadReference);
      owed = owed_.erase(owed);
    } else {
      ++owed;
    }
  }
  return cancelled;
}

bool OwedWakeUps::AwaitDeliveries(const std::function<bool(void*)>& same,
                                  std::chrono::milliseconds bound) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock lock(mutex_);
  // The predicate is checked again on each notify. It returns false if the bound runs out while
  // another thread still delivers.
  return paid_.wait_for(lock, bound, [&] {
    for (const auto& [wakeUp, owed] : owed_) {
      if (owed.delivering && owed.deliverer != self && same(owed.threadReference)) return false;
    }
    return true;
  });
}

void PendingCallbacks::AddEvent(int kind, std::string serialNumber) {
  calls_.push_back({kind, std::move(serialNumber), kNoWakeUp});
}

void PendingCallbacks::AddInterrupt(WakeUp wakeUp) {
  calls_.push_back({kInterruptCall, {}, wakeUp});
}

void PendingCallbacks::Deliver(JavaCallbacks& callbacks) {
  std::vector<Call> calls;
  // The swap empties calls_, so calls added during delivery are not made by this loop.
  calls.swap(calls_);
  for (const Call& call : calls) {
    // Wake-ups that are skipped here stay in the owed map.
    if (callbacks.StopDelivery()) return;
    if (call.kind == kInterruptCall) {
      OwedWakeUps::OfProcess().Deliver(call.wakeUp, &callbacks);
    } else {
      callbacks.SendEvent(call.kind, call.serialNumber);
    }
  }
}

bool DeliverAfterRelease(ListMutex& mutex, const std::function<void(PendingCallbacks&)>& update,
                         JavaCallbacks& callbacks) {
  PendingCallbacks pending;
  {
    ListLock lock(mutex);
    // No update runs and nothing is delivered.
    if (!lock.Held()) return false;
    update(pending);
  }
  pending.Deliver(callbacks);
  return true;
}

}  // namespace prismol
