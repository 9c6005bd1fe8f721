// Fuzz target of the serial parsers of both forms: arbitrary bytes, cut into
// arbitrary blocks, must never crash a parser, and no delivered message may
// be empty or hold more than its capacity.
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

// Cuts the input into blocks whose sizes come from the first byte.
template <class Form>
void FeedInBlocks(std::span<const std::uint8_t> input) {
  SerialParser<Form, SilentLog> parser(
      [](std::unique_ptr<RecMessageBuf> message, std::uint8_t) { CheckMessage<Form>(message); });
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  FeedInBlocks<Hx2040Form>(input);
  FeedInBlocks<Hx110Form>(input);
  return 0;
}
