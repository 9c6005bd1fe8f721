// A reader of the HX110 measurement data while the device side processes
// passes and re-allocates the arrays: every read that succeeds holds one
// measurement's complete values.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "spectrometer/hx110/measurement_data.hpp"

namespace spectrometer::hx110 {
namespace {

// Only reads for which GetScopeData returns true are judged: a read is good when all kPixels
// values equal the first value and that value is at least 1, and anything else counts as torn.
TEST(MeasurementDataThreads, ReadersNeverSeeATornPass) {
  constexpr std::uint32_t kPixels = 2048;
  constexpr std::uint32_t kChannels = 8;
  constexpr std::uint32_t kMeasurements = 120;
  constexpr std::uint32_t kReallocateEvery = 30;
  MeasurementData data;
  ASSERT_TRUE(data.Allocate(detector::kHamamatsu, kPixels, kChannels));
  for (std::uint8_t c = 0; c < kChannels; ++c) data.SetSelection(c, 0, kPixels - 1);

  // The reader thread updates goodReads and tornReads while the main thread later reads them, so
  // both are atomics; writing going false ends the reader's loop.
  std::atomic<bool> writing{true};
  std::atomic<std::uint32_t> goodReads{0};
  std::atomic<std::uint32_t> tornReads{0};
  std::thread reader([&] {
    std::vector<double> out(kPixels);
    std::uint8_t c = 0;
    while (writing.load()) {
      if (data.GetScopeData(c, out)) {
        bool same = true;
        for (double v : out) same = same && v == out[0];
        (same && out[0] >= 1.0 ? goodReads : tornReads).fetch_add(1);
      }
      // The channel index cycles through all kChannels channels, so each channel is read while the
      // writer works on it.
      c = static_cast<std::uint8_t>((c + 1) % kChannels);
    }
  });

  // Measurement k: two passes of counts 4 k in every value -> values k.
  std::vector<std::uint8_t> block(kCountBlockSize);
  PassSettings settings;
  settings.passes = 2;
  for (std::uint32_t k = 1; k <= kMeasurements; ++k) {
    // Measurements 30, 60, 90 and 120 re-allocate the arrays while the reader is running, so reads
    // must also hold across re-allocation.
    if (k % kReallocateEvery == 0) {
      ASSERT_TRUE(data.Allocate(detector::kHamamatsu, kPixels, kChannels));
    }
    // Each count from kBlockValuesOffset on is a 16-bit little-endian value of 4 k; for k = 120
    // that is 480, low byte 0xE0 and high byte 0x01.
    for (std::size_t i = kBlockValuesOffset; i + 1 < block.size(); i += 2) {
      block[i] = static_cast<std::uint8_t>(4 * k);
      block[i + 1] = static_cast<std::uint8_t>((4 * k) >> 8);
    }
    PassProgress progress;
    for (std::uint32_t pass = 0; pass < settings.passes; ++pass) {
      for (std::uint8_t c = 0; c < kChannels; ++c) {
        // Byte 0 of the shared block is set to the channel number before each copy.
        block[0] = c;
        data.CopyIntoBlock(BlockKind::kNormal, c, 0, block);
      }
      data.ProcessNormalScan(settings, progress);
    }
    // Yielding between measurements gives the reader a chance to run mid-sequence.
    std::this_thread::yield();
  }
  writing = false;
  reader.join();
  EXPECT_EQ(tornReads.load(), 0u);
  std::vector<double> out(kPixels);
  ASSERT_TRUE(data.GetScopeData(kChannels - 1, out));
  // After the last measurement (k = kMeasurements = 120), every value of the last channel must be
  // 120.
  EXPECT_EQ(out, std::vector<double>(kPixels, kMeasurements));
}

}  // namespace
}  // namespace spectrometer::hx110
