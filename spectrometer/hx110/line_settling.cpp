#include "spectrometer/hx110/line_settling.hpp"

#include <algorithm>

#include "spectrometer/hx110/protocol.hpp"

namespace spectrometer::hx110 {

namespace {

// The shortest message that is a command's own answer rather than a piece
// of an inputs answer (two bytes, so its pieces are one byte each).
constexpr std::size_t kOwnAnswerMinBytes = kInputsAnswerBytes;

}  // namespace

void LineSettling::CommandSent(std::uint8_t code, Sender sender) {
  const bool read = code == command::kReadInputs;
  if (sender == Sender::kCommand) {
    commandKnown_ = true;
    answerCode_ = AnswerCode(code);
    commandIsRead_ = read;
    owedAtSend_ = owedReads_;
    readsFromIt_ = 0;
    inputsSince_ = 0;
    ownBytesSeen_ = false;
    inputsBehindBytes_ = 0;
    // Sent only on a settled line; should one go out on an unsettled line
    // anyway, it is the one whose answer counts from now on.
    unresolved_ = false;
  }
  if (!read) return;
  ++owedReads_;
  if (commandKnown_) ++readsFromIt_;
}

LineSettling::Message LineSettling::MessageCame(std::span<const std::uint8_t> bytes) {
  if (!IsInputsAnswer(bytes)) {
    if (commandKnown_ && bytes.size() >= kOwnAnswerMinBytes &&
        (bytes[0] == answerCode_ || bytes[0] == kErrorAnswer))
      ownBytesSeen_ = true;
    return Message::kOther;
  }
  ++inputsSince_;
  if (ownBytesSeen_) ++inputsBehindBytes_;
  const bool owed = owedReads_ > 0;
  if (owed) --owedReads_;
  ResolveWhenShown();
  return owed ? Message::kOwedInputsAnswer : Message::kOther;
}

void LineSettling::AnswerEnded(bool whole) {
  if (!whole) {
    unresolved_ = commandKnown_;
    return;
  }
  unresolved_ = false;
  // The device answers in order: a read still owed from before a command
  // answered whole was lost.  An inputs answer that a read took may be an
  // earlier read's, so it shows nothing of the others; the error answer of
  // a read is its own.
  if (!commandIsRead_ || ownBytesSeen_) owedReads_ = 0;
}

void LineSettling::ResolveWhenShown() {
  if (!unresolved_) return;
  const bool behindOwnBytes = inputsBehindBytes_ > 0;
  const bool moreThanOwed = inputsSince_ > owedAtSend_;
  if (!behindOwnBytes && !moreThanOwed) return;
  unresolved_ = false;
  // The answers sure to be those of reads sent from the unresolved command
  // on; every other of those reads stays owed, and none sent before it.
  const std::uint32_t theirs =
      std::max(inputsBehindBytes_, inputsSince_ > owedAtSend_ ? inputsSince_ - owedAtSend_ : 0u);
  owedReads_ = readsFromIt_ > theirs ? readsFromIt_ - theirs : 0;
}

}  // namespace spectrometer::hx110
