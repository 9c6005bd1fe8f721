#include "fennick/interrupt_reader.hpp"

#include "platform/notice.hpp"
#include "platform/thread.hpp"

namespace fennick {

driver::Status InterruptReader::Start() {
  return reader_.Start(
      pipe_, kBuffers, bufferSize_, kErrorLimit,
      [this](driver::Status, std::span<const std::uint8_t> bytes) { Deliver(bytes); });
}

void InterruptReader::Stop() noexcept {
  reader_.Stop();
  driver::UnbindPipe(pipe_);
}

void InterruptReader::Deliver(std::span<const std::uint8_t> bytes) {
  // The packets are taken on the thread that runs the completions: raise it
  // to time-critical priority once; a refusal is noted, and reading goes on.
  if (!priorityTried_.exchange(true) &&
      !platform::SetCurrentThreadPriority(platform::ThreadPriority::kTimeCritical)) {
    platform::Beep("Fennick", "the interrupt reader could not be raised to time-critical priority");
  }
  if (queue_.AppendBlock(bytes) && dataEvent_) dataEvent_->Set();
}

}  // namespace fennick
