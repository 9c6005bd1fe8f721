// The device's serial number as its debug lines show it.  The lines of the
// device thread (scans) need it while a caller may replace the secure area
// under the API lock, which that thread never takes: the text is kept in
// two words that any thread reads without a lock.  A read during a
// replacement may mix the old and the new number in one line, nothing worse.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "spectrometer/hx2040/engine/records.hpp"

namespace spectrometer::hx2040 {

// A copy of the text, for one line.
struct SerialLabel {
  static constexpr std::size_t kCapacity = 16;
  char text[kCapacity] = {};
  operator std::string_view() const noexcept { return {text, ::strnlen(text, kCapacity)}; }
};

class SerialWords {
 public:
  // Takes the serial number of `area` (its text up to the first zero).
  void Set(const SecureArea& area) noexcept {
    char text[SerialLabel::kCapacity] = {};
    static_assert(kSerialLength < sizeof text);
    std::memcpy(text, area.Bytes + kSecureSerialOffset, kSerialLength);
    for (std::size_t i = 0; i < kWords; ++i) {
      std::uint64_t word = 0;
      std::memcpy(&word, text + i * sizeof word, sizeof word);
      words_[i].store(word, std::memory_order_relaxed);
    }
  }

  SerialLabel Get() const noexcept {
    SerialLabel label;
    for (std::size_t i = 0; i < kWords; ++i) {
      const std::uint64_t word = words_[i].load(std::memory_order_relaxed);
      std::memcpy(label.text + i * sizeof word, &word, sizeof word);
    }
    label.text[SerialLabel::kCapacity - 1] = '\0';
    return label;
  }

 private:
  static constexpr std::size_t kWords = SerialLabel::kCapacity / sizeof(std::uint64_t);
  std::atomic<std::uint64_t> words_[kWords] = {};
};

}  // namespace spectrometer::hx2040
