// From a scan's arrival to the window: the HX2040 device model on the
// simulated USB bus streams 2048-pixel scans (16-bit samples, sensor type 3)
// one per 10 ms; each iteration measures from the moment the model hands
// the scan's frame to the bus until the window's message loop returns the
// WM_MEASREADY of that scan (receive thread, device thread with the scan
// processing, window).  Reported per run: the manual time of each scan, and
// the median and 99th percentile over all scans as counters (goals on the
// development machine: median at most 150 us, 99th percentile below 1 ms).
// The library's timings stay at their defaults (SYSTEM_TIMING may change
// them); its set-up pauses lie before the first iteration.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/measready_latency.hpp"
#include "platform/usb/backend.hpp"
#include "platform/window.hpp"
#include "simulators/hx2040/hx2040_model.hpp"
#include "spectrometer/hx2040/engine/device.hpp"
#include "spectrometer/hx2040/operations/measurement_sink.hpp"
#include "spectrometer/link/usb_interface.hpp"

namespace {

namespace hx = spectrometer::hx2040;
namespace model = simulators::hx2040;
using namespace measready_bench;

constexpr std::uint16_t kPixels = 2048;
constexpr int kScanPeriodMs = 10;
constexpr std::uint8_t kBus = 4;
constexpr std::uint8_t kPlace = 1;
constexpr std::uint8_t kUnsolicitedFrame = 0x21;
constexpr std::uint8_t kScanId = 0xB0;
constexpr std::size_t kUsbHeader = 4;  // type, 0, length
constexpr std::uint8_t kShutterPort = 3;
constexpr std::uint8_t kShutterOpen = 1;

void ScanArrivalToMeasReady(benchmark::State& state) {
  platform::usb::SelectBackend(platform::usb::BackendKind::kSim);
  char registry[] = "/tmp/hx2040-bench-registry-XXXXXX";  // no debug log level: the log stays quiet
  if (const char* root = mkdtemp(registry)) setenv("SYSTEM_REGISTRY_ROOT", root, 1);

  model::DeviceDescription description;
  description.nrPixels = kPixels;
  model::Hx2040Model device(description);
  // Every scan frame is stamped as it is handed to the bus.
  std::atomic<std::int64_t> handedOver{0};
  device.SetUsbFrameTap([&](std::span<const std::uint8_t> frame) {
    if (frame.size() > kUsbHeader && frame[0] == kUnsolicitedFrame &&
        frame[kUsbHeader] == kScanId) {
      handedOver.store(Stamp());
    }
    device.Usb().QueueIn(frame);
  });
  if (!device.PlugUsb(kBus, {kPlace})) {
    state.SkipWithError("cannot plug the model");
    return;
  }
  spectrometer::link::UsbNetworkInterface<spectrometer::link::Hx2040Form> port(
      "usb:" + std::to_string(kBus) + "-" + std::to_string(kPlace));
  auto engine = std::make_unique<hx::Device>(1, std::make_unique<hx::MeasurementSink>());
  hx::MeasurementSink& sink = *hx::MeasurementOf(*engine);
  static const bool registered = platform::RegisterWindowClass("hx2040-measready-bench", Procedure);
  (void)registered;
  const platform::WindowId window = platform::CreateMessageWindow("hx2040-measready-bench");
  if (engine->Connect(&port) != 0 || engine->BringUp() != 0 ||
      engine->SetDigOut(kShutterPort, kShutterOpen) != 0) {
    state.SkipWithError("cannot bring the device up");
    platform::DestroyWindow(window);
    return;
  }
  hx::MeasConfig setup{};
  setup.StartPixel = 0;
  setup.StopPixel = kPixels - 1;
  setup.IntegrationTime = 1.0f;
  setup.NrAverages = 1;
  setup.DarkCorrectionEnable = 1;
  setup.ForgetPercentage = 100;
  device.waitForAck = false;
  device.scanPeriodMs = kScanPeriodMs;
  if (sink.PrepareMeasure(*engine, &setup) != 0 ||
      sink.Measure(*engine, window, hx::kEndlessScans) != 0) {
    state.SkipWithError("cannot start the run");
    platform::DestroyWindow(window);
    return;
  }

  std::vector<double> latencies;
  for (auto _ : state) {
    std::int64_t arrived = 0;
    if (!WaitForMeasReady(arrived)) {
      state.SkipWithError("no scan reached the window");
      break;
    }
    const double seconds = SecondsBetween(handedOver.load(), arrived);
    latencies.push_back(seconds * 1e6);
    state.SetIterationTime(seconds);
  }
  sink.StopMeasure(*engine);
  engine.reset();
  device.SetUsbFrameTap(nullptr);
  platform::DestroyWindow(window);
  ReportLatencies(state, latencies);
}

BENCHMARK(ScanArrivalToMeasReady)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace
