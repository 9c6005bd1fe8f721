// Scans as the device sends them, for the tests of the measurement side:
// the bytes of a scan (id, sequence, big-endian time label, averages and
// samples) and received messages holding them, split where a test wants.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "spectrometer/hx2040/engine/byte_order.hpp"
#include "spectrometer/hx2040/engine/unsolicited.hpp"
#include "spectrometer/link/message.hpp"

namespace spectrometer::hx2040::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ScanBytesOf(std::uint8_t id, SampleWidth width, std::uint32_t timeLabel,
                         std::uint16_t averages, std::span<const std::uint32_t> samples) {
  Bytes bytes{id, 0};
  PutBigEndian(bytes, timeLabel, 4);
  const bool sums = width == SampleWidth::k32Bit;
  if (sums) PutBigEndian(bytes, averages, 2);
  for (const std::uint32_t sample : samples) PutBigEndian(bytes, sample, sums ? 4 : 2);
  return bytes;
}

// Received messages owned together, viewed as the list a reader walks.
class ReceivedMessages {
 public:
  ReceivedMessages() = default;
  // `bytes` cut into messages at the given offsets (ascending).
  explicit ReceivedMessages(const Bytes& bytes, std::vector<std::size_t> cuts = {}) {
    cuts.push_back(bytes.size());
    std::size_t from = 0;
    for (const std::size_t to : cuts) {
      Add(std::span<const std::uint8_t>(bytes).subspan(from, to - from));
      from = to;
    }
  }
  void Add(std::span<const std::uint8_t> bytes) {
    owned_.push_back(std::make_unique<link::RecMessageBuf>(65535));
    owned_.back()->Append(bytes);
    view_.push_back(owned_.back().get());
  }
  // Marks message `index` as a receiver would after a loss on the line.
  void Mark(std::size_t index, link::LinkMark mark) { owned_.at(index)->AddMark(mark); }
  std::span<const link::Message* const> View() const { return view_; }

 private:
  std::vector<std::unique_ptr<link::RecMessageBuf>> owned_;
  std::vector<const link::Message*> view_;
};

}  // namespace spectrometer::hx2040::testing
