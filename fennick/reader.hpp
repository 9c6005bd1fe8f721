// The driver's buffered reader of an IN pipe: a number of asynchronous
// transfers kept submitted on the backend's event thread; each finished one
// goes to the data callback with its status and bytes, then is submitted
// again at full size.  The reader ends when stopped or after more failed
// transfers in a row than its error limit.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "fennick/driver.hpp"

namespace fennick::driver {

// Runs on the backend's event thread.
using ReaderDataFn = std::function<void(Status status, std::span<const std::uint8_t> bytes)>;

class Reader {
 public:
  Reader() = default;
  ~Reader() { Stop(); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Submits `buffers` transfers of `bufferSize` bytes on the bound pipe.
  // Fails (nothing left submitted) when the pipe is not bound, the size is
  // 0, or a transfer cannot be made or submitted; 87 when started already.
  Status Start(Pipe& pipe, std::size_t buffers, std::size_t bufferSize, unsigned errorLimit,
               ReaderDataFn data);

  // Cancels every transfer and returns when none is in flight or running:
  // the data callback is not called after it.  Harmless when not started.
  void Stop() noexcept;

  // Whether transfers are still kept submitted (false after the error
  // limit was passed, or after Stop).
  bool Running() const noexcept { return inFlight_.load() > 0 && !ended_.load(); }

 private:
  void Completed(platform::usb::AsyncTransfer& transfer, platform::usb::TransferResult result);

  std::mutex mutex_;  // orders resubmits against Stop's cancels
  std::vector<std::unique_ptr<platform::usb::AsyncTransfer>> transfers_;
  ReaderDataFn data_;
  std::size_t bufferSize_ = 0;
  unsigned errorLimit_ = 0;
  unsigned failuresInRow_ = 0;  // event thread only
  std::atomic<int> inFlight_{0};
  std::atomic<bool> ended_{false};
  bool stopping_ = false;  // under mutex_
};

}  // namespace fennick::driver
