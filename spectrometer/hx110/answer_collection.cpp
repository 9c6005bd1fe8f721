/*
 * Implements the rules for collecting an answer. JoinsAnswer lets an owed read answer join only
 * when an inputs read was the command sent. AnswerCollection measures the time-out from the moment
 * bytes last came. Look records that moment whenever bytes joined, and both Look's time-out check
 * and WaitLeft count from it.
 */
#include "spectrometer/hx110/answer_collection.hpp"

#include "platform/sync.hpp"
#include "spectrometer/hx110/protocol.hpp"

namespace spectrometer::hx110 {

bool JoinsAnswer(LineSettling::Message kind, std::uint8_t sentCode) {
  return kind != LineSettling::Message::kOwedReadAnswer || sentCode == command::kReadInputs;
}

std::uint32_t AnswerCollection::WaitLeft(std::uint64_t nowMs, std::uint32_t timeoutMs) const {
  if (timeoutMs == platform::kInfinite) return timeoutMs;
  const std::uint64_t passed = nowMs - lastBytesMs_;
  // Example: a 500 ms time-out with the last bytes at 1000 leaves 200 ms at 1300 and 0 at 1600.
  return passed >= timeoutMs ? 0 : static_cast<std::uint32_t>(timeoutMs - passed);
}

AnswerCollection::Step AnswerCollection::Look(std::uint64_t nowMs, std::uint32_t timeoutMs,
                                              std::uint32_t took, bool complete, bool mayWait) {
  // Recording the time before the checks means a look that brought bytes restarts the time-out,
  // even when it also completes the answer.
  if (took != 0) lastBytesMs_ = nowMs;
  if (complete) return Step::kComplete;
  if (took != 0) return Step::kWaiting;
  if (!mayWait) return Step::kEnded;
  if (timeoutMs != platform::kInfinite && nowMs - lastBytesMs_ >= timeoutMs) return Step::kEnded;
  return Step::kWaiting;
}

}  // namespace spectrometer::hx110
