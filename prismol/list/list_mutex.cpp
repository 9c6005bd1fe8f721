#include "prismol/list/list_mutex.hpp"

#include <cerrno>
#include <ctime>
#include <vector>

#include "prismol/log/log_text.hpp"
#include "prismol/log/private_logger.hpp"

namespace prismol {

namespace {
constexpr long kNanosPerMs = 1000000;
constexpr long kNanosPerSecond = 1000000000;

// The wait runs on the monotonic clock.  ThreadSanitizer does not know
// pthread_mutex_clocklock (it would report every release as an unlock of an
// unlocked mutex), so its builds wait on the real-time clock instead.
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define PRISMOL_TIMEDLOCK_REALTIME 1
constexpr clockid_t kWaitClock = CLOCK_REALTIME;
#else
#define PRISMOL_TIMEDLOCK_REALTIME 0
constexpr clockid_t kWaitClock = CLOCK_MONOTONIC;
#endif
// The levels of list mutexes this thread holds, and what waits for their
// release.
thread_local int heldLevels = 0;
thread_local std::vector<std::function<void()>> afterRelease;
}  // namespace

bool ListMutex::HeldByThisThread() noexcept { return heldLevels > 0; }

void ListMutex::RunAfterRelease(std::function<void()> action) {
  if (!action) return;
  if (heldLevels > 0) {
    afterRelease.push_back(std::move(action));
    return;
  }
  action();
}

bool InitListMutex(pthread_mutex_t* mutex) noexcept {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return false;
  bool ok = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutex_init(mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  return ok;
}

bool ListMutex::Claim() noexcept {
  PRISMOL_LOG(JniCallsLog(), LogLevel::kTrace, "initializer :: claimList");
  if (mutex_ == nullptr) return false;
  const std::uint32_t waitMs = kListMutexWait.Ms();
  int result;
  if (waitMs == platform::kInfinite) {
    result = pthread_mutex_lock(mutex_);
  } else {
    timespec deadline{};
    clock_gettime(kWaitClock, &deadline);
    deadline.tv_sec += waitMs / 1000;
    deadline.tv_nsec += static_cast<long>(waitMs % 1000) * kNanosPerMs;
    if (deadline.tv_nsec >= kNanosPerSecond) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= kNanosPerSecond;
    }
#if PRISMOL_TIMEDLOCK_REALTIME
    result = pthread_mutex_timedlock(mutex_, &deadline);
#else
    result = pthread_mutex_clocklock(mutex_, kWaitClock, &deadline);
#endif
  }
  if (result == EOWNERDEAD) {
    PRISMOL_LOG(JniCallsLog(), LogLevel::kWarn,
                "initializer :: claimList -- Besitzer der Spektrometerliste beendet, Liste wird "
                "weiter benutzt");
    pthread_mutex_consistent(mutex_);
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer takes this answer for a failed lock: tell it we hold it.
    __tsan_mutex_pre_lock(mutex_, __tsan_mutex_write_reentrant);
    __tsan_mutex_post_lock(mutex_, __tsan_mutex_write_reentrant, 0);
#endif
    ++heldLevels;
    return true;
  }
  if (result == 0) ++heldLevels;
  return result == 0;
}

void ListMutex::Release() noexcept {
  PRISMOL_LOG(JniCallsLog(), LogLevel::kTrace, "initializer :: releaseList");
  if (mutex_ == nullptr) return;
  pthread_mutex_unlock(mutex_);
  if (heldLevels > 0 && --heldLevels == 0) {
    std::vector<std::function<void()>> actions;
    actions.swap(afterRelease);
    for (std::function<void()>& action : actions) action();
  }
}

}  // namespace prismol
