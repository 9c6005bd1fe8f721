// The exchange of one command and its answer, the settling of the line
// after an answer that did not end as expected, and the device thread's
// receive step that a measurement's answers and its settling pass through.
#include "spectrometer/hx110/device.hpp"

#include <algorithm>
#include <functional>
#include <new>

#include "platform/clock.hpp"
#include "spectrometer/hx110/timing.hpp"

namespace spectrometer::hx110 {

namespace cat = link::category;

Device::SendOutcome Device::SendCommand(std::uint8_t waitState, std::uint32_t timeoutMs,
                                        CommandMessage& message, std::uint32_t expectedBytes,
                                        LineSettling::Sender sender) {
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
  {
    // Counted before it leaves: its answer may come at once.
    std::lock_guard lock(settlingLock_);
    settling_.CommandSent(sentCode_.load(), sender, expectedBytes);
  }
  SetTimer(timeoutMs);
  Port* port = port_.load();
  const bool sent = port != nullptr && port->SendMsg(&receive_, &message);
  message.ReleaseStorage();
  if (!sent && port != nullptr && !port->IsLinkAlive()) Disconnect();
  return sent ? SendOutcome::kSent : SendOutcome::kFailed;
}

bool Device::Send(std::uint8_t waitState, std::uint32_t timeoutMs, CommandMessage& message) {
  return SendCommand(waitState, timeoutMs, message, expected_.load()) == SendOutcome::kSent;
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
  AnswerCollection collection(platform::MonotonicMs());
  for (;;) {
    const std::uint32_t timer = timer_.load();
    const bool woke = appl_.Wait(collection.WaitLeft(platform::MonotonicMs(), timer));
    if (logged)
      Log::DebugLog(cat::kEngine, "Device::ReceiveData object %d",
                    woke ? kWaitObject0 : kWaitTimedOut);
    const std::uint32_t took = CollectMessages();
    if (logged) Log::DebugLog(cat::kEngine, "Device::ReceiveData Len %d", took);
    const bool done = complete();
    switch (collection.Look(platform::MonotonicMs(), timer, took, done,
                            woke && !threadEnding_.load())) {
      case AnswerCollection::Step::kComplete:
        return true;
      case AnswerCollection::Step::kEnded:
        return false;
      case AnswerCollection::Step::kWaiting:
        break;
    }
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
    // An owed read answer that comes between commands is owed no more.
    MessageKind(*message);
  }
}

std::uint32_t Device::CollectMessages() {
  Port* port = port_.load();
  std::uint32_t bytes = 0;
  if (port == nullptr) return 0;
  while (port->HasReceivedMsg()) {
    std::unique_ptr<link::RecMessageBuf> message = port->GetReceivedMsg();
    if (message == nullptr) break;
    // An owed read answer ahead of another command's answer is owed no
    // more, and it is no part of that answer.
    if (!JoinsAnswer(MessageKind(*message), sentCode_.load())) continue;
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

void Device::NoteAnswer(const AnswerEnd& end) {
  std::lock_guard lock(settlingLock_);
  settling_.AnswerEnded(end.complete && end.right && !end.beyond);
}

bool Device::LineUnsettled() const {
  std::lock_guard lock(settlingLock_);
  return settling_.Unsettled();
}

void Device::BuildSettlingRead(CommandMessage& message) {
  Log::DebugLog(cat::kEngine, "Device::wait for late answers");
  message.SetFlag(kCommandFlag);
  message.BuildCommand(command::kReadInputs);
}

bool Device::EndSettling() {
  std::uint32_t bytes = 0;
  {
    std::lock_guard lock(answersLock_);
    for (const auto& m : answers_) bytes += m->Length();
  }
  ClearData();
  {
    // Unsettled, the wait ran out: nothing came for its time-out.
    std::lock_guard lock(settlingLock_);
    if (settling_.Unsettled()) {
      settling_.SettlingRanOut();
      return false;
    }
  }
  Log::DebugLog(cat::kEngine, "Device::late answers dropped %d", bytes);
  return true;
}

LineSettling::Message Device::MessageKind(const link::RecMessageBuf& message) {
  std::lock_guard lock(settlingLock_);
  return settling_.MessageCame(message.Bytes());
}

bool Device::SettleLine() {
  CommandMessage message;
  BuildSettlingRead(message);
  const SendOutcome sent = SendCommand(wait_state::kReadInputs, kAnswerTimeout.Ms(), message,
                                       kInputsAnswerBytes, LineSettling::Sender::kSettling);
  if (sent == SendOutcome::kBusy) return false;
  bool settled = false;
  if (sent == SendOutcome::kSent) {
    CollectUntil([this] { return !LineUnsettled(); }, false);
    settled = EndSettling();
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
  const AwaitStep step = AwaitAnswer([this] { return !LineUnsettled(); });
  if (step == AwaitStep::kWaiting) return;
  awaited_ = Awaited::kNothing;
  const bool settled = EndSettling();
  commandState_ = wait_state::kIdle;
  SetTimer(0);
  // The line is not known to be quiet: the measurement ends, and the next
  // one settles again.
  if (!settled) result_ = engine_result::kBadAnswer;
  NextStep();  // the pass command now, or the end
  if (step == AwaitStep::kEnded) DisconnectWhenLinkLost();
}

// --- The device thread's receive step ------------------------------------------

bool Device::SendAwaited(CommandMessage& message, std::uint32_t expectedBytes,
                         std::uint32_t timeoutMs, Awaited what) {
  // The counters are set before the command leaves: its answer may be taken
  // on the device thread at once.
  received_ = 0;
  expected_ = expectedBytes;
  passTimeoutMs_ = timeoutMs;
  awaitedCollection_.Restart(platform::MonotonicMs());
  // A wait without limit still looks at the link now and then, so a device
  // that vanishes ends the measurement.
  const std::uint32_t wait = timeoutMs == platform::kInfinite ? kIdleWait.Ms() : timeoutMs;
  // The receive step takes the answer only once the command left: a wake
  // before (a failed send disconnects, which wakes the thread) is not its.
  awaited_ = Awaited::kNothing;
  const LineSettling::Sender sender = what == Awaited::kSettlingAnswers
                                          ? LineSettling::Sender::kSettling
                                          : LineSettling::Sender::kCommand;
  const SendOutcome sent =
      SendCommand(wait_state::kMeasureData, wait, message, expectedBytes, sender);
  if (sent == SendOutcome::kFailed) commandState_ = wait_state::kIdle;
  if (sent != SendOutcome::kSent) return false;
  awaited_ = what;
  receive_.Set();  // an answer that came already is taken now
  return true;
}

void Device::ReceiveStep() {
  switch (awaited_.load()) {
    case Awaited::kNothing:
      return;  // the command is still being sent
    case Awaited::kSettlingAnswers:
      SettlingReceiveStep();
      return;
    case Awaited::kDataAnswer:
      MeasurementReceiveStep();
      return;
  }
}

Device::AwaitStep Device::AwaitAnswer(const std::function<bool()>& complete) {
  const std::uint32_t took = CollectMessages();
  const std::uint64_t now = platform::MonotonicMs();
  const std::uint32_t fullWait =
      passTimeoutMs_ == platform::kInfinite ? kIdleWait.Ms() : passTimeoutMs_;
  // A wake without bytes before the answer's time-out (an event left from
  // an earlier answer) does not end the wait while the link is up; neither
  // does the link check of a wait without limit.
  const bool linkUp = took != 0 || LinkUp();
  const AwaitStep step =
      awaitedCollection_.Look(now, passTimeoutMs_, took, took != 0 && complete(), linkUp);
  if (step != AwaitStep::kWaiting) return step;
  if (took != 0 || passTimeoutMs_ == platform::kInfinite) {
    // The time-out runs from the last bytes.
    if (timer_.load() != fullWait) SetTimer(fullWait);
  } else {
    SetTimer(awaitedCollection_.WaitLeft(now, passTimeoutMs_));
  }
  return step;
}

bool Device::LinkUp() const {
  Port* port = port_.load();
  return connection_.load() == connection::kConnected && port != nullptr && port->IsLinkAlive() &&
         !threadEnding_.load();
}

void Device::DisconnectWhenLinkLost() {
  Port* port = port_.load();
  if (port != nullptr && !port->IsLinkAlive()) Disconnect();
}

}  // namespace spectrometer::hx110
