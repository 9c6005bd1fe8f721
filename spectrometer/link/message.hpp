// The message buffers that the link layer carries.
//
// A message is the payload of one frame: byte 0 the message id, byte 1 the
// sequence number, then the command's data.  The storage is owned by the
// object (no hand-kept counts); the observable rules stay:
// - every send releases the message's storage once, whatever the outcome;
// - an empty message (never built, or released) reads 0 bytes;
// - a RecMessageBuf refuses bytes beyond the capacity it was created with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "spectrometer/link/form.hpp"

namespace spectrometer::link {

// What a receiver saw of a loss on the line, carried by a received message.
// A clean link never marks a message.
// - kLossBefore: bytes were lost between the message before and this one
//   (a frame the serial parser discarded, a USB frame header cut short by a
//   silence, a delivered piece that was empty);
// - kIncomplete: this message is not the whole payload its frame announced
//   (a serial frame whose payload differs from its length field, a USB
//   frame delivered short after a silence).
enum class LinkMark : std::uint8_t { kClean = 0, kLossBefore = 1, kIncomplete = 2 };

constexpr LinkMark operator|(LinkMark a, LinkMark b) noexcept {
  return static_cast<LinkMark>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
// Whether `mark` holds `kind`.
constexpr bool HasMark(LinkMark mark, LinkMark kind) noexcept {
  return (static_cast<std::uint8_t>(mark) & static_cast<std::uint8_t>(kind)) != 0;
}

// The losses a port's receiver had seen on its line when a message was
// delivered, counted over the port's life.  Every message carries them, so
// a loss whose mark went to a message of the other list (a response after
// a broken piece of a scan) still shows on the next message of this one.
// A message marked kIncomplete counts in the messages after it.
struct LossCount {
  // Losses whose frame type and length were read (a frame discarded in its
  // payload, a payload shorter than its length field).
  std::uint32_t sized = 0;
  // Every other loss: what was lost, and of which frame, is unknown.
  std::uint32_t unsized = 0;
  // The payload bytes of unsolicited frames (0x21) that sized losses lost.
  std::uint32_t unsolicitedBytes = 0;

  bool operator==(const LossCount&) const = default;
};

// What was lost between two counts of one port (`earlier` taken first).
struct LossesBetween {
  std::uint32_t unsized = 0;
  std::uint32_t unsolicitedBytes = 0;
  // Whether bytes of unsolicited messages may be among them.
  constexpr bool UnsolicitedBytesLost() const noexcept {
    return unsized != 0 || unsolicitedBytes != 0;
  }
};
constexpr LossesBetween Between(const LossCount& earlier, const LossCount& later) noexcept {
  return {later.unsized - earlier.unsized, later.unsolicitedBytes - earlier.unsolicitedBytes};
}

// The receiver's side: counts what its parser saw lost.  The parser's
// thread counts and reads it; any other thread may take a snapshot.
class LossCounter {
 public:
  // A frame of `frameType` lost `bytes` of its payload.
  void Sized(std::uint8_t frameType, std::uint32_t bytes) noexcept {
    std::lock_guard lock(lock_);
    ++count_.sized;
    if (frameType == kFrameUnsolicited) count_.unsolicitedBytes += bytes;
  }
  void Unsized() noexcept {
    std::lock_guard lock(lock_);
    ++count_.unsized;
  }
  // On the parser's thread.
  const LossCount& Now() const noexcept { return count_; }
  // On any thread: the count so far.
  LossCount Snapshot() const noexcept {
    std::lock_guard lock(lock_);
    return count_;
  }

 private:
  mutable std::mutex lock_;
  LossCount count_;
};

class Message {
 public:
  Message() = default;
  virtual ~Message() = default;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  // Copies min(count, Length() - offset) bytes from the message at `offset`
  // into `destination` and returns how many; 0 when the message is empty,
  // the destination is null or the offset is not below the length.
  virtual std::size_t Read(std::uint8_t* destination, std::size_t count, std::size_t offset) const;

  // The number of message bytes.
  virtual std::uint32_t Length() const;

  // Stores the code of the command being built and sets the has-data flag.
  virtual void SetCommand(int code);

  int Command() const noexcept { return command_; }
  bool HasData() const noexcept { return hasData_; }

  // The flag byte that the transport sends in (or received from) the frame
  // header; the libraries set it to 1 before every build.
  std::uint8_t Flag() const noexcept { return flag_; }
  void SetFlag(std::uint8_t flag) noexcept { flag_ = flag; }

  // What the receiver saw of a loss at or before this message.
  LinkMark Mark() const noexcept { return mark_; }
  void AddMark(LinkMark mark) noexcept { mark_ = mark_ | mark; }

  // The losses its receiver had seen when it delivered this message.
  const LossCount& Losses() const noexcept { return losses_; }
  void SetLosses(const LossCount& losses) noexcept { losses_ = losses; }

  // The message bytes (Length() of them); empty after ReleaseStorage.
  std::span<const std::uint8_t> Bytes() const noexcept { return {bytes_.data(), Length()}; }

  // Frees the message bytes and clears the has-data flag; harmless on an
  // empty message.  Both send operations of a port call it once.
  void ReleaseStorage() noexcept;

 protected:
  std::vector<std::uint8_t> bytes_;
  bool hasData_ = false;
  int command_ = 0;
  std::uint8_t flag_ = 0;
  LinkMark mark_ = LinkMark::kClean;
  LossCount losses_;
};

// An outgoing message (a command or an acknowledgement).
class SendMessageBuf : public Message {
 public:
  // Sets the command code, replaces the storage with id, sequence and
  // `data`, and returns true; false, leaving the message empty, when the
  // message would exceed 65535 bytes or the storage cannot be had.
  bool Build(std::uint8_t id, std::uint8_t sequence, std::span<const std::uint8_t> data) noexcept;
};

// An incoming message, built by a receive thread.
class RecMessageBuf : public Message {
 public:
  // A message that takes at most `capacity` bytes.  The storage for all of
  // them is reserved at once, so appending never reallocates.
  explicit RecMessageBuf(std::uint32_t capacity);

  std::uint32_t Capacity() const noexcept { return capacity_; }

  // The count of bytes appended so far.
  std::uint32_t Length() const override;
  std::size_t Read(std::uint8_t* destination, std::size_t count, std::size_t offset) const override;

  // Appends one byte; false when the message is full.
  bool Append(std::uint8_t byte) noexcept;

  // Appends a block; false, appending nothing, when it does not fit.
  bool Append(std::span<const std::uint8_t> block) noexcept;

  bool Full() const noexcept { return Length() >= capacity_; }

 private:
  std::uint32_t capacity_;
};

}  // namespace spectrometer::link
