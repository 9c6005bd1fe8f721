/*
 * Set range-checks and narrows the value, then stores the point under the table's mutex. Snapshot
 * copies all curves under that same mutex, so it never sees a half-stored point.
 */
#include "evaluation/tamsel/user_buffers.hpp"

#include "evaluation/tamsel/single_precision.hpp"

namespace tamsel {

bool UserBufferTable::Set(int buffer, int temperatureIndex, double pH) {
  if (buffer < 0 || buffer >= kUserBufferCount || temperatureIndex < 0 ||
      temperatureIndex >= kPointCount)
    return false;
  // Narrowing runs before the lock is taken, so the held section is only the store.
  const float value = NarrowToFloat(pH);
  std::lock_guard lock(mutex_);
  curves_[static_cast<std::size_t>(buffer)][static_cast<std::size_t>(temperatureIndex)] = value;
  return true;
}

UserCurves UserBufferTable::Snapshot() const {
  std::lock_guard lock(mutex_);
  return curves_;
}

UserBufferTable& SharedUserBuffers() {
  static UserBufferTable table;
  return table;
}

}  // namespace tamsel
