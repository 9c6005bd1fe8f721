#include "prismol/list/callbacks.hpp"

#include <utility>

namespace prismol {

namespace {
constexpr int kInterruptCall = 0;
}  // namespace

void PendingCallbacks::AddEvent(int kind, std::string serialNumber) {
  calls_.push_back({kind, std::move(serialNumber), nullptr});
}

void PendingCallbacks::AddInterrupt(void* threadReference) {
  calls_.push_back({kInterruptCall, {}, threadReference});
}

void PendingCallbacks::Deliver(JavaCallbacks& callbacks) {
  std::vector<Call> calls;
  calls.swap(calls_);
  for (const Call& call : calls) {
    if (callbacks.StopDelivery()) return;
    if (call.kind == kInterruptCall) {
      callbacks.InterruptMeasurement(call.threadReference);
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
