// A process named so that a reused process id does not pass for it: the id
// and the start time (clock ticks after boot, from /proc).
#pragma once

#include <cstdint>

namespace prismol {

struct ProcessStamp {
  std::int32_t pid;
  std::uint32_t unused;
  std::uint64_t startTime;
};

// The calling process (computed once).
ProcessStamp SelfStamp() noexcept;

bool IsEmpty(const ProcessStamp& stamp) noexcept;
bool SameProcess(const ProcessStamp& a, const ProcessStamp& b) noexcept;

// Whether the process still runs (a zombie counts as ended).
bool IsAlive(const ProcessStamp& stamp) noexcept;

}  // namespace prismol
