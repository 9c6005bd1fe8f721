// The exchange of one command and its answer, and the settling of the line
// after an answer that did not end as expected.
#include "spectrometer/hx110/device.hpp"

#include <algorithm>
#include <functional>
#include <new>

#include "platform/clock.hpp"
#include "spectrometer/hx110/timing.hpp"

namespace spectrometer::hx110 {

namespace cat = link::category;

Device::SendOutcome Device::SendCommand(std::uint8_t waitState, std::uint32_t timeoutMs,
                                        CommandMessage& message) {
  std::uint8_t idle = wait_state::kIdle;
  if (!commandState_.compare_exchange_strong(idle, waitState)) {
    message.ReleaseStorage();
    return SendOutcome::kBusy;
  }
  // The answer of this command starts an empty list: nothing left from an
  // answer that was cut short or came too late counts for it.
  ClearData();
  DropPortMessages();
  receive_.Reset();
  sentCode_ = static_cast<std::uint8_t>(message.Command());
  SetTimer(timeoutMs);
  Port* port = port_.load();
  const bool sent = port != nullptr && port->SendMsg(&receive_, &message);
  message.ReleaseStorage();
  if (!sent && port != nullptr && !port->IsLinkAlive()) Disconnect();
  return sent ? SendOutcome::kSent : SendOutcome::kFailed;
}

bool Device::Send(std::uint8_t waitState, std::uint32_t timeoutMs, CommandMessage& message) {
  return SendCommand(waitState, timeoutMs, message) == SendOutcome::kSent;
}

bool Device::ReceiveData() {
  Log::DebugLog(cat::kEngine, "Device::enter ReceiveData");
  received_ = 0;
  const bool complete = CollectUntil([this] { return received_.load() >= expected_.load(); }, true);
  Log::DebugLog(cat::kEngine, "Device::ReceiveData m_NrExpectedBytes = %d, m_NrReceivedBytes = %d",
                expected_.load(), received_.load());
  return complete;
}

bool Device::CollectUntil(const std::function<bool()>& complete, bool logged) {
  // Each wait lasts at most the timer from the last bytes that came; a wake
  // that brings nothing before then (an event left from an earlier answer)
  // does not end the collection.
  std::uint64_t last = platform::MonotonicMs();
  for (;;) {
    const std::uint32_t timer = timer_.load();
    std::uint32_t wait = timer;
    if (timer != platform::kInfinite) {
      const std::uint64_t passed = platform::MonotonicMs() - last;
      wait = passed >= timer ? 0 : static_cast<std::uint32_t>(timer - passed);
    }
    const bool woke = appl_.Wait(wait);
    if (logged)
      Log::DebugLog(cat::kEngine, "Device::ReceiveData object %d",
                    woke ? kWaitObject0 : kWaitTimedOut);
    const std::uint32_t took = CollectMessages();
    if (logged) Log::DebugLog(cat::kEngine, "Device::ReceiveData Len %d", took);
    if (complete()) return true;
    if (took != 0) {
      last = platform::MonotonicMs();
      continue;
    }
    if (!woke || threadEnding_.load() ||
        (timer != platform::kInfinite && platform::MonotonicMs() - last >= timer))
      return false;
  }
}

int Device::HandleData(std::span<std::uint8_t> buffer, std::uint32_t expectedBytes) {
  return ReadCollectedAnswer(buffer, expectedBytes).result;
}

Device::AnswerRead Device::ReadCollectedAnswer(std::span<std::uint8_t> buffer,
                                               std::uint32_t expectedBytes) {
  AnswerRead read;
  {
    std::lock_guard lock(answersLock_);
    std::vector<const link::Message*> messages;
    messages.reserve(answers_.size());
    for (const auto& m : answers_) messages.push_back(m.get());
    read.result = ReadAnswer(messages, AnswerCode(sentCode_.load()), expectedBytes, buffer).result;
    read.beyond = MessagesBeyondAnswer(messages, expectedBytes);
  }
  ClearData();
  return read;
}

void Device::ClearData() {
  Log::DebugLog(cat::kEngine, "Device::enter ClearData");
  std::lock_guard lock(answersLock_);
  answers_.clear();
}

void Device::SetTimer(std::uint32_t ms) {
  timer_ = ms;
  Log::DebugLog(cat::kEngine, "Device::SetTimer %d", static_cast<std::int64_t>(ms));
  timerChange_.Set();
}

void Device::DropPortMessages() {
  Port* port = port_.load();
  if (port == nullptr) return;
  while (port->HasReceivedMsg()) {
    const std::unique_ptr<link::RecMessageBuf> message = port->GetReceivedMsg();
    if (message == nullptr) break;
    // An owed inputs answer that comes between commands is owed no more.
    TakeOwedAnswer(*message);
  }
}

std::uint32_t Device::CollectMessages() {
  Port* port = port_.load();
  std::uint32_t bytes = 0;
  if (port == nullptr) return 0;
  while (port->HasReceivedMsg()) {
    std::unique_ptr<link::RecMessageBuf> message = port->GetReceivedMsg();
    if (message == nullptr) break;
    // An owed inputs answer ahead of another command's answer is owed no
    // more, and it is no part of that answer.
    if (sentCode_.load() != command::kReadInputs && TakeOwedAnswer(*message)) continue;
    const std::uint32_t length = message->Length();
    {
      std::lock_guard lock(answersLock_);
      try {
        answers_.push_back(std::move(message));
      } catch (const std::bad_alloc&) {
        break;  // the answer stays short and fails as such
      }
    }
    bytes += length;
  }
  received_ += bytes;
  return bytes;
}

// --- The settling of the line -------------------------------------------------

void Device::NoteAnswer(std::uint8_t code, const AnswerEnd& end) {
  const bool answered = end.complete && end.right;
  // The device answers in order: once a command sent after the owed reads
  // is answered, an inputs answer still owed was lost and will not come.
  if (answered && code != command::kReadInputs) owedAnswers_ = 0;
  if (answered && !end.beyond) return;
  unsettled_ = true;
  // An inputs read that ended without its answer owes it to the settling.
  if (code == command::kReadInputs && !answered) ++owedAnswers_;
}

void Device::BuildSettlingRead(CommandMessage& message) {
  Log::DebugLog(cat::kEngine, "Device::wait for late answers");
  message.SetFlag(kCommandFlag);
  message.BuildCommand(command::kReadInputs);
}

Device::SettlingCount Device::CountSettlingAnswers() {
  SettlingCount count;
  count.needed = owedAnswers_.load() + 1;
  std::lock_guard lock(answersLock_);
  for (const auto& m : answers_) {
    const std::span<const std::uint8_t> b = m->Bytes();
    count.bytes += static_cast<std::uint32_t>(b.size());
    if (IsInputsAnswer(b) && ++count.answers == count.needed) {
      count.complete = true;
      break;
    }
  }
  return count;
}

bool Device::EndSettling(const SettlingCount& count) {
  ClearData();
  // At the time-out the answers that did not come, this read's included,
  // stay owed, and the next settling waits for them too.
  const std::uint32_t owed = count.complete ? 0 : count.needed - count.answers;
  owedAnswers_ = owed;
  // With one answer missing after others came, nothing but that one read
  // (the last, or one the device lost) can still be on its way, and its
  // answer is taken off the count wherever it comes.
  const bool settled = count.complete || (count.answers > 0 && owed == 1);
  if (!settled) return false;
  Log::DebugLog(cat::kEngine, "Device::late answers dropped %d", count.bytes);
  unsettled_ = false;
  return true;
}

bool Device::TakeOwedAnswer(const link::RecMessageBuf& message) {
  if (!IsInputsAnswer(message.Bytes())) return false;
  std::uint32_t owed = owedAnswers_.load();
  while (owed > 0 && !owedAnswers_.compare_exchange_weak(owed, owed - 1)) {
  }
  return owed > 0;
}

bool Device::SettleLine() {
  CommandMessage message;
  BuildSettlingRead(message);
  const SendOutcome sent = SendCommand(wait_state::kReadInputs, kAnswerTimeout.Ms(), message);
  if (sent == SendOutcome::kBusy) return false;
  bool settled = false;
  if (sent == SendOutcome::kSent) {
    CollectUntil([this] { return CountSettlingAnswers().complete; }, false);
    settled = EndSettling(CountSettlingAnswers());
  }
  commandState_ = wait_state::kIdle;
  SetTimer(0);
  return settled;
}

bool Device::StartSettling() {
  CommandMessage message;
  BuildSettlingRead(message);
  return SendAwaited(message, kInputsAnswerBytes, kAnswerTimeout.Ms(), Awaited::kSettlingAnswers);
}

void Device::SettlingReceiveStep() {
  const AwaitStep step = AwaitAnswer([this] { return CountSettlingAnswers().complete; });
  if (step == AwaitStep::kWaiting) return;
  awaited_ = Awaited::kNothing;
  const bool settled = EndSettling(CountSettlingAnswers());
  commandState_ = wait_state::kIdle;
  SetTimer(0);
  // The line is not known to be quiet: the measurement ends, and the next
  // one settles again.
  if (!settled) result_ = engine_result::kBadAnswer;
  NextStep();  // the pass command now, or the end
  if (step == AwaitStep::kEnded) DisconnectWhenLinkLost();
}

}  // namespace spectrometer::hx110
