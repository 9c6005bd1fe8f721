// The containers of the spline units: a running range of values and growable
// arrays whose lowest index is -1 (the smoothing spline addresses the element
// before the first knot).  Element i is kept in slot i + 1 of the store; a
// new store is always zero-filled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "evaluation/curvix/numerics.hpp"

namespace curvix {

// A container was asked for what it cannot give (a capacity out of bounds,
// an index outside -1 .. count, no memory).  The operation that raised it is
// abandoned; the library's outside turns it into a failure result.
struct ContainerFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Capacities accepted by the arrays: 0 <= capacity < kCapacityLimit.
inline constexpr std::int32_t kCapacityLimit = 2097050;

// Running minimum, maximum and span of the values taken.
struct rangeObj {
  double min = MaxDouble;
  double max = -MaxDouble;
  std::int32_t count = 0;
  double span = -MaxDouble;

  void Start(double x) {
    count = 1;
    min = max = x;
    span = 0.0;
  }
  void Include(double x) {
    ++count;
    if (x < min) {
      min = x;
      span = max - min;
    }
    if (x > max) {
      max = x;
      span = max - min;
    }
  }
};

template <class T>
class Min1ArrObj {
 public:
  Min1ArrObj() = default;
  explicit Min1ArrObj(std::int32_t capacity) { GetMemory(capacity); }

  std::int32_t Count() const { return count_; }
  std::int32_t Capacity() const { return capacity_; }
  bool HasStore() const { return !store_.empty(); }

  // Keeps everything when the array already holds exactly c elements;
  // otherwise a fresh zero-filled store for c elements and count 0.
  void GetMemory(std::int32_t c) {
    if (count_ == c) return;
    Release();
    if (c < 0 || c >= kCapacityLimit) throw ContainerFault("array capacity out of bounds");
    capacity_ = c;
    store_.assign(static_cast<std::size_t>(c) + 1, T{});
  }

  void Release() {
    store_.clear();
    store_.shrink_to_fit();
    count_ = 0;
    capacity_ = 0;
  }

  // Sets the number of elements in use (the store is not touched).
  void SetCount(std::int32_t n) {
    if (n < 0 || n > capacity_) throw ContainerFault("array count out of bounds");
    count_ = n;
  }

  // Inserts v at index i (0 <= i <= count); a full array grows by 16 slots.
  // The element at index -1 is not carried into a grown store.
  void InsertAt(std::int32_t i, T v) {
    if (i < 0 || i > count_) throw ContainerFault("insert position out of bounds");
    if (count_ < capacity_ && i < capacity_) {
      for (std::int32_t j = count_ - 1; j >= i; --j) Slot(j + 1) = Slot(j);
      Slot(i) = v;
    } else {
      const std::int32_t grown = capacity_ + 16;
      if (grown >= kCapacityLimit) throw ContainerFault("array capacity out of bounds");
      std::vector<T> fresh(static_cast<std::size_t>(grown) + 1, T{});
      for (std::int32_t j = 0; j < i; ++j) fresh[j + 1] = Slot(j);
      fresh[i + 1] = v;
      for (std::int32_t j = i; j < count_; ++j) fresh[j + 2] = Slot(j);
      store_.swap(fresh);
      capacity_ = grown;
    }
    ++count_;
    if (count_ <= i) count_ = i + 1;
  }

  // Element i for -1 <= i < capacity.
  T& operator[](std::int32_t i) { return Slot(i); }
  const T& operator[](std::int32_t i) const { return const_cast<Min1ArrObj*>(this)->Slot(i); }

  // The store from index -1 on, for the numeric loops (null without store).
  T* Base() { return store_.empty() ? nullptr : store_.data() + 1; }
  const T* Base() const { return store_.empty() ? nullptr : store_.data() + 1; }

  // Sets indices -1 .. count-1 to v.
  void Fill(T v) {
    if (store_.empty()) return;
    for (std::int32_t j = -1; j < count_; ++j) Slot(j) = v;
  }

  bool IsIndex(std::int32_t i) const { return i >= -1 && i <= count_; }

  // The interval of ascending elements that holds x: -1 below element 0,
  // i for element[i] <= x < element[i+1], count-2 from element[count-2] on.
  std::int32_t Locate(T x) const {
    std::int32_t lo = 0;
    std::int32_t hi = count_ - 1;
    while (lo < hi) {
      const std::int32_t mid = (lo + hi) / 2;
      if (x >= (*this)[mid]) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo - 1;
  }

 private:
  T& Slot(std::int32_t i) {
    if (i < -1 || i >= capacity_ || store_.empty())
      throw ContainerFault("array index out of bounds");
    return store_[static_cast<std::size_t>(i) + 1];
  }

  std::vector<T> store_;
  std::int32_t count_ = 0;
  std::int32_t capacity_ = 0;
};

using fltMin1ArrObj = Min1ArrObj<double>;
using intMin1ArrObj = Min1ArrObj<std::int32_t>;

// A double array that also keeps the range of the values stored through
// InsertAtRange, PutAt and Append.
class fltMin1RngArrObj : public fltMin1ArrObj {
 public:
  fltMin1RngArrObj() = default;
  explicit fltMin1RngArrObj(std::int32_t capacity) : fltMin1ArrObj(capacity) {}

  void InsertAtRange(std::int32_t i, double v) {
    InsertAt(i, v);
    range.Include(v);
  }

  // Replaces element i (-1 <= i < count) or appends at i = count.  A
  // replaced value strictly inside the range leaves the range as it is;
  // otherwise the range is rebuilt from all elements.
  void PutAt(std::int32_t i, double v) {
    if (i < -1 || i > Count()) throw ContainerFault("put position out of bounds");
    if (i == Count()) {
      InsertAtRange(i, v);
      return;
    }
    const double old = (*this)[i];
    (*this)[i] = v;
    if (old > range.min && old < range.max) return;
    range.Start((*this)[0]);
    for (std::int32_t j = 0; j < Count(); ++j) range.Include((*this)[j]);
  }

  void Append(double v) { PutAt(Count(), v); }

  rangeObj range;
};

}  // namespace curvix
