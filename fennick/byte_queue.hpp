// A first-in first-out byte queue with its own lock; every operation holds
// the lock for itself alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <span>
#include <vector>

namespace fennick {

class ByteQueue {
 public:
  static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();
  static constexpr std::uint8_t kEmptyByte = 0xFF;  // what Take gives on an empty queue

  explicit ByteQueue(std::size_t limit = kUnlimited) : limit_(limit) {}

  // Appends one byte; false (and counted as dropped) when the queue is full.
  bool Append(std::uint8_t byte);
  // Appends a block under one hold; a block that does not fit is dropped
  // whole and counted.
  bool AppendBlock(std::span<const std::uint8_t> bytes);
  // Takes the first byte, kEmptyByte when the queue is empty.
  std::uint8_t Take();
  // Takes the first byte into `byte` when there is one (test and take in
  // one hold, so two readers never both see the last byte).
  bool TryTake(std::uint8_t& byte);
  // When at least `minimum` bytes are queued, takes up to `maximum` of them
  // into `out` (replacing its contents) and returns true; else takes nothing.
  bool TakeFront(std::size_t minimum, std::size_t maximum, std::vector<std::uint8_t>& out);
  std::size_t Count() const;

  void SetLimit(std::size_t limit);
  // Blocks (or single bytes) dropped because the queue was full.
  std::uint64_t Dropped() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::uint8_t> bytes_;
  std::size_t limit_;
  std::uint64_t dropped_ = 0;
};

}  // namespace fennick
