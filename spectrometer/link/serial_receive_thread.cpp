// The serial receive thread of both forms.
#include "spectrometer/link/serial_receive_thread.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/clock.hpp"
#include "spectrometer/link/debug_log.hpp"
#include "spectrometer/link/serial_timing.hpp"

namespace spectrometer::link {

using platform::serial::IoResult;
using platform::serial::IoStatus;
using platform::serial::ReadMode;

// The parser calls this lambda for each message it completes, handing over ownership of the buffer
// together with its frame type; the queues take it from there.
template <class Form>
ReceiveThread<Form>::ReceiveThread(std::shared_ptr<platform::serial::SerialPort> port,
                                   platform::Event& ready, Events events)
    : port_(std::move(port)),
      ready_(ready),
      error_(events.error),
      parser_([this](std::unique_ptr<RecMessageBuf> message, std::uint8_t type) {
        queues_.SetReceivedMessage(std::move(message), type);
      }),
      buffer_(Form::kSerialReadSize) {
  // Only a form with an unsolicited queue gets its receive and unsolicited events at construction;
  // the other form leaves the queues' events unset here.
  if constexpr (Form::kUnsolicitedQueue) queues_.SetEvents(events.receive, events.unsolicited);
}

template <class Form>
ReceiveThread<Form>::~ReceiveThread() {
  // Terminate must come first: it wakes a pending Read and releases PeerGone's infinite wait,
  // without which Join could block forever.
  Terminate();
  Join();
}

template <class Form>
bool ReceiveThread<Form>::Start() {
  platform::ThreadOptions options;
  options.name = "RecThread";
  options.priority = platform::ThreadPriority::kAboveNormal;
  // The lambda captures this, so the object must outlive the thread; the destructor's Join keeps
  // that true.
  return thread_.Start(std::move(options), [this] { Execute(); });
}

template <class Form>
void ReceiveThread<Form>::Terminate() noexcept {
  // The flag is set before Cancel so that the loop, woken with kCancelled, sees it and leaves;
  // stop_ releases a thread parked in PeerGone.
  terminated_.store(true);
  stop_.Set();
  port_->Cancel();
}

template <class Form>
void ReceiveThread<Form>::Join() noexcept {
  thread_.Join();
}

template <class Form>
void ReceiveThread<Form>::Execute() {
  using D = Debug<Form>;
  // Bytes left on the port from before are dropped before ready is signalled, so the waiter never
  // sees stale input.
  port_->Purge();
  ready_.Set();
  ReadMode mode;
  // Only the form without kFrameType sets a read interval, so each of its reads ends at a quiet
  // gap.
  if constexpr (!Form::kFrameType)
    mode.intervalMs = static_cast<int>(kSerialReadInterval<Form>.Ms());
  while (!terminated_.load()) {
    D::DebugLog(category::kReceive, "RecThread: for ReadFile");
    const IoResult read = port_->Read(buffer_, mode);
    switch (read.status) {
      case IoStatus::kOk:
        D::DebugLog(category::kReceive, "GetOverlapped %d", static_cast<std::int64_t>(read.count));
        // Only the bytes this read returned are passed on; buffer_ is reused by the next read.
        ProcessData({buffer_.data(), read.count});
        break;
      case IoStatus::kCancelled:
        break;  // Terminate() woke the read
      case IoStatus::kVanished:
        PeerGone(read.error);
        return;
      case IoStatus::kTimedOut:
      case IoStatus::kFailed:
        // A terminal keeps no error state to clear; the mask is 0.
        D::DebugLog(category::kError, "ReadFile error %d", static_cast<std::int64_t>(read.error));
        D::DebugLog(category::kError, "ReadFile2 error %d", std::int64_t{0});
        // Time-outs and failures do not end the loop; it reads again unless terminated.
        break;
    }
  }
}

template <class Form>
void ReceiveThread<Form>::PeerGone(std::uint32_t error) {
  // The link counts as lost before anyone can learn of it.
  vanished_.store(true);
  Debug<Form>::DebugLog(category::kError, "ReadFile error %d", static_cast<std::int64_t>(error));
  if constexpr (Form::kFrameType) {
    // Only the framed form signals the engine, and only if an error event was given.
    if (error_ != nullptr) error_->Set();
  }
  // Nothing more comes from this port: wait for ClosePort.
  stop_.Wait(platform::kInfinite);
}

template <class Form>
void ReceiveThread<Form>::ProcessData(std::span<const std::uint8_t> block) {
  // Ignored blocks are dropped before the lock is taken or anything is logged.
  if (SerialParser<Form>::IgnoredBlock(block)) return;
  std::lock_guard lock(queues_.ParserLock());
  Debug<Form>::DebugLog(category::kReceive, "ReceiveThread::ProcessData %d",
                        static_cast<std::int64_t>(block.size()));
  parser_.Feed(block);
  // The time is clamped to at least 1 because 0 means no unfinished frame: a clock reading of 0 is
  // stored as 1.
  unfinishedSince_.store(
      parser_.UnfinishedFrame() ? std::max<std::uint64_t>(platform::MonotonicMs(), 1) : 0);
}

template class ReceiveThread<Hx2040Form>;
template class ReceiveThread<Hx110Form>;

}  // namespace spectrometer::link
