// From a measurement's answer to the window, through libhx110's C interface:
// the HX110 device model on the simulated USB bus answers each 0x03 (one
// channel, pixels 0 to 9 of an ILX detector: 24 values) from a scripted
// answer whose callback stamps the time just before the answer is handed to
// the bus; each iteration measures from that stamp until the window's
// message loop returns the measurement's WM_MEASREADY (receive thread,
// device thread with the pass processing, window).  Reported: the manual
// time of each measurement, and the median and 99th percentile as counters
// (goal: median at most 1 ms).  The library's timings stay at their defaults
// (SYSTEM_TIMING may change them); its set-up pauses lie before the first
// iteration.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/measready_latency.hpp"
#include "platform/messages.hpp"
#include "platform/usb/backend.hpp"
#include "platform/window.hpp"
#include "simulators/hx110/hx110_model.hpp"
#include "spectrometer/hx110/hx110.h"

namespace {

namespace sim = simulators::hx110;
using namespace measready_bench;

constexpr std::uint8_t kBus = 7;
constexpr std::uint8_t kPlace = 1;
constexpr unsigned short kFirst = 0;
constexpr unsigned short kLast = 9;
constexpr std::size_t kValues = sim::kLeadingDark + (kLast - kFirst + 1);
constexpr std::uint16_t kCounts = 2000;
constexpr int kIntegrationMs = 1;
constexpr int kNoDevice = 1000;

// The data answer of channel 0: code, channel, two header words, the counts.
std::vector<std::uint8_t> DataAnswer() {
  std::vector<std::uint8_t> a = {sim::kDataAnswer, 0, sim::kFirstHeaderWord, 0, 0, 0};
  for (std::size_t i = 0; i < kValues; ++i) {
    a.push_back(static_cast<std::uint8_t>(kCounts & 0xFF));
    a.push_back(static_cast<std::uint8_t>(kCounts >> 8));
  }
  return a;
}

void AnswerToMeasReady(benchmark::State& state) {
  setenv("SYSTEM_USB_BACKEND", "sim", 1);
  platform::usb::SelectBackend(platform::usb::BackendKind::kSim);
  setenv("SYSTEM_SERIAL_PORTS", "", 1);
  char registry[] = "/tmp/hx110-bench-registry-XXXXXX";  // no debug log level: the log stays quiet
  if (const char* root = mkdtemp(registry)) setenv("SYSTEM_REGISTRY_ROOT", root, 1);

  sim::ModelOptions options;
  options.description.serial = "BENCH0001";
  sim::Hx110Model device(options);
  std::atomic<std::int64_t> handedOver{0};
  simulators::device_frame::Fault answer;
  answer.kind = simulators::device_frame::FaultKind::kCustom;
  answer.key = sim::kMeasure;
  answer.times = 0;  // every measurement
  answer.custom = [&, bytes = DataAnswer()](std::span<const std::uint8_t>) {
    handedOver.store(Stamp());
    return std::vector<std::vector<std::uint8_t>>{bytes};
  };
  device.Faults().Add(answer);
  if (!device.PlugUsb(kBus, {kPlace}) || HMQ_Init(0) != 0) {
    state.SkipWithError("cannot find the model");
    return;
  }
  const int handle = HMQ_Activate("BENCH0001");
  if (handle == kNoDevice || HMQ_M_SetPixelSelection(handle, 0, kFirst, kLast) != 0) {
    state.SkipWithError("cannot activate the model");
    HMQ_Done();
    return;
  }
  static const bool registered = platform::RegisterWindowClass("hx110-measready-bench", Procedure);
  (void)registered;
  const platform::WindowId window = platform::CreateMessageWindow("hx110-measready-bench");

  std::vector<double> latencies;
  for (auto _ : state) {
    if (HMQ_M_Measure(handle, kIntegrationMs, 1, window) != 0) {
      state.SkipWithError("the measurement did not start");
      break;
    }
    std::int64_t arrived = 0;
    if (!WaitForMeasReady(arrived)) {
      state.SkipWithError("no measurement reached the window");
      break;
    }
    const double seconds = SecondsBetween(handedOver.load(), arrived);
    latencies.push_back(seconds * 1e6);
    state.SetIterationTime(seconds);
  }
  HMQ_Done();
  platform::DestroyWindow(window);
  ReportLatencies(state, latencies);
}

BENCHMARK(AnswerToMeasReady)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace
