// The command exchange: send a command, wait for its response until the
// exchange's deadline, collect the response.
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/clock.hpp"
#include "spectrometer/hx2040/engine/device.hpp"
#include "spectrometer/hx2040/engine/responses.hpp"

namespace spectrometer::hx2040 {

namespace {

using link::category::kEngine;

// The wait results the log line reports (as the system's waits name them).
constexpr std::int64_t kWaitSignalled = 0;
constexpr std::int64_t kWaitTimedOut = 258;

// Borrows raw pointers to the held messages in their order; they stay valid only while the list is
// unchanged, which is why both callers build and use the view under dataLock_.
std::vector<const link::Message*> View(
    const std::vector<std::unique_ptr<link::RecMessageBuf>>& list) {
  std::vector<const link::Message*> view;
  view.reserve(list.size());
  for (const auto& message : list) view.push_back(message.get());
  return view;
}

}  // namespace

// Serializes the exchanges of this device on apiLock_; RunLocked takes no API lock of its own, so
// it is for callers already holding it.
ExchangeOutcome Device::Exchange(const ExchangeRequest& request) {
  std::lock_guard api(apiLock_);
  return RunLocked(request);
}

// The order of refusals matters to callers: with pendingBeforeState a command in flight is
// reported (-5) before a wrong state (-3), otherwise the state check comes first. The result is
// kResultOk only where the send, the reception and then the request's own completion or HandleData
// all give it.
ExchangeOutcome Device::RunLocked(const ExchangeRequest& request) {
  ExchangeOutcome outcome;
  if (request.pendingBeforeState && pending_.load() != 0) {
    outcome.result = kResultPending;
    return outcome;
  }
  if (const int state = CheckState(request.states); state != kResultOk) {
    outcome.result = state;
    return outcome;
  }
  if (pending_.load() != 0) {
    outcome.result = kResultPending;
    return outcome;
  }
  if (request.logLine != nullptr) Log::DebugLog(kEngine, request.logLine);

  application_.Reset();
  command_.SetFlag(1);
  // A missing or failing builder ends the call before Send, so pending_ was never set and only the
  // command's storage needs releasing.
  if (!request.build || !request.build(command_)) {
    command_.ReleaseStorage();
    outcome.result = kResultInvalidArgument;
    return outcome;
  }
  outcome.result = Send(request.code, request.waitMs);
  // sent tells only that the message went out; the result may still become a time-out or a device
  // error.
  outcome.sent = outcome.result == kResultOk;
  if (outcome.result == kResultOk) {
    const Reception reception = ReceiveData(request.expected);
    outcome.complete = reception.complete;
    if (reception.linkLost) {
      ClearData();
      outcome.result = kResultCommunication;
    } else if (reception.complete) {
      // A request with its own completion reads every held response itself under dataLock_;
      // otherwise HandleData copies the response into request.out.
      if (request.complete) {
        std::lock_guard data(dataLock_);
        const auto view = View(responses_);
        outcome.result = request.complete(view);
        ClearData();
      } else {
        outcome.result = HandleData(request.out, request.expected);
      }
    } else if (reception.received > 0) {
      // A partial answer gives -6 where the request asks for it; otherwise HandleData runs with no
      // buffer and zero expected, so an error response still yields the device's own code.
      outcome.result =
          request.shortResponse == ShortResponse::kTimeout ? kResultTimeout : HandleData({}, 0);
    } else {
      outcome.result = kResultTimeout;
    }
  }
  // Runs on every path after Send, a failed send included, so pending_, the timer and any held
  // responses never outlive the exchange.
  EndCommand();
  // A link found lost during the exchange ends with a disconnect here,
  // where the lock is held anyway.
  if (linkLost_.load()) {
    outcome.result = kResultCommunication;
    outcome.complete = false;
    Disconnect();
  }
  return outcome;
}

void Device::EndCommand() {
  command_.ReleaseStorage();
  ClearData();
  pending_.store(0);
  SetTimer(0, 0);
}

// pending_ holds the command code from here until EndCommand; HandleData derives the expected
// response id from it, code + 0x80.
int Device::Send(std::uint8_t code, std::uint32_t waitMs) {
  Log::DebugLog(kEngine, "Device::enter Send, action %d", code);
  if (pending_.load() != 0) return kResultPending;
  Port* port = port_.load();
  if (port == nullptr) return kResultCommunication;
  pending_.store(code);
  // A late answer to an earlier command is dropped here.
  while (port->HasReceivedMsg()) {
    const std::unique_ptr<link::RecMessageBuf> stale = port->GetReceivedMsg();
    if (!stale) break;
    NoteResponseLosses(*stale);
    TakeLateResponse(*stale);
  }
  receive_.Reset();
  application_.Reset();
  // 0 stands for no deadline; for example waitMs 2000 at monotonic time 10,000 gives a deadline of
  // 12,000.
  exchangeDeadline_ = waitMs == platform::kInfinite ? 0 : platform::MonotonicMs() + waitMs;
  SetTimer(static_cast<std::int32_t>(waitMs), 0);
  bool sent = false;
  {
    std::lock_guard send(sendLock_);
    sent = port->SendMsg(&command_);
  }
  // The link is marked lost only when the port reports it dead; RunLocked then disconnects after
  // EndCommand.
  if (!sent) {
    if (!port->IsLinkAlive()) linkLost_.store(true);
    return kResultCommunication;
  }
  if (afterSend_) afterSend_();
  // The afterSend_ hook may itself find the link lost, so the flag is read again after it.
  if (linkLost_.load()) return kResultCommunication;
  return kResultOk;
}

// Each pass waits for application_, then moves every queued response into responses_ and adds its
// length. For example, with expected 10, a first wake bringing 6 bytes and a second bringing 4
// gives received 10 and a complete reception; a wait that times out first returns it incomplete.
Device::Reception Device::ReceiveData(std::uint32_t expected) {
  Reception reception;
  Port* port = port_.load();
  while (true) {
    std::uint32_t wait = platform::kInfinite;
    if (exchangeDeadline_ != 0) {
      const std::uint64_t now = platform::MonotonicMs();
      // Recomputed on each pass so that repeated wakes never stretch the exchange past its
      // deadline; once it has passed, the wait is 0 and the queue is drained one last time.
      wait = exchangeDeadline_ > now ? static_cast<std::uint32_t>(exchangeDeadline_ - now) : 0;
    }
    const bool woke = application_.Wait(wait);
    Log::DebugLog(kEngine, "Device::ReceiveData object %d", woke ? kWaitSignalled : kWaitTimedOut);
    std::uint32_t length = 0;
    while (port != nullptr && port->HasReceivedMsg()) {
      std::unique_ptr<link::RecMessageBuf> message = port->GetReceivedMsg();
      if (!message) break;
      NoteResponseLosses(*message);
      // The answer to a command sent without waiting is not this one's.
      if (TakeLateResponse(*message)) continue;
      length += message->Length();
      std::lock_guard data(dataLock_);
      responses_.push_back(std::move(message));
    }
    reception.received += length;
    Log::DebugLog(kEngine, "Device::ReceiveData Len %d", length);
    if (linkLost_.load()) {
      reception.linkLost = true;
      return reception;
    }
    // An error response never completes a reception, even where its three
    // bytes reach the expected count: the caller waits on until the
    // deadline and then gets the device's code (or -6 where the operation
    // reports every short answer so).
    if (reception.received >= expected && !ErrorResponseFirst()) {
      reception.complete = true;
      return reception;
    }
    // A timed-out wait returns after that final drain; a signalled one loops again even if nothing
    // new arrived.
    if (!woke) return reception;
  }
}

// Keeps the newest loss count carried by a response. When unsolicited bytes were lost between the
// stored count and this one, it stamps the time and wakes the unsolicited side after
// responseLossLock_ is released.
void Device::NoteResponseLosses(const link::Message& message) {
  const link::LossCount& now = message.Losses();
  bool more = false;
  {
    std::lock_guard lock(responseLossLock_);
    const link::LossCount& before = responseLosses_.losses;
    // Counts only grow; an older count (a response delivered earlier) is
    // no news.
    if (now.unsized < before.unsized || now.unsolicitedBytes < before.unsolicitedBytes) return;
    more = link::Between(before, now).UnsolicitedBytesLost();
    responseLosses_.losses = now;
    if (more) responseLosses_.changedMs = platform::MonotonicMs();
  }
  if (more) WakeUnsolicited();
}

// Without a port the counts are empty and the unfinished-frame time is 0.
link::LossCount Device::LinkLosses() const {
  Port* port = port_.load();
  return port != nullptr ? port->LinkLosses() : link::LossCount{};
}

std::uint64_t Device::UnfinishedFrameSince() const {
  Port* port = port_.load();
  return port != nullptr ? port->UnfinishedFrameSince() : 0;
}

Device::ResponseLosses Device::LatestResponseLosses() const {
  std::lock_guard lock(responseLossLock_);
  return responseLosses_;
}

// Sends on a buffer of its own and never sets pending_. Its answer is left for later: code + 0x80
// is recorded with a deadline, and TakeLateResponse drops a matching response until then, so no
// other exchange takes it as its own. For example code 0x0B with waitMs 500 at time 1,000 records
// id 0x8B until 1,500.
int Device::SendWithoutResponse(std::uint8_t code,
                                const std::function<bool(link::SendMessageBuf&)>& build,
                                std::uint32_t waitMs, StateSet states) {
  std::lock_guard api(apiLock_);
  if (const int state = CheckState(states); state != kResultOk) return state;
  link::SendMessageBuf message;  // of its own: the exchange's buffer stays untouched
  message.SetFlag(1);
  if (!build || !build(message)) return kResultInvalidArgument;
  Log::DebugLog(kEngine, "Device::enter Send, action %d", code);
  Port* port = port_.load();
  if (port == nullptr) return kResultCommunication;
  bool sent = false;
  {
    std::lock_guard send(sendLock_);
    sent = port->SendMsg(&message);
  }
  if (!sent) {
    // Unlike Send, a dead link is disconnected here at once, since apiLock_ is held.
    if (!port->IsLinkAlive()) Disconnect();
    return kResultCommunication;
  }
  const std::uint64_t until =
      waitMs == platform::kInfinite ? UINT64_MAX : platform::MonotonicMs() + waitMs;
  lateResponses_.push_back({static_cast<std::uint8_t>(code + kResponseIdOffset), until});
  return kResultOk;
}

// Only the oldest outstanding entry can match, and an error response counts as that answer too.
// The matched entry is removed, and true tells the caller to discard the message.
bool Device::TakeLateResponse(const link::Message& message) {
  // Answers that did not come within their wait will not come any more.
  const std::uint64_t now = platform::MonotonicMs();
  std::erase_if(lateResponses_, [now](const LateResponse& late) { return late.until < now; });
  if (lateResponses_.empty() || message.Length() == 0) return false;
  // The device answers in order: the oldest outstanding answer comes first.
  const std::uint8_t id = message.Bytes()[0];
  if (id != lateResponses_.front().id && id != kErrorResponseId) return false;
  Log::DebugLog(kEngine, "Device: late answer 0x%x dropped", id);
  lateResponses_.erase(lateResponses_.begin());
  return true;
}

// Only the first held message decides, so an error response arriving after other bytes does not
// hold a reception open.
bool Device::ErrorResponseFirst() {
  std::lock_guard data(dataLock_);
  return !responses_.empty() && responses_.front()->Length() > 0 &&
         responses_.front()->Bytes()[0] == kErrorResponseId;
}

int Device::HandleData(std::span<std::uint8_t> buffer, std::uint32_t expected) {
  std::lock_guard data(dataLock_);
  const auto view = View(responses_);
  const CollectResult collected = CollectResponse(
      view, static_cast<std::uint8_t>(pending_.load() + kResponseIdOffset), expected, buffer);
  // The device's code is logged only where the message is long enough to hold byte 2; the
  // responses are cleared whatever the result.
  if (!view.empty() && view.front()->Length() > kErrorCodeOffset &&
      view.front()->Bytes()[0] == kErrorResponseId) {
    Log::DebugLog(kEngine, "Device::HandleData ErrorResp %d",
                  view.front()->Bytes()[kErrorCodeOffset]);
  }
  ClearData();
  return collected.result;
}

void Device::ClearData() {
  std::lock_guard data(dataLock_);
  Log::DebugLog(kEngine, "Device::enter ClearData");
  responses_.clear();
}

void Device::ClearUnsolData() {
  std::lock_guard unsol(unsolLock_);
  unsolicited_.clear();
}

// Moves every unsolicited message waiting at the port into unsolicited_, stamping lastUnsolicited_
// only when at least one came, and runs `use` with unsolLock_ held throughout.
void Device::WithUnsolicited(const std::function<void(MessageList&)>& use) {
  std::lock_guard unsol(unsolLock_);
  if (Port* port = port_.load()) {
    bool took = false;
    while (std::unique_ptr<link::RecMessageBuf> message = port->GetUnsolMsg()) {
      unsolicited_.push_back(std::move(message));
      took = true;
    }
    if (took) lastUnsolicited_.store(platform::MonotonicMs());
  }
  use(unsolicited_);
}

}  // namespace spectrometer::hx2040
