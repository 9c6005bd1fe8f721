// The receive thread's body (included by usb_receive_thread.hpp).
#pragma once

#include <algorithm>
#include <utility>

#include "platform/error.hpp"
#include "spectrometer/link/debug_log.hpp"

namespace spectrometer::link {

// Consecutive errors tolerated; one more fails the link.
inline constexpr std::uint8_t kUsbToleratedReadErrors = 3;

// The queues are built before the reads, which take them by reference. Only forms with an
// unsolicited queue are given the receive and unsolicited events.
template <class Reads>
UsbReceiveThread<Reads>::UsbReceiveThread(Setup setup, platform::Event& ready)
    : setup_(std::move(setup)), ready_(ready), queues_(kUsbReceiverPrefix), reads_(queues_) {
  if constexpr (Form::kUnsolicitedQueue) queues_.SetEvents(setup_.receive, setup_.unsolicited);
}

template <class Reads>
bool UsbReceiveThread<Reads>::Start() {
  return thread_.Start({.name = "UsbReceive", .priority = platform::ThreadPriority::kAboveNormal},
                       [this] { Execute(); });
}

template <class Reads>
void UsbReceiveThread<Reads>::Execute() {
  // A stop during the first-read pause skips all reading, and this thread then never sets the
  // ready event.
  if (!stop_.Wait(Reads::kFirstReadPause.Ms())) {
    // The completion callback only stores the result under resultMutex_ and sets the auto-reset
    // readDone_; all handling of the result stays on this thread.
    transfer_ = setup_.device->NewTransfer(
        setup_.inEndpoint, setup_.readRequest,
        [this](platform::usb::AsyncTransfer&, platform::usb::TransferResult r) {
          {
            std::lock_guard lock(resultMutex_);
            result_ = r;
          }
          readDone_.Set();
        });
    // Without a transfer, the thread signals ready with the backend's last error and parks in
    // Failed until the stop event. Terminate sets terminated_ before it sets the stop event, so
    // the loop below does not run.
    if (!transfer_) {
      lastReadError_.store(platform::LastError());
      SignalReadyOnce();
      Failed();
    }
    while (!terminated_.load()) {
      try {
        Pass();
      } catch (const std::exception& e) {
        Reads::PassFailed(e);
      }
    }
    // A pending read is cancelled and awaited before the transfer is freed, because its callback
    // writes into this object.
    if (transfer_) {
      transfer_->Cancel();
      transfer_->AwaitIdle();
      transfer_.reset();
    }
  }
  Debug<Form>::DebugLog(category::kError, "UsbReceiveThread end execute");
}

template <class Reads>
void UsbReceiveThread<Reads>::Pass() {
  // Clearing readDone_ before the submission keeps a stale completion from ending this pass's
  // wait.
  readDone_.Reset();
  const std::uint32_t status = transfer_->Submit(setup_.readRequest);
  if (status == platform::win32::kSuccess) {
    // While a read is pending, lastReadError_ holds kIoPending, and OpenPort reads it after the
    // ready event.
    lastReadError_.store(platform::win32::kIoPending);
    SignalReadyOnce();
    // alive_ turns true at an accepted submission and false only in Failed.
    alive_.store(true);
    WaitForRead();
  } else {
    lastReadError_.store(status);
    SignalReadyOnce();
    SubmissionRefused(status);
  }
}

template <class Reads>
void UsbReceiveThread<Reads>::WaitForRead() {
  namespace win32 = platform::win32;
  platform::Event* const events[] = {&readDone_, &stop_};
  // Index 0 is readDone_ and index 1 is the stop event. For the HX2040 reads the limit is infinite
  // between frames and the silence time inside one.
  const std::size_t which = platform::WaitForAny(events, reads_.ReadWait());
  if (which == 0) {
    const platform::usb::TransferResult result = TakenResult();
    // Bytes take precedence over the status, so a read that brought data clears the error count
    // even if it ended in error. A byteless read with kSuccess counts nothing.
    if (result.count > 0) {
      TakeBytes(result);
    } else if (Reads::kRemovedDeviceEndsLink && result.status == win32::kDeviceNotConnected) {
      lastReadError_.store(result.status);
      Failed();
    } else if (result.status != win32::kSuccess) {
      lastReadError_.store(result.status);
      CountError();
    }
    return;
  }
  if (which != platform::kWaitTimeout) {  // stop
    // On the stop event, the pending read is cancelled and its completion is dropped; the loop
    // then sees terminated_.
    transfer_->Cancel();
    transfer_->AwaitIdle();
    readDone_.Reset();
    return;
  }
  // The wait ran out (a silence inside a frame): the pipe reset ends the
  // read; what it brought before the reset is taken before the reads hear
  // of the silence.
  ResetPipe(*setup_.device, setup_.inEndpoint, setup_.reset);
  // Waiting for idle before TakenResult lets the completion store what the read got before the
  // reset.
  transfer_->Cancel();
  transfer_->AwaitIdle();
  readDone_.Reset();
  const platform::usb::TransferResult result = TakenResult();
  if (result.count > 0) TakeBytes(result);
  // Silence runs under the same parser lock as Received, so it cannot interleave with a feed.
  std::lock_guard parsing(queues_.ParserLock());
  reads_.Silence();
}

template <class Reads>
platform::usb::TransferResult UsbReceiveThread<Reads>::TakenResult() {
  std::lock_guard lock(resultMutex_);
  return result_;
}

template <class Reads>
void UsbReceiveThread<Reads>::TakeBytes(const platform::usb::TransferResult& result) {
  // Any read with bytes ends an error run, so three errors, then bytes, then three more errors do
  // not fail the link.
  errorCount_ = 0;
  const std::span<const std::uint8_t> buffer = transfer_->Buffer();
  std::lock_guard parsing(queues_.ParserLock());
  // The count is clamped to the buffer's size, so the span never reaches past the transfer's
  // buffer.
  reads_.Received(buffer.first(std::min(result.count, buffer.size())));
}

template <class Reads>
void UsbReceiveThread<Reads>::CountError() {
  // With kUsbToleratedReadErrors at 3, errorCount_ goes 1, 2, 3 with no effect, and the fourth
  // consecutive error calls Failed.
  platform::SetLastError(platform::win32::kSuccess);
  if (++errorCount_ > kUsbToleratedReadErrors) Failed();
}

template <class Reads>
void UsbReceiveThread<Reads>::SubmissionRefused(std::uint32_t status) {
  namespace win32 = platform::win32;
  // Refused hears every refusal first, including kInvalidHandle, which is simply submitted again
  // on the next pass.
  Reads::Refused(status);
  switch (status) {
    case win32::kInvalidHandle:
      break;  // reads again
    case win32::kAccessDenied:
    case win32::kHandleEof:
    case win32::kPipeNotConnected:
      CountError();
      break;
    default:
      Failed();
      break;
  }
}

template <class Reads>
void UsbReceiveThread<Reads>::Failed() {
  // Failed blocks the thread on the stop event. Terminate has set terminated_ before that event,
  // so Execute's loop ends once Failed returns.
  alive_.store(false);
  readDone_.Reset();
  if (setup_.error) setup_.error->Set();
  stop_.Wait(platform::kInfinite);
}

template <class Reads>
void UsbReceiveThread<Reads>::SignalReadyOnce() {
  // readySignalled_ is used only on this thread and needs no atomic; the ready event is set at
  // most once per thread.
  if (readySignalled_) return;
  readySignalled_ = true;
  ready_.Set();
}

}  // namespace spectrometer::link
