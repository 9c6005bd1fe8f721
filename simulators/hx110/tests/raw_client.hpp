// A small client of the tests' own for the HX110 device model: serial
// frames over a pty written and read here (apart from the model's and the
// library's code), and bulk transfers on the simulated USB bus.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.hpp"
#include "platform/usb/backend.hpp"

namespace hx110_test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kBoundMs = 5000;  // never reached when the model works
inline constexpr std::uint8_t kDle = 0x10;
inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEtx = 0x03;

inline void PutLe(Bytes& out, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
inline std::uint32_t GetLe(const Bytes& in, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<std::uint32_t>(in.at(at + i)) << (8 * i);
  return v;
}

// The serial frame: DLE STX seq flag len(2) payload DLE ETX, 0x10 doubled
// from seq to the end of the payload.
inline Bytes Frame(std::uint8_t sequence, const Bytes& payload) {
  Bytes body{sequence, 1};
  PutLe(body, static_cast<std::uint32_t>(payload.size()), 2);
  body.insert(body.end(), payload.begin(), payload.end());
  Bytes frame{kDle, kStx};
  for (std::uint8_t b : body) {
    frame.push_back(b);
    if (b == kDle) frame.push_back(kDle);
  }
  frame.push_back(kDle);
  frame.push_back(kEtx);
  return frame;
}

class PtyClient {
 public:
  explicit PtyClient(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
    if (!fd_.Valid()) return;
    termios t{};
    tcgetattr(fd_.Get(), &t);
    cfmakeraw(&t);
    tcsetattr(fd_.Get(), TCSANOW, &t);
  }
  bool Open() const { return fd_.Valid(); }

  bool Send(const Bytes& payload) {
    const Bytes frame = Frame(sequence_++, payload);
    return ::write(fd_.Get(), frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
  }

  // The next raw byte (nullopt after the bound or at a hang-up).
  std::optional<std::uint8_t> RawByte(std::uint32_t timeoutMs = kBoundMs) {
    if (pos_ == buffer_.size() && !Fill(timeoutMs)) return std::nullopt;
    return buffer_[pos_++];
  }

  // The payload of the next frame (nullopt after the bound).
  std::optional<Bytes> Receive(std::uint32_t timeoutMs = kBoundMs) {
    Bytes body;
    bool inFrame = false;
    for (;;) {
      std::optional<std::uint8_t> b = RawByte(timeoutMs);
      if (!b) return std::nullopt;
      if (*b != kDle) {
        if (inFrame) body.push_back(*b);
        continue;
      }
      std::optional<std::uint8_t> next = RawByte(timeoutMs);
      if (!next) return std::nullopt;
      if (*next == kStx) {
        inFrame = true;
        body.clear();
      } else if (*next == kDle && inFrame) {
        body.push_back(kDle);
      } else if (*next == kEtx && inFrame) {
        if (body.size() < 4 || GetLe(body, 2, 2) != body.size() - 4)
          return Bytes{};  // malformed: empty
        return Bytes(body.begin() + 4, body.end());
      }
    }
  }

  // True when the peer hung up (the model closed its master).
  bool HungUp(std::uint32_t timeoutMs = kBoundMs) {
    pollfd p{fd_.Get(), POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      if (::poll(&p, 1, 10) > 0) {
        if (p.revents & (POLLHUP | POLLERR)) return true;
        std::uint8_t scratch[256];
        const ssize_t n = ::read(fd_.Get(), scratch, sizeof scratch);
        if (n < 0 && errno != EAGAIN) return true;
      }
    }
    return false;
  }

 private:
  bool Fill(std::uint32_t timeoutMs) {
    pollfd p{fd_.Get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeoutMs)) <= 0 || !(p.revents & POLLIN)) return false;
    buffer_.resize(4096);
    const ssize_t n = ::read(fd_.Get(), buffer_.data(), buffer_.size());
    if (n <= 0) return false;
    buffer_.resize(static_cast<std::size_t>(n));
    pos_ = 0;
    return true;
  }

  platform::UniqueFd fd_;
  std::uint8_t sequence_ = 0;
  Bytes buffer_;
  std::size_t pos_ = 0;
};

// Bulk IN 0x81 / OUT 0x02 of a device on the simulated bus.
class UsbClient {
 public:
  static constexpr std::uint8_t kIn = 0x81;
  static constexpr std::uint8_t kOut = 0x02;
  static constexpr std::size_t kTransfer = 4102;

  UsbClient(platform::usb::Backend& backend, const std::string& path) {
    if (backend.Open(path, handle_) != 0) return;
    if (handle_->SetConfiguration(1) != 0 || handle_->ClaimInterface(0) != 0) handle_.reset();
  }
  bool Open() const { return handle_ != nullptr; }

  bool Send(Bytes command) {
    const platform::usb::TransferResult r = handle_->Transfer(kOut, command, kBoundMs);
    return r.status == 0 && r.count == command.size();
  }
  // One IN transfer of up to 4102 bytes; nullopt when it failed.
  std::optional<Bytes> Receive(std::uint32_t* status = nullptr) {
    Bytes buffer(kTransfer);
    const platform::usb::TransferResult r = handle_->Transfer(kIn, buffer, kBoundMs);
    if (status) *status = r.status;
    if (r.status != 0) return std::nullopt;
    buffer.resize(r.count);
    return buffer;
  }

 private:
  std::unique_ptr<platform::usb::DeviceHandle> handle_;
};

}  // namespace hx110_test
