// The user-defined buffer set: nine curves that the host fills point by
// point.  One table serves the whole process; every access is guarded, so
// concurrent callers neither tear it nor race on it.
#pragma once

#include <array>
#include <mutex>

#include "evaluation/tamsel/buffer_curves.hpp"
#include "evaluation/tamsel/buffer_sets.hpp"

namespace tamsel {

inline constexpr int kUserBufferCount = kSlotCount;  // user buffer b fills slot b of the user set

using UserCurves = std::array<BufferCurve, kUserBufferCount>;

class UserBufferTable {
 public:
  // Stores pH (narrowed to single precision) as point temperatureIndex of
  // user curve buffer.  Outside buffers 0 to 8 or indexes 0 to 19 nothing is
  // stored and false is returned.
  bool Set(int buffer, int temperatureIndex, double pH);

  // A consistent copy of all nine curves.
  UserCurves Snapshot() const;

 private:
  mutable std::mutex mutex_;
  UserCurves curves_{};  // all 0 (no values) at the start
};

// The process-wide table that the host's calls use.
UserBufferTable& SharedUserBuffers();

}  // namespace tamsel
