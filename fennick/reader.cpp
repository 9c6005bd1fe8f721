/*
 * Keeps a fixed set of asynchronous IN transfers circulating on one pipe. Start creates and
 * submits them, each completion from the backend runs Completed, which hands successful bytes to
 * the data callback and resubmits at full buffer size, and Stop cancels them and waits. inFlight_
 * counts submitted transfers, and ended_ marks the reader finished once the error limit is passed
 * or the last resubmit fails. mutex_ orders Completed against Stop, so a transfer is not
 * resubmitted after its cancel.
 */
#include "fennick/reader.hpp"

#include "platform/error.hpp"

namespace fennick::driver {

namespace win32 = platform::win32;

Status Reader::Start(Pipe& pipe, std::size_t buffers, std::size_t bufferSize, unsigned errorLimit,
                     ReaderDataFn data) {
  // A second Start while transfers exist is refused, leaving the running reader's transfers and
  // callback in place.
  if (!transfers_.empty()) return win32::kInvalidParameter;
  platform::usb::DeviceHandle* handle = pipe.Handle();
  if (!handle) return win32::kInvalidHandle;
  if (bufferSize == 0 || buffers == 0) return win32::kInvalidParameter;
  data_ = std::move(data);
  bufferSize_ = bufferSize;
  errorLimit_ = errorLimit;
  for (std::size_t i = 0; i < buffers; ++i) {
    auto transfer =
        handle->NewTransfer(pipe.Endpoint(), bufferSize,
                            [this](platform::usb::AsyncTransfer& t,
                                   platform::usb::TransferResult r) { Completed(t, r); });
    if (!transfer) {
      const Status status = platform::LastError();
      // Stop releases the transfers made so far, and a missing error code is reported as a generic
      // failure rather than as 0, which would read as success.
      Stop();
      return status != 0 ? status : win32::kGenFailure;
    }
    transfers_.push_back(std::move(transfer));
  }
  for (auto& transfer : transfers_) {
    // Counted before Submit, so a completion that runs on the event thread before Submit returns
    // cannot push the count below its true value.
    ++inFlight_;
    if (const Status status = transfer->Submit(bufferSize_)) {
      --inFlight_;
      Stop();
      return status;
    }
  }
  return win32::kSuccess;
}

void Reader::Completed(platform::usb::AsyncTransfer& transfer,
                       platform::usb::TransferResult result) {
  std::lock_guard lock(mutex_);
  // A completion after Stop or after the end only drops the count and leaves its transfer idle, so
  // the callback is not reached.
  if (stopping_ || ended_.load()) {
    --inFlight_;
    return;
  }
  if (result.status == win32::kSuccess) {
    failuresInRow_ = 0;
    if (result.count > 0) data_(result.status, transfer.Buffer().first(result.count));
  } else if (++failuresInRow_ > errorLimit_) {
    ended_.store(true);
    --inFlight_;
    return;
  }
  if (transfer.Submit(bufferSize_) != win32::kSuccess) {
    --inFlight_;
    // When the last transfer in flight cannot be resubmitted, nothing is left to complete, so the
    // reader is marked ended.
    if (inFlight_.load() == 0) ended_.store(true);
  }
}

void Reader::Stop() noexcept {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& transfer : transfers_) transfer->Cancel();
  }
  // The wait happens outside mutex_ because a running completion takes mutex_, and holding it here
  // would keep that completion from finishing.
  for (auto& transfer : transfers_) transfer->AwaitIdle();
  transfers_.clear();
}

}  // namespace fennick::driver
