// The receive-queue state of a receive thread: the response queue and (HX2040
// form) the unsolicited queue, the queue lock guarding both queues and the
// events' state, the parser lock, and the engine's events that tell whether
// a queue holds something.  Every receive thread (serial, USB) owns one; its
// parser hands each complete message to SetReceivedMessage, and the port's
// queue operations are the ones below.
//
// The texts of the lines begin with the receiver's prefix ("RecThread::" for
// the serial receiver, "UsbRecThread::" for the USB receivers); the lines of
// the unsolicited queue always begin "RecThread::".
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "spectrometer/link/form.hpp"
#include "spectrometer/link/message.hpp"

namespace platform {
class Event;
}

namespace spectrometer::link {

inline constexpr std::string_view kSerialReceiverPrefix = "RecThread::";
inline constexpr std::string_view kUsbReceiverPrefix = "UsbRecThread::";

template <class Form>
class ReceiveQueues {
 public:
  explicit ReceiveQueues(std::string_view textPrefix = kSerialReceiverPrefix);
  // Destroys every queued message (ClearReceiveBuffer).
  ~ReceiveQueues();
  ReceiveQueues(const ReceiveQueues&) = delete;
  ReceiveQueues& operator=(const ReceiveQueues&) = delete;

  // The engine's events (null: none).  HX2040: both given by OpenPort.
  void SetEvents(platform::Event* receive,
                 platform::Event* unsolicited) noexcept requires Form::kUnsolicitedQueue;
  // The receive event alone; the HX110 form's port calls it with each send.
  void SetReceiveEvent(platform::Event* receive) noexcept;

  // Called by the parser with each complete message.  Null: writes
  // "<prefix>SetReceivedMessage, NULL pointer" (4), nothing else.  A message
  // without a data byte is destroyed (128) and never queued, so that it
  // cannot block the queue test.  Otherwise writes "<prefix>Set
  // ReceivedMessage:, len = %d" (128) and, under the queue lock, appends the
  // message to the unsolicited queue and sets the unsolicited event when the
  // frame type is 0x21 (HX2040 form), else to the response queue and sets the
  // receive event.
  void SetReceivedMessage(std::unique_ptr<RecMessageBuf> message,
                          std::uint8_t frameType = kFrameCommand) noexcept;

  // Takes the first message of the response queue ("<prefix>GetReceived
  // Frame:, len = %d", 128), or null with "<ERROR> <prefix>GetReceivedFrame:
  // buffer empty" (4).  Before the lock is released the receive event is set
  // when messages remain and reset when the queue is empty.
  std::unique_ptr<RecMessageBuf> GetReceivedFrame() noexcept;

  // The same for the unsolicited queue and the unsolicited event, with the
  // texts "RecThread::GetUnsolRecFrame:, len = %d" and "<ERROR> RecThread::
  // GetUnsolRecFrame: buffer empty".
  std::unique_ptr<RecMessageBuf> GetUnsolRecFrame() noexcept requires Form::kUnsolicitedQueue;

  // The queue test: the has-data flag of the response queue's first message;
  // false when the queue is empty.
  bool HasReceivedMessage() const noexcept;

  // Whether the unsolicited queue holds a message; writes no line.
  bool HasUnsolicitedMessage() const noexcept requires Form::kUnsolicitedQueue;

  // Writes "<prefix>ClearReceiveBuffer called (count = %d)" (128) with the
  // response queue's length, then destroys every queued message and resets
  // the events.
  void ClearReceiveBuffer() noexcept;

  // Held by the receive thread while it parses one block of received bytes.
  std::mutex& ParserLock() noexcept { return parserLock_; }

 private:
  using Queue = std::deque<std::unique_ptr<RecMessageBuf>>;
  // Takes the queue's first message and sets or resets the event (a member,
  // read under the queue lock) by what remains.
  std::unique_ptr<RecMessageBuf> Take(Queue& queue, platform::Event* ReceiveQueues::*event,
                                      std::string_view prefix, std::string_view operation) noexcept;

  const std::string prefix_;
  mutable std::mutex queueLock_;
  std::mutex parserLock_;
  Queue responses_;
  Queue unsolicited_;  // stays empty in the HX110 form
  platform::Event* receiveEvent_ = nullptr;
  platform::Event* unsolicitedEvent_ = nullptr;
};

extern template class ReceiveQueues<Hx2040Form>;
extern template class ReceiveQueues<Hx110Form>;

}  // namespace spectrometer::link
