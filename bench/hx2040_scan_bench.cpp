// The processing of one HX2040 scan (dark correction, saturation flags,
// defective-pixel interpolation, scaling, smoothing) in the buffer it lands
// in: 4096 pixels with 16-bit samples, the same with 32-bit sums of 100
// scans, and 1024 pixels.  Sensor type 3 (18 extra pixels, 14 of them
// dark), three defective runs, SmoothPix 2.  The median of the repetitions
// is the figure to watch (goal: at most 8 us for 4096 pixels on the
// development machine, 1024 pixels at most a third of that).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "spectrometer/hx2040/measure/measurement_result.hpp"
#include "spectrometer/hx2040/measure/measurement_setup.hpp"

namespace {

using namespace spectrometer::hx2040;

constexpr std::uint8_t kSensorType = 3;
constexpr std::uint16_t kNrPixels = 4096;
constexpr std::uint16_t kSmoothPix = 2;
constexpr std::uint32_t kDarkCounts = 1000;

ScanSetup SetupFor(std::uint16_t pixels, std::uint32_t averages) {
  ScanSetup setup;
  setup.config.StartPixel = 0;
  setup.config.StopPixel = static_cast<std::uint16_t>(pixels - 1);
  setup.config.IntegrationTime = 10.0f;
  setup.config.NrAverages = averages;
  setup.config.DarkCorrectionEnable = 1;
  setup.config.ForgetPercentage = 100;
  setup.config.SmoothPix = kSmoothPix;
  setup.config.SaturationDetection = kSaturationFlag;
  setup.sensorType = kSensorType;
  setup.nrPixels = kNrPixels;
  setup.defectivePixels.fill(0xFFFF);
  // Three runs: two pixels, one pixel, three pixels, all inside the range.
  const std::uint16_t runs[] = {100,
                                101,
                                static_cast<std::uint16_t>(pixels / 2),
                                static_cast<std::uint16_t>(pixels - 50),
                                static_cast<std::uint16_t>(pixels - 49),
                                static_cast<std::uint16_t>(pixels - 48)};
  for (std::size_t i = 0; i < std::size(runs); ++i) setup.defectivePixels[i] = runs[i];
  setup.divisor = kDivisorDefault;
  return setup;
}

// A lamp spectrum over the dark level, a few saturated pixels, some noise.
std::vector<std::uint32_t> ScanFor(std::uint16_t pixels, std::uint32_t averages) {
  const std::uint32_t extra = SensorExtraPixels(kSensorType);
  std::vector<std::uint32_t> samples(extra + pixels);
  std::uint32_t noise = 12345;
  for (std::size_t k = 0; k < samples.size(); ++k) {
    noise = noise * 1103515245u + 12345u;
    const std::uint32_t jitter = (noise >> 16) % 16;
    std::uint32_t counts = kDarkCounts + jitter;
    if (k >= extra) {
      const double x = static_cast<double>(k - extra) / pixels;
      counts += static_cast<std::uint32_t>(40000.0 * x * (1.0 - x) * 4.0 * 0.9);
    }
    samples[k] = counts * averages;
  }
  for (std::size_t k = extra + pixels / 3; k < extra + pixels / 3 + 8; ++k)
    samples[k] = kSaturationValue * averages;
  return samples;
}

void ProcessScanBench(benchmark::State& state, std::uint16_t pixels, std::uint32_t averages) {
  const SampleWidth width = averages > 1 ? SampleWidth::k32Bit : SampleWidth::k16Bit;
  const std::uint32_t extra = SensorExtraPixels(kSensorType);
  const auto result =
      MakeMeasurementResult(width, static_cast<std::uint16_t>(extra + pixels), pixels);
  const ScanSetup setup = SetupFor(pixels, averages);
  if (!result->LoadSamples(ScanFor(pixels, averages))) {
    state.SkipWithError("scan does not fit the buffer");
    return;
  }
  result->SetAveragesTaken(static_cast<std::uint16_t>(averages));
  for (auto _ : state) {
    benchmark::DoNotOptimize(ProcessScan(*result, setup));
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(result->Values().data());
}

void ProcessScan4096(benchmark::State& state) { ProcessScanBench(state, 4096, 1); }
void ProcessScan4096Sums100(benchmark::State& state) { ProcessScanBench(state, 4096, 100); }
void ProcessScan1024(benchmark::State& state) { ProcessScanBench(state, 1024, 1); }

BENCHMARK(ProcessScan4096)->Unit(benchmark::kMicrosecond)->Repetitions(10);
BENCHMARK(ProcessScan4096Sums100)->Unit(benchmark::kMicrosecond)->Repetitions(10);
BENCHMARK(ProcessScan1024)->Unit(benchmark::kMicrosecond)->Repetitions(10);

}  // namespace
