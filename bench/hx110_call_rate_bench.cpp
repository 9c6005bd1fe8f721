// Healthy call rates of libhx110 through its C interface, against the HX110
// device model on a pty (mapped as COM3) and on the simulated USB bus:
// back-to-back inputs reads (HMQ_M_GetDigIn) and back-to-back measurements
// (HMQ_M_Measure of 1 ms, one pass, the model's default detector, each to
// its WM_MEASREADY).  Reported: calls or measurements per second.  The
// library's timings stay at their defaults (SYSTEM_TIMING may change them).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bench/measready_latency.hpp"
#include "platform/serial/serial_ports.hpp"
#include "platform/usb/backend.hpp"
#include "platform/window.hpp"
#include "simulators/hx110/hx110_model.hpp"
#include "spectrometer/hx110/hx110.h"

namespace {

namespace sim = simulators::hx110;
using namespace measready_bench;

constexpr std::uint8_t kBus = 7;
constexpr std::uint8_t kPlace = 1;
constexpr int kComPort = 3;
constexpr int kIntegrationMs = 1;
constexpr int kNoDevice = 1000;
constexpr const char* kSerial = "RATE00001";

enum class Via { kPty, kUsb };

// One activated model on the chosen transport, ended with the run.
class Rig {
 public:
  explicit Rig(Via via) {
    setenv("SYSTEM_USB_BACKEND", "sim", 1);
    platform::usb::SelectBackend(platform::usb::BackendKind::kSim);
    setenv(platform::serial::kPortTableVariable, "", 1);
    char registry[] = "/tmp/hx110-rate-registry-XXXXXX";  // no debug log level
    if (const char* root = mkdtemp(registry)) setenv("SYSTEM_REGISTRY_ROOT", root, 1);
    sim::ModelOptions options;
    options.description.serial = kSerial;
    model_ = std::make_unique<sim::Hx110Model>(options);
    int port = 0;
    if (via == Via::kPty) {
      char links[] = "/tmp/hx110-rate-ports-XXXXXX";
      if (mkdtemp(links) == nullptr) return;
      const std::string link = std::string(links) + "/COM3";
      if (model_->ServePty(link).empty()) return;
      setenv(platform::serial::kPortTableVariable, ("COM3=" + link).c_str(), 1);
      port = kComPort;
    } else if (!model_->PlugUsb(kBus, {kPlace})) {
      return;
    }
    if (HMQ_Init(port) != port) return;
    handle_ = HMQ_Activate(kSerial);
  }
  ~Rig() {
    HMQ_Done();
    model_.reset();
    setenv(platform::serial::kPortTableVariable, "", 1);
  }
  int Handle() const { return handle_; }

 private:
  std::unique_ptr<sim::Hx110Model> model_;
  int handle_ = kNoDevice;
};

void GetDigIn(benchmark::State& state, Via via) {
  Rig rig(via);
  if (rig.Handle() == kNoDevice) {
    state.SkipWithError("cannot activate the model");
    return;
  }
  for (auto _ : state) {
    unsigned char inputs = 0;
    if (HMQ_M_GetDigIn(rig.Handle(), &inputs) != 0) {
      state.SkipWithError("an inputs read failed");
      break;
    }
    benchmark::DoNotOptimize(inputs);
  }
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void Measure(benchmark::State& state, Via via) {
  Rig rig(via);
  if (rig.Handle() == kNoDevice) {
    state.SkipWithError("cannot activate the model");
    return;
  }
  static const bool registered = platform::RegisterWindowClass("hx110-rate-bench", Procedure);
  (void)registered;
  const platform::WindowId window = platform::CreateMessageWindow("hx110-rate-bench");
  for (auto _ : state) {
    std::int64_t arrived = 0;
    if (HMQ_M_Measure(rig.Handle(), kIntegrationMs, 1, window) != 0 || !WaitForMeasReady(arrived)) {
      state.SkipWithError("a measurement failed");
      break;
    }
  }
  platform::DestroyWindow(window);
  state.counters["measurements_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(GetDigIn, pty, Via::kPty)->Iterations(200)->UseRealTime();
BENCHMARK_CAPTURE(GetDigIn, usb, Via::kUsb)->Iterations(5000)->UseRealTime();
BENCHMARK_CAPTURE(Measure, pty, Via::kPty)->Iterations(200)->UseRealTime();
BENCHMARK_CAPTURE(Measure, usb, Via::kUsb)->Iterations(300)->UseRealTime();

}  // namespace
