/*
 * Maps positive int handles to shared spline objects: Add hands out ids in turn from next_,
 * skipping ids still in use, and each call takes the one mutex. Find returns a shared pointer, so
 * a caller's object outlives a concurrent Remove.
 */
#include "evaluation/curvix/spline_table.hpp"

#include <limits>
#include <new>

namespace curvix {

std::int32_t SplineTable::Add(std::shared_ptr<splParObj> spline) {
  if (!spline) return 0;
  std::lock_guard<std::mutex> guard(lock_);
  constexpr std::int32_t kLast = std::numeric_limits<std::int32_t>::max();
  // With fewer than kLast entries, at least one id in 1 .. kLast is free, so the search below
  // always ends.
  if (splines_.size() >= static_cast<std::size_t>(kLast)) return 0;
  while (splines_.count(next_) != 0) next_ = next_ == kLast ? 1 : next_ + 1;
  const std::int32_t handle = next_;
  // Wrapping to 1 after the largest id means 0 and negative ids are never issued.
  next_ = next_ == kLast ? 1 : next_ + 1;
  splines_.emplace(handle, std::move(spline));
  return handle;
}

std::shared_ptr<splParObj> SplineTable::Find(std::int32_t handle) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto it = splines_.find(handle);
  return it == splines_.end() ? nullptr : it->second;
}

bool SplineTable::Remove(std::int32_t handle) {
  std::shared_ptr<splParObj> released;  // freed after the lock is let go
  std::lock_guard<std::mutex> guard(lock_);
  const auto it = splines_.find(handle);
  if (it == splines_.end()) return false;
  released = std::move(it->second);
  splines_.erase(it);
  return true;
}

std::size_t SplineTable::Size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return splines_.size();
}

SplineTable& Splines() {
  static SplineTable table;
  return table;
}

std::shared_ptr<splParObj> MakeSpline(std::int32_t capacity) {
  if (capacity < 1 || capacity >= kCapacityLimit) return nullptr;
  // A failed allocation or a container fault in construction both become null, as for a refused
  // capacity.
  try {
    return std::make_shared<splParObj>(capacity);
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const ContainerFault&) {
    return nullptr;
  }
}

}  // namespace curvix
