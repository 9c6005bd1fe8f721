// "SpektrometerListMutex": a process-shared, robust, recursive mutex that
// lives in the companion object.  A holder that ended without releasing it
// leaves it to the next claimant, which logs, makes it consistent and goes on.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>

#include "platform/sync.hpp"
#include "platform/timing.hpp"

namespace prismol {

inline constexpr platform::Timing kListMutexWait{"prismol", "listMutexWait", 60000};

// Sets up the mutex in freshly zeroed shared memory; false when the system
// refuses the attributes.
bool InitListMutex(pthread_mutex_t* mutex) noexcept;

class ListMutex {
 public:
  explicit ListMutex(pthread_mutex_t* mutex) noexcept : mutex_(mutex) {}

  // Logs "initializer :: claimList" (trace) and waits at most the list
  // mutex time-out; true when the caller holds the mutex.
  bool Claim() noexcept;
  // Logs "initializer :: releaseList" (trace) and releases one level;
  // the release of the last level this thread held runs what was left for
  // it (RunAfterRelease).
  void Release() noexcept;

  // Whether this thread holds a list mutex.
  static bool HeldByThisThread() noexcept;
  // Runs `action` now when this thread holds no list mutex, else once it
  // has released the last one (calls into the host must never run under
  // the list mutex).
  static void RunAfterRelease(std::function<void()> action);

 private:
  pthread_mutex_t* mutex_;
};

// Holds the list mutex for a scope when the claim succeeded.
class ListLock {
 public:
  explicit ListLock(ListMutex& mutex) noexcept : mutex_(mutex), held_(mutex.Claim()) {}
  ~ListLock() {
    if (held_) mutex_.Release();
  }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;
  bool Held() const noexcept { return held_; }

 private:
  ListMutex& mutex_;
  bool held_;
};

}  // namespace prismol
