// Fuzz target of the USB frame parser: arbitrary bytes, cut into arbitrary
// reads with silences between some of them, must never crash the parser, and
// no delivered message may hold more than its capacity or more than its
// frame's length field announced, and the loss counts the messages carry
// never go back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "spectrometer/link/usb_frame.hpp"

namespace {

using namespace spectrometer::link;

struct SilentLog {
  static void DebugLog(std::int32_t, std::string_view) {}
  static void DebugLog(std::int32_t, const char*, std::int64_t) {}
  static void DebugLog(std::int32_t, const char*, std::int64_t, std::int64_t) {}
};

constexpr std::uint32_t kSilenceOneIn = 8;  // how often a read is followed by a silence

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  if (input.empty()) return 0;
  LossCount before;
  const auto notBefore = [](const LossCount& earlier, const LossCount& later) {
    return later.sized >= earlier.sized && later.unsized >= earlier.unsized &&
           later.unsolicitedBytes >= earlier.unsolicitedBytes;
  };
  UsbParser<Hx2040Form, SilentLog> parser(
      [&](std::unique_ptr<RecMessageBuf> message, std::uint8_t type) {
        if (!message || message->Length() > Hx2040Form::kUsbMessageCapacity ||
            message->Length() > message->Capacity() ||
            (type != kFrameCommand && type != kFrameUnsolicited) ||
            !notBefore(before, message->Losses())) {
          std::abort();
        }
        before = message->Losses();
      });
  std::uint32_t state = input[0];
  input = input.subspan(1);
  while (!input.empty()) {
    state = state * 1103515245u + 12345u;
    const std::size_t blockSize = std::min<std::size_t>(input.size(), 1 + (state >> 16) % 700);
    parser.Feed(input.first(blockSize));
    input = input.subspan(blockSize);
    if ((state >> 8) % kSilenceOneIn == 0) parser.Silence();
  }
  parser.Silence();
  if (!notBefore(before, parser.Losses())) std::abort();
  return 0;
}
