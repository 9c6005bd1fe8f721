/*
 * A byte queue whose operations each take its mutex once, so a block append or a TakeFront moves
 * its bytes as one unit against other callers. The limit caps how many bytes are queued. A block
 * that would pass it is refused whole and only raises the drop counter.
 */
#include "fennick/byte_queue.hpp"

#include <algorithm>

namespace fennick {

bool ByteQueue::Append(std::uint8_t byte) {
  return AppendBlock(std::span<const std::uint8_t>(&byte, 1));
}

bool ByteQueue::AppendBlock(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  // The test is written so the sum never overflows. With limit 10, 8 bytes queued and a 3-byte
  // block, 8 > 10 - 3, so the block is dropped. With kUnlimited the test also holds.
  if (bytes.size() > limit_ || bytes_.size() > limit_ - bytes.size()) {
    ++dropped_;
    return false;
  }
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return true;
}

std::uint8_t ByteQueue::Take() {
  std::lock_guard lock(mutex_);
  if (bytes_.empty()) return kEmptyByte;
  const std::uint8_t byte = bytes_.front();
  bytes_.pop_front();
  return byte;
}

bool ByteQueue::TryTake(std::uint8_t& byte) {
  std::lock_guard lock(mutex_);
  if (bytes_.empty()) return false;
  byte = bytes_.front();
  bytes_.pop_front();
  return true;
}

bool ByteQueue::TakeFront(std::size_t minimum, std::size_t maximum,
                          std::vector<std::uint8_t>& out) {
  std::lock_guard lock(mutex_);
  if (bytes_.size() < minimum) return false;
  // With 5 bytes queued, minimum 2 and maximum 3, 3 bytes are taken and 2 stay.
  const std::size_t n = std::min(maximum, bytes_.size());
  out.assign(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
  return true;
}

std::size_t ByteQueue::Count() const {
  std::lock_guard lock(mutex_);
  return bytes_.size();
}

void ByteQueue::SetLimit(std::size_t limit) {
  std::lock_guard lock(mutex_);
  limit_ = limit;
}

std::uint64_t ByteQueue::Dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace fennick
