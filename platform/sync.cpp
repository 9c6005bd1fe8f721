// Events built from a mutex and a condition variable; WaitForAny registers
// one waiter with every event of its list, so that a Set of any of them wakes
// it, and then consumes the first set event in list order.
#include "platform/sync.hpp"

#include <algorithm>

#include "platform/deadline.hpp"
#include "platform/error.hpp"

namespace platform {

static_assert(kInfinite == detail::kNoLimit);

// One WaitForAny call: woken whenever one of its events is set.
struct Event::Waiter {
  std::mutex mutex;
  std::condition_variable woken;
  bool signalled = false;
};

Event::Event(EventReset reset, bool initiallySet) : reset_(reset), set_(initiallySet) {}

Event::~Event() = default;

void Event::Set() noexcept {
  std::lock_guard lock(mutex_);
  if (set_) return;
  set_ = true;
  for (Waiter* waiter : waiters_) {
    std::lock_guard waiterLock(waiter->mutex);
    waiter->signalled = true;
    waiter->woken.notify_one();
  }
  // Every direct waiter re-checks under the lock; an auto-reset event is
  // consumed by the first that gets it, the others wait on.
  changed_.notify_all();
}

void Event::Reset() noexcept {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool Event::TryConsumeLocked() noexcept {
  if (!set_) return false;
  if (reset_ == EventReset::kAuto) set_ = false;
  return true;
}

bool Event::Wait(std::uint32_t timeoutMs) noexcept {
  std::unique_lock lock(mutex_);
  const detail::Deadline deadline(timeoutMs);
  if (!deadline.WaitUntil(changed_, lock, [this] { return set_; })) return false;
  return TryConsumeLocked();
}

bool Event::IsSet() const noexcept {
  std::lock_guard lock(mutex_);
  return set_;
}

void Event::AddWaiter(Waiter* waiter) {
  std::lock_guard lock(mutex_);
  waiters_.push_back(waiter);
}

void Event::RemoveWaiter(Waiter* waiter) noexcept {
  std::lock_guard lock(mutex_);
  waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
}

std::size_t WaitForAny(std::span<Event* const> events, std::uint32_t timeoutMs) noexcept {
  if (events.empty() || std::find(events.begin(), events.end(), nullptr) != events.end()) {
    SetLastError(win32::kInvalidParameter);
    return kWaitFailed;
  }
  const detail::Deadline deadline(timeoutMs);
  Event::Waiter waiter;
  std::size_t registered = 0;
  std::size_t result = kWaitFailed;
  try {
    for (Event* event : events) {
      event->AddWaiter(&waiter);
      ++registered;
    }
  } catch (...) {
    SetLastError(win32::kNotEnoughMemory);
  }
  while (registered == events.size()) {
    {
      std::lock_guard lock(waiter.mutex);
      waiter.signalled = false;
    }
    // A Set after this point marks the waiter, so the wait below returns.
    for (std::size_t i = 0; i < events.size() && result == kWaitFailed; ++i) {
      std::lock_guard lock(events[i]->mutex_);
      if (events[i]->TryConsumeLocked()) result = i;
    }
    if (result != kWaitFailed) break;
    std::unique_lock lock(waiter.mutex);
    if (!deadline.WaitUntil(waiter.woken, lock, [&waiter] { return waiter.signalled; })) {
      result = kWaitTimeout;
      break;
    }
  }
  for (std::size_t i = 0; i < registered; ++i) events[i]->RemoveWaiter(&waiter);
  return result;
}

void RecursiveTimedMutex::lock() { TryLockUntil(std::chrono::steady_clock::time_point::max()); }

bool RecursiveTimedMutex::try_lock() noexcept {
  std::lock_guard lock(mutex_);
  const auto self = std::this_thread::get_id();
  if (depth_ != 0 && owner_ != self) return false;
  owner_ = self;
  ++depth_;
  return true;
}

bool RecursiveTimedMutex::LockMs(std::uint32_t timeoutMs) {
  if (timeoutMs == kInfinite) {
    lock();
    return true;
  }
  return try_lock_for(std::chrono::milliseconds(timeoutMs));
}

bool RecursiveTimedMutex::TryLockUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  const auto self = std::this_thread::get_id();
  const auto free = [&] { return depth_ == 0 || owner_ == self; };
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    released_.wait(lock, free);
  } else if (!released_.wait_until(lock, deadline, free)) {
    return false;
  }
  owner_ = self;
  ++depth_;
  return true;
}

void RecursiveTimedMutex::unlock() noexcept {
  std::lock_guard lock(mutex_);
  if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
  if (--depth_ == 0) {
    owner_ = std::thread::id{};
    released_.notify_one();
  }
}

}  // namespace platform
