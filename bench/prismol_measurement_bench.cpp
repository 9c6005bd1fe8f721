// Where a short measurement's time goes through the bridge: one 10 ms scan
// (average 1) of an activated HX2040 device model on the simulated USB bus,
// with the library's and the bridge's timings at their defaults.  Each
// iteration is one measurement as the host makes it, cut into the bridge's
// steps: its set-up (prepareMeasure), its start (measure: the library's
// measurement set-up and start), the wait for the window's WM_MEASREADY
// (the device's scan and its way back through the library) and the
// completion on the window thread (newData: the library's data and the
// spectra) until the host's thread is woken.  Reported as medians (ms) per
// step and for the whole, for the spectrum types without a shutter wait
// (sample over dark and reference) and for a dark spectrum, whose two
// shutter settling waits are the bridge's own; and, apart, an activation of
// the device again, which a host that activates before it measures pays on
// top.  The timings stay at their defaults, the user's timing (SYSTEM_TIMING
// may change them).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/measready_latency.hpp"
#include "platform/usb/backend.hpp"
#include "prismol/devices/usb2_communication.hpp"
#include "prismol/list/callbacks.hpp"
#include "prismol/list/spectrometer.hpp"
#include "prismol/list/spectrometer_list.hpp"
#include "prismol/measure/measurement.hpp"
#include "prismol/tests/interrupt_counting_host.hpp"
#include "simulators/hx2040/hx2040_model.hpp"

namespace {

namespace model = simulators::hx2040;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kBus = 8;
constexpr const char* kSerial = "MEAS00001";
constexpr float kScanMs = 10.0f;
void* const kThread = reinterpret_cast<void*>(std::uintptr_t{0x10});

double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The host: the wake-up of the waiting thread, stamped.
class Host : public prismol::testing::InterruptCountingHost {
 public:
  void InterruptMeasurement(void* thread) override {
    woken_.store(Clock::now().time_since_epoch().count());
    InterruptCountingHost::InterruptMeasurement(thread);
  }
  // Waits until `count` interrupts came; `at` is when the last one came.
  bool WaitWoken(int count, Clock::time_point& at) {
    const bool ok = WaitInterrupts(count);
    at = Clock::time_point(Clock::duration(woken_.load()));
    return ok;
  }

 private:
  std::atomic<Clock::rep> woken_{0};
};

struct Road {
  Road() {
    setenv("SYSTEM_USB_BACKEND", "sim", 1);  // for the library too
    platform::usb::SelectBackend(platform::usb::BackendKind::kSim);
    char registry[] = "/tmp/prismol-measure-registry-XXXXXX";
    if (const char* root = mkdtemp(registry)) setenv("SYSTEM_REGISTRY_ROOT", root, 1);
    model::DeviceDescription description;
    description.serial = kSerial;
    device = std::make_unique<model::Hx2040Model>(description);
    device->PlugUsb(kBus, {1});
    communication = std::make_unique<prismol::Usb2Communication>(PRISMOL_HX2040_LIBRARY);
    list = std::make_unique<prismol::SpectrometerList>(
        suffix, prismol::CommunicationTable(nullptr, communication.get()));
    road = std::make_unique<prismol::MeasurementRoad>(*list);
    list->SetMeasurementOperations(road.get());
    list->SetCallbacks(&host);
    prismol::CommunicationHost bridge;
    bridge.list = list.get();
    bridge.callbacks = &host;
    bridge.measurementReady = [this](int slot, std::int32_t code) {
      ready.store(Clock::now().time_since_epoch().count());
      list->Record(slot).NewData(code);
    };
    communication->SetHost(bridge);
    started = communication->Init(nullptr);
    communication->UpdateDevices(*list, true);
    instance = list->HandOutInstance();
    slot = list->FindBySerial(kSerial);
    if (slot != prismol::kNoSlot) {
      prismol::Spectrometer record = list->Record(slot);
      const bool reserved = record.Reserve(instance);
      const bool activated = reserved && record.Activate(instance, true);
      started = started && activated;
    } else {
      started = false;
    }
  }
  ~Road() {
    communication->Exit(nullptr);
    communication.reset();
    road.reset();
    list.reset();
    device.reset();
    prismol::SharedMemory::Unlink(suffix);
  }

  // One measurement; false when a step failed.  The step times in ms.
  bool Measure(std::int32_t type, double times[4]) {
    prismol::Spectrometer record = list->Record(slot);
    const int before = host.Interrupts();
    const Clock::time_point begin = Clock::now();
    if (record.PrepareMeasure(type, 310, 600, kScanMs, 1, 0, 0) != 0) return false;
    const Clock::time_point prepared = Clock::now();
    if (record.Measure(nullptr, kThread) != 0) return false;
    const Clock::time_point startedAt = Clock::now();
    Clock::time_point woken;
    if (!host.WaitWoken(before + 1, woken)) return false;
    const Clock::time_point arrived{Clock::duration(ready.load())};
    times[0] = MsBetween(begin, prepared);
    times[1] = MsBetween(prepared, startedAt);
    times[2] = MsBetween(startedAt, arrived);
    times[3] = MsBetween(arrived, woken);
    return true;
  }

  const std::string suffix = "_measure" + std::to_string(::getpid());
  Host host;
  std::unique_ptr<model::Hx2040Model> device;
  std::unique_ptr<prismol::Usb2Communication> communication;
  std::unique_ptr<prismol::SpectrometerList> list;
  std::unique_ptr<prismol::MeasurementRoad> road;
  std::atomic<Clock::rep> ready{0};
  std::int32_t instance = 0;
  int slot = prismol::kNoSlot;
  bool started = false;
};

Road& SharedRoad() {
  static Road road;
  return road;
}

void Report(benchmark::State& state, const std::vector<double> (&steps)[4]) {
  const char* names[4] = {"prepare_ms", "start_ms", "scan_to_message_ms", "completion_ms"};
  double total = 0;
  for (int i = 0; i < 4; ++i) {
    const double median = measready_bench::Percentile(steps[i], 0.5);
    state.counters[names[i]] = median;
    total += median;
  }
  state.counters["sum_of_medians_ms"] = total;
}

void OneScan(benchmark::State& state, std::int32_t type) {
  Road& road = SharedRoad();
  if (!road.started) {
    state.SkipWithError("the device could not be activated");
    return;
  }
  // A sample needs its dark and reference first.
  double ignored[4];
  if (type == prismol::kSpecSample && !(road.Measure(prismol::kSpecDark, ignored) &&
                                        road.Measure(prismol::kSpecReference, ignored))) {
    state.SkipWithError("no dark or reference");
    return;
  }
  std::vector<double> steps[4];
  for (auto _ : state) {
    double times[4];
    if (!road.Measure(type, times)) {
      state.SkipWithError("a measurement failed");
      break;
    }
    for (int i = 0; i < 4; ++i) steps[i].push_back(times[i]);
    state.SetIterationTime((times[0] + times[1] + times[2] + times[3]) / 1e3);
  }
  Report(state, steps);
}

void SampleOf10MsOneScan(benchmark::State& state) { OneScan(state, prismol::kSpecSample); }
void IntensityOf10MsOneScan(benchmark::State& state) { OneScan(state, prismol::kSpecIntensity); }
void DarkOf10MsOneScan(benchmark::State& state) { OneScan(state, prismol::kSpecDark); }

// A host that activates the device again before measuring (after a replug,
// or one activation per run) pays the activation too: the bridge's pause
// before the library's activation, the library's own pause, and the
// device's bring-up and property reads.
void ActivationAgain(benchmark::State& state) {
  Road& road = SharedRoad();
  if (!road.started) {
    state.SkipWithError("the device could not be activated");
    return;
  }
  prismol::Spectrometer record = road.list->Record(road.slot);
  std::vector<double> ms;
  for (auto _ : state) {
    if (!record.Deactivate(road.instance)) {
      state.SkipWithError("no deactivation");
      break;
    }
    const Clock::time_point start = Clock::now();
    if (!record.Activate(road.instance, true)) {
      state.SkipWithError("no activation");
      break;
    }
    const double taken = MsBetween(start, Clock::now());
    ms.push_back(taken);
    state.SetIterationTime(taken / 1e3);
  }
  state.counters["activate_ms"] = measready_bench::Percentile(ms, 0.5);
}

BENCHMARK(ActivationAgain)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(SampleOf10MsOneScan)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(IntensityOf10MsOneScan)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(DarkOf10MsOneScan)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
