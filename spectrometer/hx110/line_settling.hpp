// The bookkeeping of the line's settling: what the HX110 device may still
// send of commands whose answers did not end as expected.
//
// What the order of the line shows.  The device answers every command in
// the order it took them, each answer whole, in pieces, late, or not at
// all.  A read's answer (to an inputs read, 0x06) is two bytes: an inputs
// answer (0x86 and the inputs byte) or an error answer (0x00 and the error
// number); these are the read answers below.  A command other than a read
// goes out only on a settled line, so whatever can come ahead of its answer
// is read answers of the reads owed when it went out.  From that:
// - While only reads are outstanding, only read answers can come: a read
//   whose answer did not end as expected leaves the line settled (its answer
//   stays owed).
// - A message that begins with the answer code of the last command other
//   than a read (the unresolved command once its answer failed) is that
//   command's own (its head): a read answer never begins so, and a read
//   answer cut in two comes as two one-byte messages, the first 0x86 or
//   0x00 (so a one-byte message behind such a first half is its second).
//   Every read owed before the head was then answered or lost.  An error answer
//   is not told apart this way: it may be the answer of a read owed when the
//   command went out, so it counts as a read answer (and ahead of another
//   command's head it is dropped from that answer while reads were owed).
// - Behind the head, until the answer's expected bytes came, any message
//   may be the rest of that answer (a message continuing a serial frame cut
//   at the receiver's capacity, or a piece the device sent apart): none is
//   an owed read answer.  Its rest comes ahead of every read answer of a
//   read sent after it, so once one of those came the rest is over (lost).
// - A message that fills a receiver's capacity (1,024 bytes on a serial
//   line, 4,102 on USB) may go on in the next one (a frame cut at the
//   capacity, a transfer longer than one read): behind the head, the
//   message after it may be bytes beyond the answer's expected ones rather
//   than a read answer, even once those bytes all came.
// - The pieces of one answer follow each other within a time-out but for
//   a pause of the device now and then.  A settling whose wait ran out (a
//   time-out that brought nothing) lies in such a pause.
// - More read answers since the command went out than reads were owed then:
//   at least one of them is the command's own error answer or the answer of
//   a read sent after it, so its answer is over.
//
// So behind the head, once the answer ended, a message like a read answer
// is taken for the rest (it leaves the line unsettled) where it fits the
// missing bytes and
// - it is the first such message since the last piece that can only be the
//   rest (one not like a read answer, the head included), or
// - no settling ran out since the last piece taken for the rest, or
// - that last sure piece came in this settling or the one before (counted
//   by the reads sent after the command).
// Otherwise it is the answer of a read sent after the command, and the line
// is settled again; going on from a message that filled a capacity, it may
// be bytes beyond the answer instead (only read answers can come behind
// either), so that read stays owed.  With no head, the line is settled
// again once more read answers came since the command went out (over every
// settling since) than reads were owed then.  A count of missing answers
// cannot tell: a read answer that came may be the late answer of a read
// sent before the unresolved command.
//
// What the line cannot tell, and what it costs:
// - A settling read's answer behind a rest that was lost (a short answer
//   with two or more bytes missing) is taken for the rest: that costs a
//   settling more.  One behind an answer that ended at a capacity leaves
//   its read owed: should a later command fail, that read counts as owed
//   when it went out (a settling more at most).
// - A rest whose pieces like read answers pause between two of them for
//   longer than a settling's wait, with no other piece between and the last
//   other piece two or more settlings back, is taken for settling reads'
//   answers: what the next command then takes is not its own and fails as
//   a wrong answer, unless the rest behind that piece begins like the next
//   command's own answer.
// - A later piece of an answer whose head was lost (a silence of the line),
//   or a one-byte head behind the first half of a read answer whose second
//   half was lost, is not told from read answers.
//
// Owed reads are an upper bound of the read answers still to come: each
// read sent counts, each read answer that came takes one off; a head or a
// command other than a read answered whole shows every read sent before it
// answered or lost; at a settling by count, of the reads sent after the
// unresolved command only as many as answers sure to be theirs count as
// answered.  An answer owed for good costs at most one settling more where
// a command other than a read fails with it owed, and nothing while the
// host only reads.
//
// Not thread-safe: the device guards it with a lock of its own.
#pragma once

#include <cstdint>
#include <span>

namespace spectrometer::hx110 {

class LineSettling {
 public:
  // Who sends a command: an operation or measurement (sent only while the
  // line is settled), or a settling (its inputs read, while unsettled).
  enum class Sender : std::uint8_t { kCommand, kSettling };
  // What a message taken from the port is to the answer being collected.
  enum class Message : std::uint8_t {
    kOwedReadAnswer,  // the answer of a read owed: no part of another command's answer
    kOther,           // anything else (a stray inputs answer included)
  };

  // A command leaves: `code` its command code, `expectedBytes` the bytes of
  // its answer (code included).
  void CommandSent(std::uint8_t code, Sender sender, std::uint32_t expectedBytes);
  // Each message taken from the port, in the order it came.
  Message MessageCame(std::span<const std::uint8_t> bytes);
  // The answer of the last command sent by an operation or measurement
  // ended: `whole` when it came complete, right and with nothing behind it.
  // Anything else leaves the line unsettled unless that command is a read.
  void AnswerEnded(bool whole);
  // A settling's wait ran out with the line unsettled: nothing came for its
  // time-out.
  void SettlingRanOut();

  bool Unsettled() const noexcept { return unresolved_; }
  // The read answers that may still come.
  std::uint32_t OwedReads() const noexcept { return owedReads_; }

 private:
  Message BehindHead(std::span<const std::uint8_t> bytes, bool readAnswer, bool goesOn);
  void ResolveByCount();

  std::uint32_t owedReads_ = 0;
  bool unresolved_ = false;
  // The last command an operation or measurement sent.
  bool commandKnown_ = false;
  std::uint8_t answerCode_ = 0;
  bool commandIsRead_ = false;
  std::uint32_t expected_ = 0;      // its answer's bytes
  bool ended_ = false;              // its answer ended
  std::uint32_t owedAtSend_ = 0;    // reads owed when it went out
  std::uint32_t readsAfter_ = 0;    // reads sent after it
  std::uint32_t answersSince_ = 0;  // read answers since it went out, none behind its head
  bool errorSince_ = false;         // one of them an error answer (maybe its own)
  bool headSeen_ = false;           // its head came
  std::uint32_t restBytes_ = 0;     // of its answer's expected bytes, those not yet come
  std::uint32_t settlings_ = 0;     // settling reads sent after it
  std::uint32_t restSettling_ = 0;  // the settling in which the last sure piece of it came
  bool unsureTaken_ = false;        // a read answer was taken for its rest since a sure piece
  bool ranOutSincePiece_ = false;   // a settling ran out since the last piece of it
  bool settlingOpen_ = false;       // a settling's wait runs (its end not yet told)
  std::uint32_t lastSize_ = 0;      // of the last message
  bool halfCame_ = false;           // the last message was the first half of a read answer
};

}  // namespace spectrometer::hx110
