// libFuzzer target: the answer readers (settings and data answers) over any
// messages and splits, and the device record decoder with its check and the
// values rule.
//
// Input: byte 0 the answer code looked for, bytes 1-2 the expected count
// (little-endian, at most 4102), byte 3 the buffer size limit, byte 4 the
// number of cuts n, then n cut lengths, then the answer bytes.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "spectrometer/hx110/device_record.hpp"
#include "spectrometer/hx110/protocol.hpp"

using namespace spectrometer;
using namespace spectrometer::hx110;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::uint8_t code = data[0];
  const std::uint32_t expected = std::min<std::uint32_t>(data[1] | (data[2] << 8), 4102);
  const std::size_t limit = data[3];
  const std::size_t cuts = std::min<std::size_t>(data[4], size - 5);
  std::size_t at = 5 + cuts;
  const std::uint8_t* answer = data + at;
  const std::size_t answerSize = size - at;

  std::vector<std::unique_ptr<link::RecMessageBuf>> messages;
  std::size_t used = 0;
  for (std::size_t i = 0; i <= cuts && used <= answerSize; ++i) {
    const std::size_t n =
        i < cuts ? std::min<std::size_t>(data[5 + i], answerSize - used) : answerSize - used;
    auto m = std::make_unique<link::RecMessageBuf>(4102);
    m->Append({answer + used, std::min<std::size_t>(n, 4102)});
    messages.push_back(std::move(m));
    used += n;
    if (i == cuts) break;
  }
  std::vector<const link::Message*> view;
  for (const auto& m : messages) view.push_back(m.get());
  view.push_back(nullptr);

  std::vector<std::uint8_t> payload(std::min<std::size_t>(limit * 16, expected));
  const AnswerRead read = ReadAnswer(view, code, expected, payload);
  if (read.copied > payload.size()) std::abort();
  if (read.result == result::kOk && expected > 0 &&
      read.copied != std::min<std::size_t>(payload.size(), expected - 1))
    std::abort();

  std::vector<std::uint8_t> block(std::min<std::size_t>(limit * 32, 8197));
  const DataAnswerRead dataRead = ReadDataAnswer(view, code, expected, block);
  if (dataRead.copied > block.size() || (!dataRead.channelMatches && dataRead.copied != 0))
    std::abort();

  // The record decoder on the answer's bytes (padded with zeros).
  std::array<std::uint8_t, kRecordBytes> raw{};
  std::copy_n(answer, std::min<std::size_t>(answerSize, raw.size()), raw.begin());
  const DeviceRecord record = DecodeRecord(raw);
  if (EncodeRecord(record) != raw) std::abort();
  if (CheckRecord(record) == RecordCheck::kValid) {
    for (std::uint32_t c = 0; c < Channels(record); ++c) {
      const ChannelValues v = ValuesOfChannel(record.detectorType, Pixels(record),
                                              StartPixel(record, c), StopPixel(record, c));
      if (v.values < 0 || v.values > static_cast<std::int64_t>(Pixels(record))) std::abort();
    }
  }
  (void)DetectorName(record.detectorType);
  (void)SerialText(record);
  return 0;
}
