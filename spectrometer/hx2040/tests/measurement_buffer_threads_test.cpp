// Readers never see half a scan: one thread processes scans (and now and
// then replaces the buffer) while another copies values and flags out.
// Every scan is constant across its pixels at a level given by its time
// label, so a torn read shows as a result that is not constant or does not
// match its label.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "spectrometer/hx2040/engine/protocol.hpp"
#include "spectrometer/hx2040/measure/measurement_buffer.hpp"
#include "spectrometer/hx2040/tests/scan_messages.hpp"

namespace spectrometer::hx2040 {
namespace {

constexpr std::uint16_t kPixels = 1024;
constexpr std::uint32_t kExtra = 8;  // sensor type 9
constexpr std::uint32_t kScans = 400;
constexpr std::uint32_t kReplaceEvery = 37;

ScanSetup ThreadSetup() {
  ScanSetup setup;
  setup.config.StopPixel = kPixels - 1;
  setup.config.NrAverages = 1;
  setup.config.SaturationDetection = kSaturationFlag;
  setup.sensorType = 9;
  setup.nrPixels = 2048;
  setup.defectivePixels.fill(0xFFFF);
  setup.divisor = kDivisorHighRes;
  return setup;
}

// Odd labels: a saturated scan; even ones: label % 1000 everywhere.
double LevelOf(std::uint32_t label) { return label % 2 == 1 ? kSaturationValue : label % 1000; }

TEST(MeasurementBufferThreads, ReadsAreWholeScans) {
  MeasurementBuffer buffer;
  const ScanSetup setup = ThreadSetup();
  ASSERT_EQ(buffer.Create(setup), 0);
  std::atomic<bool> done{false};

  std::thread writer([&] {
    for (std::uint32_t label = 1; label <= kScans; ++label) {
      std::vector<std::uint32_t> samples(kExtra + kPixels,
                                         static_cast<std::uint32_t>(LevelOf(label)));
      const testing::ReceivedMessages messages(
          testing::ScanBytesOf(kUnsolMeasId, SampleWidth::k16Bit, label, 1, samples), {6, 1000});
      buffer.HandleScan(messages.View(), kUnsolMeasId, {setup.saturationValue, setup.divisor});
      if (label % kReplaceEvery == 0) buffer.Create(setup);
    }
    done.store(true);
  });

  ScopeSnapshot snapshot;
  std::vector<std::uint8_t> flags(kPixels);
  std::size_t reads = 0;
  bool torn = false;
  while (!done.load() || reads == 0) {
    ++reads;
    if (buffer.Snapshot(snapshot)) {
      const double expected = snapshot.timeLabel == 0 ? 0.0 : LevelOf(snapshot.timeLabel);
      const bool whole = snapshot.values.size() == kPixels &&
                         std::all_of(snapshot.values.begin(), snapshot.values.end(),
                                     [&](double v) { return v == expected; });
      if (!whole) {
        ADD_FAILURE() << "scan " << snapshot.timeLabel << " read torn";
        torn = true;
      }
    }
    std::fill(flags.begin(), flags.end(), 2);
    if (GetSaturatedPixels(buffer, false, flags.data()) == 1 &&
        !std::all_of(flags.begin(), flags.end(), [&](std::uint8_t f) { return f == flags[0]; })) {
      ADD_FAILURE() << "flags read torn";
      torn = true;
    }
    if (torn) break;
  }
  writer.join();
  EXPECT_TRUE(buffer.DataReady());
}

}  // namespace
}  // namespace spectrometer::hx2040
