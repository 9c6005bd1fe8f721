// The spline objects behind the host's handles.  A handle is a positive id
// (an address does not fit a Java int), never 0 and never handed out again
// while its object lives; the table is guarded by a lock, and a call keeps
// its object alive even if another thread removes the handle meanwhile.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "evaluation/curvix/spline_object.hpp"

namespace curvix {

class SplineTable {
 public:
  // The new object's handle; 0 when the table has no free id.
  std::int32_t Add(std::shared_ptr<splParObj> spline);
  // The object of a handle, or null for a handle that names none.
  std::shared_ptr<splParObj> Find(std::int32_t handle) const;
  bool Remove(std::int32_t handle);
  std::size_t Size() const;

 private:
  mutable std::mutex lock_;
  std::map<std::int32_t, std::shared_ptr<splParObj>> splines_;
  std::int32_t next_ = 1;
};

// The process-wide table; its objects are released when the library unloads.
SplineTable& Splines();

// Point capacities that a new spline object accepts: 1 .. kCapacityLimit - 1.
// Null for any other capacity or when the memory cannot be had.
std::shared_ptr<splParObj> MakeSpline(std::int32_t capacity);

}  // namespace curvix
