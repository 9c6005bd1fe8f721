/*
 * Holds message bytes. SendMessageBuf builds an outgoing message as id, sequence and payload, and
 * RecMessageBuf collects incoming bytes up to a fixed capacity. Both copy bytes out through
 * CopyOut.
 */
#include "spectrometer/link/message.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace spectrometer::link {

namespace {

std::size_t CopyOut(std::span<const std::uint8_t> bytes, std::uint8_t* destination,
                    std::size_t count, std::size_t offset) {
  // A null destination, or an offset at or past the end, copies nothing; with 10 bytes, offset 8
  // and count 5, it copies 2.
  if (destination == nullptr || offset >= bytes.size()) return 0;
  const std::size_t n = std::min(count, bytes.size() - offset);
  if (n != 0) std::memcpy(destination, bytes.data() + offset, n);
  return n;
}

}  // namespace

std::size_t Message::Read(std::uint8_t* destination, std::size_t count, std::size_t offset) const {
  return CopyOut(Bytes(), destination, count, offset);
}

std::uint32_t Message::Length() const { return static_cast<std::uint32_t>(bytes_.size()); }

void Message::SetCommand(int code) {
  command_ = code;
  hasData_ = true;
}

void Message::ReleaseStorage() noexcept {
  // Swapping with an empty vector frees the storage, which clear() would keep.
  std::vector<std::uint8_t>().swap(bytes_);
  hasData_ = false;
}

bool SendMessageBuf::Build(std::uint8_t id, std::uint8_t sequence,
                           std::span<const std::uint8_t> data) noexcept {
  // The storage is released first, so a failed build leaves an empty message without data.
  ReleaseStorage();
  // Two bytes go to id and sequence, so a payload of at most 65533 keeps the message within the
  // 16-bit length.
  if (data.size() > kMaxMessageLength - 2) return false;
  try {
    bytes_.reserve(data.size() + 2);
  } catch (const std::bad_alloc&) {
    return false;
  }
  bytes_.push_back(id);
  bytes_.push_back(sequence);
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  SetCommand(id);
  return true;
}

RecMessageBuf::RecMessageBuf(std::uint32_t capacity) : capacity_(capacity) {
  // Reserving the full capacity up front lets Append push bytes without reallocating.
  bytes_.reserve(capacity);
}

std::uint32_t RecMessageBuf::Length() const { return static_cast<std::uint32_t>(bytes_.size()); }

std::size_t RecMessageBuf::Read(std::uint8_t* destination, std::size_t count,
                                std::size_t offset) const {
  return CopyOut({bytes_.data(), bytes_.size()}, destination, count, offset);
}

bool RecMessageBuf::Append(std::uint8_t byte) noexcept {
  if (bytes_.size() >= capacity_) return false;
  try {
    bytes_.push_back(byte);  // within the reserved capacity unless released
  } catch (const std::bad_alloc&) {
    return false;
  }
  hasData_ = true;
  return true;
}

bool RecMessageBuf::Append(std::span<const std::uint8_t> block) noexcept {
  // The test is written as a difference so the sum cannot overflow; size never exceeds capacity_,
  // so the difference does not wrap.
  if (block.size() > capacity_ - bytes_.size()) return false;
  try {
    bytes_.insert(bytes_.end(), block.begin(), block.end());
  } catch (const std::bad_alloc&) {
    return false;
  }
  // An empty block succeeds without marking the buffer as holding data.
  if (!block.empty()) hasData_ = true;
  return true;
}

}  // namespace spectrometer::link
