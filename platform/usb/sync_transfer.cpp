/*
 * Turns one asynchronous transfer into a blocking call: the completion stores its result in the
 * stack-held Outcome under its mutex and wakes the caller, which waits with or without a deadline.
 * On a timeout the caller cancels and still waits for the completion, because the callback refers
 * to the stack Outcome and must not run after return. OUT data is copied into the transfer's own
 * buffer before Submit, and IN data is copied back out after AwaitIdle.
 */
#include "platform/usb/sync_transfer.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/error.hpp"

namespace platform::usb {

TransferResult RunSyncTransfer(DeviceHandle& handle, std::uint8_t endpoint,
                               std::span<std::uint8_t> buffer, std::uint32_t timeoutMs) noexcept {
  struct Outcome {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    TransferResult result;
  } outcome;
  try {
    auto transfer =
        handle.NewTransfer(endpoint, buffer.size(), [&outcome](AsyncTransfer&, TransferResult r) {
          std::lock_guard lock(outcome.mutex);
          outcome.result = r;
          outcome.finished = true;
          outcome.done.notify_all();
        });
    if (!transfer) return {win32::kInvalidParameter, 0};
    if (!IsInEndpoint(endpoint))
      std::copy(buffer.begin(), buffer.end(), transfer->Buffer().begin());
    // A submit that does not return success is reported with zero bytes moved.
    if (const std::uint32_t status = transfer->Submit(buffer.size()); status != win32::kSuccess) {
      return {status, 0};
    }
    bool timedOut = false;
    {
      std::unique_lock lock(outcome.mutex);
      const auto finished = [&outcome] { return outcome.finished; };
      if (timeoutMs == 0) {
        outcome.done.wait(lock, finished);
      } else if (!outcome.done.wait_for(lock, std::chrono::milliseconds(timeoutMs), finished)) {
        timedOut = true;
      }
    }
    if (timedOut) {
      transfer->Cancel();
      std::unique_lock lock(outcome.mutex);
      outcome.done.wait(lock, [&outcome] { return outcome.finished; });
      // A cancelled transfer that ends with kOperationAborted is reported as kTimeout; any other
      // status, such as a completion that came in before the cancel, is kept as it arrived.
      if (outcome.result.status == win32::kOperationAborted)
        outcome.result.status = win32::kTimeout;
    }
    transfer->AwaitIdle();
    const TransferResult result = outcome.result;
    if (IsInEndpoint(endpoint)) {
      // Capping the count at the caller's buffer keeps the copy from running past it.
      const std::size_t count = std::min(result.count, buffer.size());
      std::copy_n(transfer->Buffer().begin(), count, buffer.begin());
    }
    return result;
  } catch (...) {
    return {win32::kNotEnoughMemory, 0};
  }
}

}  // namespace platform::usb
