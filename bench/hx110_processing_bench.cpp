// The processing of one HX110 pass: 8 channels of 2048 values from an ILX
// detector with the dynamic dark correction on.  A non-final normal pass
// (goal: median at most 100 us), the final normal pass with smoothing
// half-width 25 (goal: at most 2 ms), the final device-averaged pass of 2
// channels, and the re-measure pass with its merge.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "spectrometer/hx110/measurement_data.hpp"

namespace {

using namespace spectrometer::hx110;

constexpr std::uint32_t kPixels = 2048;
constexpr std::uint8_t kChannels = 8;

// Dark-like leading values, then a smooth signal; every 97th value from
// position 300 on saturated in runs of three (the merge's input).
std::vector<std::uint8_t> CountBlock(std::uint8_t channel, bool saturatedRuns) {
  std::vector<std::uint8_t> b(kCountBlockSize, 0);
  b[0] = channel;
  for (std::uint32_t i = 0; i < kPixels; ++i) {
    std::uint32_t v = i < kDarkValues ? 2000 + 160 * (i & 1) + (i * 7) % 13
                                      : 2000 + (i * 37 + channel * 11) % 30000;
    if (saturatedRuns && i >= 300 && i % 97 < 3) v = kFullScale;
    b[kBlockValuesOffset + 2 * i] = static_cast<std::uint8_t>(v);
    b[kBlockValuesOffset + 2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  return b;
}

std::vector<std::uint8_t> SumBlock(std::uint8_t channel, std::uint32_t averages) {
  std::vector<std::uint8_t> b(kSumBlockSize, 0);
  b[0] = channel;
  for (std::uint32_t i = 0; i < kPixels; ++i) {
    const std::uint32_t v =
        averages * (i < kDarkValues ? 2000 + 160 * (i & 1) : 2000 + (i * 37) % 30000);
    for (int k = 0; k < 4; ++k)
      b[kBlockValuesOffset + 4 * i + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  return b;
}

void Prepare(MeasurementData& data, std::uint8_t channels, BlockKind kind, std::uint16_t halfWidth,
             bool saturatedRuns, std::uint32_t averages) {
  data.Allocate(detector::kIlx511, kPixels, channels);
  for (std::uint8_t c = 0; c < channels; ++c) {
    data.SetSelection(c, 0, kPixels - 1);
    data.SetHalfWidth(c, halfWidth);
    const auto block =
        kind == BlockKind::kAveraged ? SumBlock(c, averages) : CountBlock(c, saturatedRuns);
    data.CopyIntoBlock(kind, c, 0, block);
  }
}

PassSettings Settings(std::uint32_t passes, std::uint32_t averages, std::uint8_t saturationMode) {
  PassSettings s;
  s.integrationMs = 10;
  s.passes = passes;
  s.averages = averages;
  s.dynamicDark = true;
  s.darkFactor = 0.5f;
  s.saturationMode = saturationMode;
  return s;
}

void BM_NonFinalNormalPass(benchmark::State& state) {
  MeasurementData data;
  Prepare(data, kChannels, BlockKind::kNormal, 25, false, 1);
  const PassSettings settings = Settings(1000, 1, saturation::kDetect);
  for (auto _ : state) {
    PassProgress progress{1, false};
    benchmark::DoNotOptimize(data.ProcessNormalScan(settings, progress));
  }
}
BENCHMARK(BM_NonFinalNormalPass)->Unit(benchmark::kMicrosecond);

void BM_FinalNormalPassSmoothing25(benchmark::State& state) {
  MeasurementData data;
  Prepare(data, kChannels, BlockKind::kNormal, 25, false, 1);
  const PassSettings settings = Settings(2, 1, saturation::kDetect);
  for (auto _ : state) {
    PassProgress progress{1, false};
    benchmark::DoNotOptimize(data.ProcessNormalScan(settings, progress));
  }
}
BENCHMARK(BM_FinalNormalPassSmoothing25)->Unit(benchmark::kMicrosecond);

void BM_FinalDeviceAveragedPass2Channels(benchmark::State& state) {
  constexpr std::uint32_t kAverages = 100;
  MeasurementData data;
  Prepare(data, 2, BlockKind::kAveraged, 25, false, kAverages);
  const PassSettings settings = Settings(2, kAverages, saturation::kDetect);
  for (auto _ : state) {
    PassProgress progress{1, false};
    benchmark::DoNotOptimize(data.ProcessAveragedScan(settings, progress));
  }
}
BENCHMARK(BM_FinalDeviceAveragedPass2Channels)->Unit(benchmark::kMicrosecond);

void BM_RemeasureMergePass(benchmark::State& state) {
  MeasurementData data;
  Prepare(data, kChannels, BlockKind::kNormal, 0, true, 1);
  const PassSettings settings = Settings(1, 1, saturation::kCorrect);
  PassProgress first;
  data.ProcessNormalScan(settings, first);  // the saturated pass: first-pass counts and values
  for (auto _ : state) {
    PassProgress progress{0, true};
    benchmark::DoNotOptimize(data.ProcessNormalScan(settings, progress));
  }
}
BENCHMARK(BM_RemeasureMergePass)->Unit(benchmark::kMicrosecond);

}  // namespace
