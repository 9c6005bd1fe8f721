// The sequence number of the messages the library builds: one 8-bit counter
// for the whole library (all devices share it), 0 when the library is
// loaded; every message built takes the counter's value and the counter then
// goes up by 1, wrapping from 255 to 0.  Devices build messages on several
// threads at once, so the counter is atomic.
#pragma once

#include <atomic>
#include <cstdint>

namespace spectrometer::hx2040 {

class SequenceCounter {
 public:
  // The value for the next message; the counter moves on by one.
  std::uint8_t Take() noexcept { return next_.fetch_add(1, std::memory_order_relaxed); }

  // The value the next message would take, without taking it.
  std::uint8_t Peek() const noexcept { return next_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint8_t> next_{0};
};

// The library's counter (one per library: each library links its own copy).
SequenceCounter& LibrarySequence() noexcept;

}  // namespace spectrometer::hx2040
