/*
 * Collects the complete messages a receive thread's parser delivers into a response queue and,
 * where the form has one, an unsolicited queue, and hands them to the port one at a time. One
 * mutex guards both queues and the two event pointers, so a queue's contents and its event always
 * change together: the parser appends and sets, a take removes and sets or resets by what remains,
 * and a clear empties both and resets. Events are optional (null pointers are skipped), and every
 * log line is built only when its category is enabled, with allocation failures swallowed so each
 * operation stays noexcept.
 */
#include "spectrometer/link/receive_queues.hpp"

#include <string>

#include "platform/sync.hpp"
#include "spectrometer/link/debug_log.hpp"

namespace spectrometer::link {

namespace {

// The unsolicited queue's lines begin so in every receiver.
constexpr std::string_view kUnsolicitedPrefix = kSerialReceiverPrefix;

// Null means the engine gave no event, which is skipped rather than treated as an error.
void SetOrReset(platform::Event* event, bool set) noexcept {
  if (event == nullptr) return;
  if (set) {
    event->Set();
  } else {
    event->Reset();
  }
}

// Checking the category first avoids building the text for disabled lines. The try block keeps a
// failed string allocation from escaping the noexcept callers. With a value, the text is used as a
// format whose %d takes it.
template <class Form>
void LogWithPrefix(std::int32_t cat, std::string_view lead, std::string_view prefix,
                   std::string_view rest, const std::int64_t* value = nullptr) noexcept {
  if (!Debug<Form>::Enabled(cat)) return;
  try {
    std::string text(lead);
    text += prefix;
    text += rest;
    if (value != nullptr) {
      Debug<Form>::DebugLog(cat, text.c_str(), *value);
    } else {
      Debug<Form>::DebugLog(cat, text);
    }
  } catch (...) {
  }
}

}  // namespace

template <class Form>
ReceiveQueues<Form>::ReceiveQueues(std::string_view textPrefix) : prefix_(textPrefix) {}

template <class Form>
ReceiveQueues<Form>::~ReceiveQueues() {
  // Also resets both events, so an engine waiting on them does not see a queue that no longer
  // exists.
  ClearReceiveBuffer();
}

template <class Form>
void ReceiveQueues<Form>::SetEvents(platform::Event* receive, platform::Event* unsolicited) noexcept
    requires Form::kUnsolicitedQueue {
  // Taken so the event pointers never change halfway through a take or an append that reads them.
  std::lock_guard lock(queueLock_);
  receiveEvent_ = receive;
  unsolicitedEvent_ = unsolicited;
}

template <class Form>
void ReceiveQueues<Form>::SetReceiveEvent(platform::Event* receive) noexcept {
  std::lock_guard lock(queueLock_);
  receiveEvent_ = receive;
}

template <class Form>
void ReceiveQueues<Form>::SetReceivedMessage(std::unique_ptr<RecMessageBuf> message,
                                             std::uint8_t frameType) noexcept {
  if (!message) {
    LogWithPrefix<Form>(category::kLink, {}, prefix_, "SetReceivedMessage, NULL pointer");
    return;
  }
  const std::int64_t length = message->Length();
  if (length == 0) {
    // An empty message at the head of the response queue would make the
    // queue test false for every later response.
    LogWithPrefix<Form>(category::kReceive, {}, prefix_,
                        "SetReceivedMessage, empty message dropped");
    return;
  }
  LogWithPrefix<Form>(category::kReceive, {}, prefix_, "SetReceivedMessage:, len = %d", &length);
  try {
    std::lock_guard lock(queueLock_);
    // In the HX110 form kUnsolicitedQueue is false, so a 0x21 frame also goes to the response
    // queue.
    if (Form::kUnsolicitedQueue && frameType == kFrameUnsolicited) {
      unsolicited_.push_back(std::move(message));
      SetOrReset(unsolicitedEvent_, true);
    } else {
      responses_.push_back(std::move(message));
      SetOrReset(receiveEvent_, true);
    }
  } catch (...) {
    // No room for the queue entry: the message is dropped (freed here).
  }
}

template <class Form>
std::unique_ptr<RecMessageBuf> ReceiveQueues<Form>::Take(Queue& queue,
                                                         platform::Event* ReceiveQueues::*event,
                                                         std::string_view prefix,
                                                         std::string_view operation) noexcept {
  std::unique_ptr<RecMessageBuf> message;
  {
    std::lock_guard lock(queueLock_);
    if (!queue.empty()) {
      message = std::move(queue.front());
      queue.pop_front();
    }
    // The pointer to member selects which of the two event fields belongs to this queue. For
    // example, with two messages queued, the first take leaves the event set and the second resets
    // it.
    SetOrReset(this->*event, !queue.empty());
  }
  // An empty take still leaves the event reset above, so a waiter is not woken again for nothing.
  if (!message) {
    try {
      std::string rest(operation);
      rest += ": buffer empty";
      LogWithPrefix<Form>(category::kLink, "<ERROR> ", prefix, rest);
    } catch (...) {
    }
    return nullptr;
  }
  try {
    std::string rest(operation);
    rest += ":, len = %d";
    const std::int64_t length = message->Length();
    LogWithPrefix<Form>(category::kReceive, {}, prefix, rest, &length);
  } catch (...) {
  }
  return message;
}

template <class Form>
std::unique_ptr<RecMessageBuf> ReceiveQueues<Form>::GetReceivedFrame() noexcept {
  return Take(responses_, &ReceiveQueues::receiveEvent_, prefix_, "GetReceivedFrame");
}

template <class Form>
std::unique_ptr<RecMessageBuf> ReceiveQueues<Form>::GetUnsolRecFrame() noexcept requires
    Form::kUnsolicitedQueue {
  return Take(unsolicited_, &ReceiveQueues::unsolicitedEvent_, kUnsolicitedPrefix,
              "GetUnsolRecFrame");
}

template <class Form>
bool ReceiveQueues<Form>::HasReceivedMessage() const noexcept {
  std::lock_guard lock(queueLock_);
  // A first message without the has-data flag makes this false even when later messages are
  // queued.
  return !responses_.empty() && responses_.front()->HasData();
}

template <class Form>
bool ReceiveQueues<Form>::HasUnsolicitedMessage() const noexcept requires Form::kUnsolicitedQueue {
  std::lock_guard lock(queueLock_);
  return !unsolicited_.empty();
}

template <class Form>
void ReceiveQueues<Form>::ClearReceiveBuffer() noexcept {
  // The count is read under its own lock before the swap, so the logged number may not match what
  // is destroyed if the parser appends in between.
  std::int64_t count;
  {
    std::lock_guard lock(queueLock_);
    count = static_cast<std::int64_t>(responses_.size());
  }
  LogWithPrefix<Form>(category::kReceive, {}, prefix_, "ClearReceiveBuffer called (count = %d)",
                      &count);
  Queue responses;
  Queue unsolicited;
  {
    std::lock_guard lock(queueLock_);
    // Swapping into locals empties the queues in constant time under the lock; the messages'
    // destructors then run without holding it.
    responses.swap(responses_);
    SetOrReset(receiveEvent_, false);
    unsolicited.swap(unsolicited_);
    SetOrReset(unsolicitedEvent_, false);
  }
  // The messages are destroyed here, outside the lock.
}

// Both forms are compiled here; the header's extern declarations keep other files from
// instantiating them again.
template class ReceiveQueues<Hx2040Form>;
template class ReceiveQueues<Hx110Form>;

}  // namespace spectrometer::link
