// A small host side for the model's tests: sends commands and takes the
// model's messages over its pty (serial frames) or on the simulated bus
// (USB frames; each bulk IN transfer carries one frame).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/usb/backend.hpp"
#include "platform/usb/sim_bus.h"
#include "simulators/hx2040/hx2040_model.hpp"

namespace simulators::hx2040::testing {

// Default bound in milliseconds for waits, for pty writes that would block and for USB transfers.
inline constexpr int kBoundMs = 5000;
using Bytes = std::vector<std::uint8_t>;

// One frame as received: its frame type and its payload, with the transport header stripped.
struct Received {
  std::uint8_t type = 0;
  Bytes message;
};

// Subclasses provide Send and Receive over their transport. The base class pairs each command with
// its answer and queues frames of the other type for later calls to Next.
class HostClient {
 public:
  virtual ~HostClient() = default;
  virtual bool Send(std::uint8_t frameType, const Bytes& message) = 0;
  // The next message from the device, waiting at most boundMs.
  virtual std::optional<Received> Receive(int boundMs = kBoundMs) = 0;

  // A command (frame type 0x20) and the next message of type 0x20.
  std::optional<Bytes> Exchange(std::uint8_t code, const Bytes& payload = {},
                                std::uint8_t sequence = 0) {
    // A command message is the code, a sequence byte, then the payload.
    Bytes message{code, sequence};
    message.insert(message.end(), payload.begin(), payload.end());
    if (!Send(wire::kFrameCommand, message)) return std::nullopt;
    return Next(wire::kFrameCommand);
  }
  // The same, the answer empty when none came.
  Bytes Ask(std::uint8_t code, const Bytes& payload = {}, std::uint8_t sequence = 0) {
    // Gives an empty vector when the send failed or no answer came within the bound.
    return Exchange(code, payload, sequence).value_or(Bytes{});
  }
  // The next message of the type; messages of the other type wait in a queue.
  std::optional<Bytes> Next(std::uint8_t type, int boundMs = kBoundMs) {
    // kFrameCommand selects answers_ and any other type selects unsolicited_. Queued messages are
    // served before anything is read, oldest first.
    auto& queue = type == wire::kFrameCommand ? answers_ : unsolicited_;
    if (!queue.empty()) {
      Bytes m = std::move(queue.front());
      queue.pop_front();
      return m;
    }
    // One deadline covers the whole call, so frames of the other type that arrive in between use
    // up the same bound rather than restarting it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto got = Receive(static_cast<int>(left.count()));
      if (!got) return std::nullopt;
      // Frames of the other type are queued rather than dropped, so a scan that arrives while an
      // answer is awaited stays available.
      if (got->type == type) return std::move(got->message);
      (got->type == wire::kFrameCommand ? answers_ : unsolicited_)
          .push_back(std::move(got->message));
    }
  }
  // The acknowledgement is REC_ACK with sequence byte 0, sent as an unsolicited frame.
  bool Acknowledge() { return Send(wire::kFrameUnsolicited, {wire::REC_ACK, 0}); }

 private:
  std::deque<Bytes> answers_, unsolicited_;
};

class PtyClient final : public HostClient {
 public:
  // Opened non-blocking. Ok reports whether the open succeeded, and Send and Receive rely on it
  // having done so.
  explicit PtyClient(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
  ~PtyClient() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

  bool Send(std::uint8_t frameType, const Bytes& message) override {
    // Each frame takes the next value of sequence_, wrapping at 256; the flag byte is always 1.
    const Bytes frame = codec::SerialFrame(frameType, sequence_++, 1, message);
    // A write may take only part of the frame, so the loop resumes from done.
    for (std::size_t done = 0; done < frame.size();) {
      const ssize_t n = ::write(fd_, frame.data() + done, frame.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      // On EAGAIN or EINTR it waits up to kBoundMs for room. Any other error, a poll timeout or a
      // failed poll returns false, and part of the frame may already have been written by then.
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, kBoundMs) <= 0) return false;
    }
    return true;
  }
  std::optional<Received> Receive(int boundMs) override {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    // Frames left over from an earlier read are returned before anything more is read.
    while (frames_.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      std::uint8_t block[65536];
      const ssize_t n = ::read(fd_, block, sizeof block);
      // A read that returns 0 or fails ends the call with nothing.
      if (n <= 0) return std::nullopt;
      // One read may hold several frames or only part of one. The deframer keeps unfinished frames
      // and frames_ keeps finished ones for the next calls.
      deframer_.Feed(std::span<const std::uint8_t>(block, static_cast<std::size_t>(n)), frames_);
    }
    Received r{frames_.front().type, std::move(frames_.front().payload)};
    frames_.erase(frames_.begin());
    return r;
  }

 private:
  int fd_;
  std::uint8_t sequence_ = 0;
  codec::SerialDeframer deframer_;
  std::vector<codec::SerialDeframer::Frame> frames_;
};

class UsbClient final : public HostClient {
 public:
  explicit UsbClient(const std::string& path) {
    // Opens the device through the simulated bus backend. If the open, setting configuration 1 or
    // claiming interface 0 fails, the handle is dropped and Ok becomes false.
    auto* backend = static_cast<platform::usb::Backend*>(platform_usb_sim_backend());
    if (backend->Open(path, handle_) != 0 || handle_->SetConfiguration(1) != 0 ||
        handle_->ClaimInterface(0) != 0) {
      handle_.reset();
    }
  }
  bool Ok() const { return handle_ != nullptr; }
  platform::usb::DeviceHandle& Handle() { return *handle_; }

  bool Send(std::uint8_t frameType, const Bytes& message) override {
    // A host frame holds the type, the sequence, the length little-endian and the message, with no
    // pad byte.
    Bytes frame{frameType, sequence_++, static_cast<std::uint8_t>(message.size() & 0xFF),
                static_cast<std::uint8_t>(message.size() >> 8)};
    frame.insert(frame.end(), message.begin(), message.end());
    return handle_->Transfer(device_frame::kBulkOut, frame, kBoundMs).status == 0;
  }
  // One transfer is one frame: type, 0, length (little-endian), payload, pad.
  std::optional<Received> Receive(int boundMs) override {
    // Room for the largest 16-bit length plus the 4-byte header and a pad byte: 65535 + 5 fits in
    // 65544.
    Bytes buffer(65536 + 8);
    const auto result =
        handle_->Transfer(device_frame::kBulkIn, buffer, static_cast<std::uint32_t>(boundMs));
    if (result.status != 0 || result.count < 4) return std::nullopt;
    const std::size_t length = buffer[2] | (buffer[3] << 8);
    // A transfer whose size disagrees with its header is refused: length 3 needs 4 + 3 + 1 = 8
    // bytes, while length 2 needs exactly 6.
    if (result.count != 4 + length + length % 2) return std::nullopt;
    return Received{buffer[0], Bytes(buffer.begin() + 4,
                                     buffer.begin() + 4 + static_cast<std::ptrdiff_t>(length))};
  }

 private:
  std::unique_ptr<platform::usb::DeviceHandle> handle_;
  std::uint8_t sequence_ = 0;
};

}  // namespace simulators::hx2040::testing
