// The rules by which the device thread collects a command's answer, apart
// from the port, the thread and the clock: which message that came joins
// the answer, how long the next wait may last, and when the collection is
// complete or over.  The caller gives the time (ms on a monotonic clock) and
// what it took; the rules decide.
#pragma once

#include <cstdint>

#include "spectrometer/hx110/line_settling.hpp"

namespace spectrometer::hx110 {

// Whether a message the settling judged as `kind` joins the answer of the
// command sent last (`sentCode`): an owed read answer ahead of another
// command's answer is owed no more, and it is no part of that answer.
bool JoinsAnswer(LineSettling::Message kind, std::uint8_t sentCode);

// The collection of one answer: its time-out runs from the last bytes that
// came (a time-out of kInfinite: without limit).
class AnswerCollection {
 public:
  // What one look at the answer found.
  enum class Step : std::uint8_t {
    kWaiting,   // the answer may still come: wait again
    kComplete,  // the answer is complete
    kEnded,     // the time-out ran out, or the wait may not go on
  };

  explicit AnswerCollection(std::uint64_t startMs) : lastBytesMs_(startMs) {}

  // The collection starts again at `nowMs` (a command went out).
  void Restart(std::uint64_t nowMs) { lastBytesMs_ = nowMs; }

  // How long the next wait may last at `nowMs`: what is left of `timeoutMs`
  // since the last bytes (0 once it ran out), kInfinite without limit.
  std::uint32_t WaitLeft(std::uint64_t nowMs, std::uint32_t timeoutMs) const;

  // A look at `nowMs` after the messages that came were taken: `took` bytes
  // joined the answer, `complete` says whether it is, `mayWait` whether the
  // wait may go on at all (a wake that brought nothing before the time-out,
  // an event left from an earlier answer, does not end it).
  Step Look(std::uint64_t nowMs, std::uint32_t timeoutMs, std::uint32_t took, bool complete,
            bool mayWait);

 private:
  std::uint64_t lastBytesMs_;
};

}  // namespace spectrometer::hx110
