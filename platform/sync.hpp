// Events, waits for several events, and a re-entrant lock with time-out.
//
// These stand in for the kernel events and mutexes the libraries were
// designed around.  Every time-out is measured on the monotonic clock; the
// value kInfinite means "without limit" and stays so (the timing table never
// scales it).  An Event is self-contained (no state outside the object), so it
// may be set from any library of the process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace platform {

// A time-out without limit.
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

// Results of WaitForAny besides an index into the event list.
inline constexpr std::size_t kWaitTimeout = static_cast<std::size_t>(-1);
inline constexpr std::size_t kWaitFailed = static_cast<std::size_t>(-2);

enum class EventReset {
  kManual,  // stays set until Reset; releases every wait while set
  kAuto,    // consumed by the one wait it releases
};

class Event {
 public:
  // An event of the given reset kind, set from the start when initiallySet.
  explicit Event(EventReset reset, bool initiallySet = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Sets the event.  A manual-reset event releases every current and later
  // wait until Reset; an auto-reset event releases exactly one wait (a
  // current one, else the next) and is consumed by it.  Setting a set event
  // changes nothing.  Never blocks beyond a short internal lock.
  void Set() noexcept;

  // Clears the event.
  void Reset() noexcept;

  // Waits until the event is set or timeoutMs have passed (0 polls,
  // kInfinite waits without limit).  True when the event was set (an
  // auto-reset event is then consumed by this wait); false on time-out.
  bool Wait(std::uint32_t timeoutMs) noexcept;

  // Whether the event is set now, without consuming it.
  bool IsSet() const noexcept;

 private:
  friend std::size_t WaitForAny(std::span<Event* const> events, std::uint32_t timeoutMs) noexcept;
  struct Waiter;
  bool TryConsumeLocked() noexcept;
  void AddWaiter(Waiter* waiter);
  void RemoveWaiter(Waiter* waiter) noexcept;

  const EventReset reset_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool set_;
  std::vector<Waiter*> waiters_;  // WaitForAny calls that include this event
};

// Waits until one of the events is set or timeoutMs have passed (0 polls,
// kInfinite waits without limit).  Precedence is array order: when several
// are set, the first set one wins and only it is consumed (if auto-reset);
// the others stay as they are.  Returns the index of the winning event,
// kWaitTimeout on time-out, or kWaitFailed (last error kInvalidParameter)
// for an empty list or a null entry.
std::size_t WaitForAny(std::span<Event* const> events, std::uint32_t timeoutMs) noexcept;

// A mutex that its holder may take again (each lock needs its unlock), with
// a timed lock.  It meets the standard Lockable and TimedLockable
// requirements, so std::unique_lock and std::lock_guard work with it.
class RecursiveTimedMutex {
 public:
  RecursiveTimedMutex() = default;
  RecursiveTimedMutex(const RecursiveTimedMutex&) = delete;
  RecursiveTimedMutex& operator=(const RecursiveTimedMutex&) = delete;

  // Takes the lock, waiting without limit; re-entry by the holder succeeds
  // at once.
  void lock();

  // Takes the lock if free or already held by the caller; never waits.
  bool try_lock() noexcept;

  // Takes the lock, waiting at most `timeout`; false when it stayed taken
  // by another thread that long.
  template <class Rep, class Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout) {
    return TryLockUntil(std::chrono::steady_clock::now() +
                        std::chrono::ceil<std::chrono::steady_clock::duration>(timeout));
  }
  template <class Clock, class Duration>
  bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) {
    return try_lock_for(deadline - Clock::now());
  }

  // Takes the lock, waiting at most timeoutMs (kInfinite: without limit).
  bool LockMs(std::uint32_t timeoutMs);

  // Releases one level of the caller's hold; the lock is free after the
  // last.  Only the holder may call it.
  void unlock() noexcept;

 private:
  bool TryLockUntil(std::chrono::steady_clock::time_point deadline);

  std::mutex mutex_;
  std::condition_variable released_;
  std::thread::id owner_{};
  std::size_t depth_ = 0;
};

}  // namespace platform
