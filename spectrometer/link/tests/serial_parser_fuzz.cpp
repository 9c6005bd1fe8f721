// Fuzz target of the serial parsers of both forms: arbitrary bytes, cut into
// arbitrary blocks, must never crash a parser, and no delivered message may
// be empty or hold more than its capacity.  The loss counts the messages
// carry never go back, and a message of a frame type the device never sends
// carries an unsized loss of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "spectrometer/link/serial_parser.hpp"
#include "spectrometer/link/tests/silent_log.hpp"

namespace {

using namespace spectrometer::link;

template <class Form>
void CheckMessage(const std::unique_ptr<RecMessageBuf>& message) {
  if (!message || message->Length() == 0 || message->Length() > Form::kSerialMessageCapacity ||
      message->Length() > message->Capacity()) {
    std::abort();
  }
}

// Counts only grow, one field as the other.
bool NotBefore(const LossCount& earlier, const LossCount& later) {
  return later.sized >= earlier.sized && later.unsized >= earlier.unsized &&
         later.unsolicitedBytes >= earlier.unsolicitedBytes;
}

// Cuts the input into blocks whose sizes come from the first byte.
template <class Form>
void FeedInBlocks(std::span<const std::uint8_t> input) {
  LossCount before;
  bool continued = false;  // the message before was full: this one may go on its frame
  SerialParser<Form, SilentLog> parser(
      [&](std::unique_ptr<RecMessageBuf> message, std::uint8_t type) {
        CheckMessage<Form>(message);
        const LossCount& now = message->Losses();
        const bool otherType = type != kFrameCommand && type != kFrameUnsolicited;
        if (!NotBefore(before, now) || (otherType && !continued && now.unsized == before.unsized))
          std::abort();
        before = now;
        continued = message->Full();
      });
  if (input.empty()) return;
  std::uint32_t state = input[0];
  input = input.subspan(1);
  while (!input.empty()) {
    state = state * 1103515245u + 12345u;
    const std::size_t size = std::min<std::size_t>(input.size(), 1 + (state >> 16) % 300);
    const auto block = input.first(size);
    if (!parser.IgnoredBlock(block)) parser.Feed(block);
    input = input.subspan(size);
  }
  if (!NotBefore(before, parser.Losses())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  FeedInBlocks<Hx2040Form>(input);
  FeedInBlocks<Hx110Form>(input);
  return 0;
}
