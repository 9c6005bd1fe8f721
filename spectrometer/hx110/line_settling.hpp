// The bookkeeping of the line's settling: what the HX110 device may still
// send of commands whose answers did not end as expected.
//
// The device answers in order, and an inputs answer (0x86 and the inputs
// byte) is told from every other answer by its code.  So after a command
// whose answer did not end as expected (the unresolved command), the only
// question is whether anything but inputs answers can still come: the
// line is settled once one of these shows that the unresolved command's
// answer is over (came, or was lost by the device):
// - an inputs answer behind that command's own bytes (a message of at least
//   two bytes that begins with its answer code or the error code, seen
//   since it went out: the pieces of an inputs answer are one byte each and
//   never count);
// - more inputs answers since it went out (over every settling since) than
//   inputs reads were owed when it went out: at most those owed answers
//   come ahead of its answer, so one of them is behind it.
// A count of missing answers cannot tell: an inputs answer that came may
// be the late answer of a read sent before the unresolved command, whose
// answer is still behind it.
//
// Owed reads are an upper bound of the inputs answers still to come: each
// inputs read sent counts, each inputs answer that came takes one off; a
// command other than a read answered whole shows that every read sent
// before it was answered or lost; at a settling, of the reads sent from the
// unresolved command on, only as many as inputs answers are sure to be
// theirs count as answered.  An answer owed forever costs at most one
// settling more each, as every settling's own answer counts.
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
    kOwedInputsAnswer,  // an inputs answer that was owed: no part of another command's answer
    kOther,             // anything else (a stray inputs answer included)
  };

  // A command leaves: `code` its command code.
  void CommandSent(std::uint8_t code, Sender sender);
  // Each message taken from the port, in the order it came.
  Message MessageCame(std::span<const std::uint8_t> bytes);
  // The answer of the last command sent by an operation or measurement
  // ended: `whole` when it came complete, right and with nothing behind it.
  // Anything else leaves the line unsettled.
  void AnswerEnded(bool whole);

  bool Unsettled() const noexcept { return unresolved_; }
  // The inputs answers that may still come.
  std::uint32_t OwedReads() const noexcept { return owedReads_; }

 private:
  void ResolveWhenShown();

  std::uint32_t owedReads_ = 0;
  bool unresolved_ = false;
  // The last command an operation or measurement sent.
  bool commandKnown_ = false;
  std::uint8_t answerCode_ = 0;
  bool commandIsRead_ = false;
  std::uint32_t owedAtSend_ = 0;         // inputs reads owed when it went out
  std::uint32_t readsFromIt_ = 0;        // inputs reads sent from it on (itself included)
  std::uint32_t inputsSince_ = 0;        // inputs answers since it went out
  bool ownBytesSeen_ = false;            // a message of its own answer came
  std::uint32_t inputsBehindBytes_ = 0;  // inputs answers behind its own bytes
};

}  // namespace spectrometer::hx110
