// The write loop's body (included by usb_send.hpp).
#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/error.hpp"
#include "platform/sync.hpp"

namespace spectrometer::link {

// One transfer sized for all the bytes serves every attempt. Each attempt copies the unsent tail
// to the start of the buffer and submits only that many bytes.
template <class Report>
UsbSendOutcome UsbWriteLoop(platform::usb::DeviceHandle& device, std::uint8_t endpoint,
                            std::span<const std::uint8_t> bytes, const UsbSendRules& rules,
                            Report&& report) {
  namespace win32 = platform::win32;
  UsbSendOutcome outcome;
  platform::Event done(platform::EventReset::kAuto);
  std::mutex resultMutex;
  platform::usb::TransferResult result;
  auto transfer = device.NewTransfer(
      endpoint, bytes.size(), [&](platform::usb::AsyncTransfer&, platform::usb::TransferResult r) {
        {
          std::lock_guard lock(resultMutex);
          result = r;
        }
        done.Set();
      });
  if (!transfer) {
    report(UsbSendFailure::kRefused, platform::LastError());
    return outcome;
  }
  const auto taken = [&] {
    std::lock_guard lock(resultMutex);
    return result;
  };
  std::size_t written = 0;
  std::size_t attempts = 0;
  bool lastSucceeded = false;
  bool timedOut = false;
  // At most bytes.size() attempts are made. An empty span makes no attempt and gives allWritten
  // false, because lastSucceeded stays false.
  while (!timedOut && written < bytes.size() && attempts < bytes.size()) {
    ++attempts;
    const std::size_t remaining = bytes.size() - written;
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(written), bytes.end(),
              transfer->Buffer().begin());
    const std::uint32_t status = transfer->Submit(remaining);
    if (status != win32::kSuccess) {
      // Only a first attempt refused with kPipeNotConnected pauses, and only when the rules ask
      // for it; every refusal ends the send.
      if (attempts == 1 && status == win32::kPipeNotConnected && rules.pauseAfterPipeNotConnected) {
        std::this_thread::sleep_for(std::chrono::milliseconds(rules.pipeNotConnectedPauseMs));
      }
      platform::SetLastError(win32::kSuccess);
      report(UsbSendFailure::kRefused, status);
      lastSucceeded = false;
      outcome.lastAttemptBytes = 0;
      break;  // a refused submission ends the send
    }
    // For example, with 100 bytes, a first attempt that completes with 60 reports kShortWrite and
    // leaves written at 60; the next attempt submits the other 40 from the start of the buffer.
    if (done.Wait(rules.writeTimeoutMs)) {
      const auto r = taken();
      written += r.count;
      outcome.lastAttemptBytes = r.count;
      lastSucceeded = r.status == win32::kSuccess && r.count == remaining;
      if (!lastSucceeded) report(UsbSendFailure::kShortWrite, r.status);
    } else {
      // A time-out resets the pipe, cancels, and waits without limit for the cancelled transfer's
      // completion, so bytes it sent still count toward written. An aborted status is reported as
      // kTimeout.
      const std::uint32_t reset = ResetPipe(device, endpoint, rules.reset);
      transfer->Cancel();
      done.Wait(platform::kInfinite);  // the cancelled transfer completes
      const auto r = taken();
      written += r.count;
      outcome.lastAttemptBytes = r.count;
      // After a time-out, success also requires the pipe reset to have succeeded.
      lastSucceeded = reset == win32::kSuccess && r.count == remaining;
      if (!lastSucceeded)
        report(UsbSendFailure::kTimeout,
               r.status == win32::kOperationAborted ? win32::kTimeout : r.status);
      // Under HX110 rules the loop goes on, and the next attempt sends the remaining tail again.
      timedOut = rules.timeoutEndsSend;
    }
    // Each attempt waits for the transfer to be idle before the buffer is written again.
    transfer->AwaitIdle();
  }
  // allWritten needs both the full count and a successful last attempt.
  outcome.allWritten = lastSucceeded && written == bytes.size();
  return outcome;
}

}  // namespace spectrometer::link
