// Time from the system's clocks.
#include "platform/clock.hpp"

#include <sched.h>
#include <time.h>

#include <cerrno>

namespace platform {
namespace {

constexpr std::uint64_t kMsPerSecond = 1000;
constexpr std::uint64_t kNsPerMs = 1000000;

std::uint64_t ClockMs(clockid_t clock) noexcept {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * kMsPerSecond +
         static_cast<std::uint64_t>(now.tv_nsec) / kNsPerMs;
}

}  // namespace

std::uint64_t MonotonicMs() noexcept { return ClockMs(CLOCK_MONOTONIC); }

void SleepMs(std::uint32_t ms) noexcept {
  if (ms == 0) {
    sched_yield();
    return;
  }
  timespec wakeUp{};
  clock_gettime(CLOCK_MONOTONIC, &wakeUp);
  wakeUp.tv_sec += static_cast<time_t>(ms / kMsPerSecond);
  wakeUp.tv_nsec += static_cast<long>((ms % kMsPerSecond) * kNsPerMs);
  if (wakeUp.tv_nsec >= static_cast<long>(kMsPerSecond * kNsPerMs)) {
    wakeUp.tv_nsec -= static_cast<long>(kMsPerSecond * kNsPerMs);
    ++wakeUp.tv_sec;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wakeUp, nullptr) == EINTR) {
  }
}

LocalTime LocalNow() noexcept {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  localtime_r(&now.tv_sec, &parts);
  const int millisecond = static_cast<int>(now.tv_nsec / static_cast<long>(kNsPerMs));
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                   parts.tm_wday,        parts.tm_hour,    parts.tm_min,
                   parts.tm_sec,         millisecond,      millisecond / 10};
}

std::uint32_t MsSinceBoot() noexcept { return static_cast<std::uint32_t>(ClockMs(CLOCK_BOOTTIME)); }

// The same clock as the local time and the time stamps read with it: time()
// reads a coarse clock that can lag it by a tick at a second's boundary.
std::int64_t WallClockSeconds() noexcept {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec);
}

}  // namespace platform
