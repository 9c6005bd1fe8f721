// A time-out in milliseconds as a deadline on the steady clock; kInfinite
// (0xFFFFFFFF) has no deadline.  Internal to the platform layer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform::detail {

inline constexpr std::uint32_t kNoLimit = 0xFFFFFFFFu;

class Deadline {
 public:
  explicit Deadline(std::uint32_t timeoutMs)
      : unlimited_(timeoutMs == kNoLimit),
        at_(std::chrono::steady_clock::now() +
            std::chrono::milliseconds(unlimited_ ? 0 : timeoutMs)) {}

  // Waits on `cv` until `done()` holds or the deadline passes; returns done().
  template <class Predicate>
  bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 Predicate done) const {
    if (unlimited_) {
      cv.wait(lock, done);
      return true;
    }
    return cv.wait_until(lock, at_, done);
  }

  std::chrono::steady_clock::time_point At() const { return at_; }

 private:
  bool unlimited_;
  std::chrono::steady_clock::time_point at_;
};

}  // namespace platform::detail
