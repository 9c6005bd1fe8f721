// Time: the monotonic millisecond clock on which every time-out runs, sleeps,
// local time with hundredths, milliseconds since boot and the wall clock.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds on a monotonic clock (never set back, unaffected by changes
// of the wall clock), 64 bits, so it never wraps in practice.
std::uint64_t MonotonicMs() noexcept;

// Sleeps ms milliseconds on the monotonic clock (resumed after signals);
// 0 yields the processor.
void SleepMs(std::uint32_t ms) noexcept;

// The local date and time (time zone from the environment's TZ or the
// system's setting, never the process locale).
struct LocalTime {
  int year;         // e.g. 2026
  int month;        // 1..12
  int day;          // 1..31
  int dayOfWeek;    // 0 Sunday .. 6 Saturday
  int hour;         // 0..23
  int minute;       // 0..59
  int second;       // 0..60
  int millisecond;  // 0..999
  int hundredths;   // 0..99 (millisecond / 10)
};
LocalTime LocalNow() noexcept;

// Milliseconds since the system started (including suspended time), as an
// unsigned 32-bit value that wraps after about 49.7 days.
std::uint32_t MsSinceBoot() noexcept;

// Whole seconds since 1970-01-01 00:00 UTC.
std::int64_t WallClockSeconds() noexcept;

}  // namespace platform
