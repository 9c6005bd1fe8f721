#include "spectrometer/hx110/line_settling.hpp"

#include <algorithm>

#include "spectrometer/hx110/protocol.hpp"
#include "spectrometer/link/form.hpp"

namespace spectrometer::hx110 {

namespace {

// A whole read answer: an inputs answer or an error answer.
bool IsReadAnswer(std::span<const std::uint8_t> bytes) {
  return IsInputsAnswer(bytes) || (bytes.size() == kInputsAnswerBytes && bytes[0] == kErrorAnswer);
}

// A message that fills a receiver's capacity may go on in the next one.
bool FillsCapacity(std::uint32_t size) {
  return size == link::Hx110Form::kSerialMessageCapacity ||
         size == link::Hx110Form::kUsbMessageCapacity;
}

}  // namespace

void LineSettling::CommandSent(std::uint8_t code, Sender sender, std::uint32_t expectedBytes) {
  const bool read = code == command::kReadInputs;
  if (sender == Sender::kCommand) {
    commandKnown_ = true;
    answerCode_ = AnswerCode(code);
    commandIsRead_ = read;
    expected_ = expectedBytes;
    ended_ = false;
    owedAtSend_ = owedReads_;
    readsAfter_ = 0;
    answersSince_ = 0;
    errorSince_ = false;
    headSeen_ = false;
    restBytes_ = 0;
    settlings_ = 0;
    restSettling_ = 0;
    unsureTaken_ = false;
    ranOutSincePiece_ = false;
    // Sent only on a settled line; should one go out on an unsettled line
    // anyway, it is the one whose answer counts from now on.
    unresolved_ = false;
  }
  // A settling whose end was not told ran out before the next one.
  if (settlingOpen_ && sender == Sender::kSettling) SettlingRanOut();
  settlingOpen_ = sender == Sender::kSettling;
  if (!read) return;
  ++owedReads_;
  if (commandKnown_ && sender == Sender::kSettling) {
    ++readsAfter_;
    ++settlings_;
  }
}

void LineSettling::SettlingRanOut() {
  settlingOpen_ = false;
  ranOutSincePiece_ = true;
}

LineSettling::Message LineSettling::MessageCame(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return Message::kOther;
  const bool goesOn = FillsCapacity(lastSize_);
  lastSize_ = static_cast<std::uint32_t>(bytes.size());
  // A read answer cut in two comes as two one-byte messages, the first
  // 0x86 or 0x00.
  const bool secondHalf = bytes.size() == 1 && halfCame_;
  halfCame_ = bytes.size() == 1 && !secondHalf &&
              (bytes[0] == AnswerCode(command::kReadInputs) || bytes[0] == kErrorAnswer);
  const bool readAnswer = IsReadAnswer(bytes) || secondHalf;
  if (commandKnown_ && !commandIsRead_) {
    if (headSeen_) {
      halfCame_ = false;  // its pieces are no halves of read answers
      return BehindHead(bytes, IsReadAnswer(bytes), goesOn);
    }
    if (bytes[0] == answerCode_ && !secondHalf) {
      // Its own: every read owed before it was answered or lost.
      headSeen_ = true;
      halfCame_ = false;
      owedReads_ = readsAfter_;
      restBytes_ =
          expected_ > bytes.size() ? expected_ - static_cast<std::uint32_t>(bytes.size()) : 0;
      restSettling_ = settlings_;
      unsureTaken_ = false;
      ranOutSincePiece_ = false;
      return Message::kOther;
    }
  }
  if (!readAnswer) return Message::kOther;
  // A read answer that may be the answer of a read owed when the command
  // went out; an error answer beyond those may be the command's own.
  const bool error = !secondHalf && bytes[0] == kErrorAnswer;
  const bool mayBeOwed =
      owedReads_ > 0 && (!error || commandIsRead_ || answersSince_ < owedAtSend_);
  ++answersSince_;
  if (error) errorSince_ = true;
  if (owedReads_ > 0) --owedReads_;
  ResolveByCount();
  return mayBeOwed ? Message::kOwedReadAnswer : Message::kOther;
}

LineSettling::Message LineSettling::BehindHead(std::span<const std::uint8_t> bytes, bool readAnswer,
                                               bool goesOn) {
  const auto size = static_cast<std::uint32_t>(bytes.size());
  // While its answer is collected, nothing was sent after it: all is its.
  // Behind its end, a message not like a read answer is surely the rest; a
  // read answer is the rest where it fits the missing bytes and it is the
  // first such message since the last sure piece, or no settling ran out
  // since the last piece, or a sure piece came in this settling or the one
  // before (see the header).
  const bool sure = !ended_ || !readAnswer;
  const bool rest = sure || (restBytes_ >= size && (!unsureTaken_ || !ranOutSincePiece_ ||
                                                    restSettling_ + 1 >= settlings_));
  if (rest) {
    if (sure) {
      if (restBytes_ > 0) restSettling_ = settlings_;
      unsureTaken_ = false;
    } else {
      unsureTaken_ = true;
    }
    ranOutSincePiece_ = false;
    restBytes_ -= std::min(restBytes_, size);
    return Message::kOther;
  }
  // The answer of a read sent after it: its answer is over.  Going on from
  // a message that filled a capacity, it may be bytes beyond its answer
  // instead, and that read's answer still to come.
  if (owedReads_ > 0 && !goesOn) --owedReads_;
  unresolved_ = false;
  return Message::kOther;
}

void LineSettling::AnswerEnded(bool whole) {
  if (!commandKnown_) return;
  ended_ = true;
  if (commandIsRead_) return;  // only read answers can come: still settled
  if (whole) {
    // Every read sent before it was answered or lost; none went out since.
    owedReads_ = readsAfter_;
    unresolved_ = false;
    return;
  }
  unresolved_ = true;
  restSettling_ = settlings_;
  ranOutSincePiece_ = false;
  ResolveByCount();  // its own error answer may have come
}

void LineSettling::ResolveByCount() {
  if (!unresolved_ || headSeen_ || answersSince_ <= owedAtSend_) return;
  // Of the answers beyond those owed, one may be its own error answer; the
  // others are answers of reads sent after it, and every other of those
  // reads stays owed.
  const std::uint32_t beyond = answersSince_ - owedAtSend_;
  const std::uint32_t theirs = errorSince_ ? beyond - 1 : beyond;
  owedReads_ = readsAfter_ > theirs ? readsAfter_ - theirs : 0;
  unresolved_ = false;
}

}  // namespace spectrometer::hx110
