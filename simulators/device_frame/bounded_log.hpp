// The record a device model keeps of what reached it: the last `capacity`
// entries and the count of every entry since the last Clear, so a model
// under continuous use (a demonstration running for hours) holds a bounded
// amount however many commands or transfers it sees.  Not thread-safe: the
// model guards it with its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace simulators::device_frame {

inline constexpr std::size_t kLogCapacity = 4096;

template <class Entry>
class BoundedLog {
 public:
  explicit BoundedLog(std::size_t capacity = kLogCapacity)
      : capacity_(capacity > 0 ? capacity : 1) {}

  void Add(Entry entry) {
    if (entries_.size() == capacity_) entries_.pop_front();
    entries_.push_back(std::move(entry));
    ++total_;
  }
  // The entries kept, oldest first.
  std::vector<Entry> Entries() const { return {entries_.begin(), entries_.end()}; }
  const std::deque<Entry>& Kept() const noexcept { return entries_; }
  // Every entry added since the last Clear, also those no longer kept.
  std::uint64_t Total() const noexcept { return total_; }
  std::size_t Capacity() const noexcept { return capacity_; }
  void Clear() {
    entries_.clear();
    total_ = 0;
  }

 private:
  std::size_t capacity_;
  std::deque<Entry> entries_;
  std::uint64_t total_ = 0;
};

}  // namespace simulators::device_frame
