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

WakeUp OwedWakeUps::Owe(void* threadReference) {
  if (threadReference == nullptr) return kNoWakeUp;
  std::lock_guard lock(mutex_);
  const WakeUp wakeUp = ++last_;
  owed_.emplace(wakeUp, threadReference);
  return wakeUp;
}

void OwedWakeUps::Deliver(WakeUp wakeUp, JavaCallbacks* callbacks) {
  // The interrupt runs under the mutex: a thread that cancels its wake-ups
  // finds this one either still owed or already delivered.
  std::lock_guard lock(mutex_);
  const auto owed = owed_.find(wakeUp);
  if (owed == owed_.end()) return;
  void* const threadReference = owed->second;
  owed_.erase(owed);
  if (callbacks != nullptr) callbacks->InterruptMeasurement(threadReference);
}

std::vector<void*> OwedWakeUps::Cancel(const std::function<bool(void*)>& same) {
  std::vector<void*> cancelled;
  std::lock_guard lock(mutex_);
  for (auto owed = owed_.begin(); owed != owed_.end();) {
    if (same(owed->second)) {
      cancelled.push_back(owed->second);
      owed = owed_.erase(owed);
    } else {
      ++owed;
    }
  }
  return cancelled;
}

void PendingCallbacks::AddEvent(int kind, std::string serialNumber) {
  calls_.push_back({kind, std::move(serialNumber), kNoWakeUp});
}

void PendingCallbacks::AddInterrupt(WakeUp wakeUp) {
  calls_.push_back({kInterruptCall, {}, wakeUp});
}

void PendingCallbacks::Deliver(JavaCallbacks& callbacks) {
  std::vector<Call> calls;
  calls.swap(calls_);
  for (const Call& call : calls) {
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
    if (!lock.Held()) return false;
    update(pending);
  }
  pending.Deliver(callbacks);
  return true;
}

}  // namespace prismol
