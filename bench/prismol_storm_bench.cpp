// The bridge's end in the middle of a storm of device changes, at the
// libraries' default timing: the storm road test's storm (three simulated
// HX2040 unplugged and plugged again in random order, 50 cycles within
// 30 s) beside a device outside the storm that the host has reserved,
// activated and measured one 10 ms intensity scan with.  Halfway through
// the storm, while the bridge's window thread compares its library's list
// with the shared list after arrivals (each list read of the library tries
// every device it sees, seconds at default timing), the process's only
// instance ends as nExit ends it; the storm goes on 2 s after the end.
// Reported: how long the end took there (the run's time, nExit_s; goal:
// under 6 s, the rest of the comparison in progress and the end's own
// waits), how long that comparison had run when the end began and ran on
// after it, the changes and the comparisons of each kind before the end,
// the comparisons that began once the end had begun (goal: 0, nothing they
// find may enter the list the end gives up) and the devices the list still
// holds after the end (goal: 0); the run's label names a figure that missed
// its 0.  The libraries' and the bridge's timings stay at their defaults,
// the user's timing (SYSTEM_TIMING may change them).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/usb/backend.hpp"
#include "prismol/lifecycle.hpp"
#include "prismol/list/callbacks.hpp"
#include "prismol/list/spectrometer.hpp"
#include "prismol/list/spectrometer_list.hpp"
#include "prismol/list/spectrum.hpp"
#include "prismol/measure/measurement.hpp"
#include "prismol/tests/interrupt_counting_host.hpp"
#include "prismol/tests/storm.hpp"
#include "simulators/hx2040/hx2040_model.hpp"

namespace {

namespace model = simulators::hx2040;
using prismol::testing::StormClock;

constexpr std::uint8_t kBus = 9;
constexpr const char* kAnchor = "ANCH00001";
constexpr std::uint8_t kAnchorPort = 1;
constexpr prismol::testing::StormPorts kStormPorts{kBus, kAnchorPort + 1};
// The storm goes on this long after the end returned.
constexpr auto kAfterEnd = std::chrono::seconds(2);
// Guards against a hang only.
constexpr auto kSafety = std::chrono::seconds(300);
constexpr float kScanMs = 10.0f;
constexpr double kFirstWavelength = 310;
constexpr double kLastWavelength = 600;
void* const kThread = reinterpret_cast<void*>(std::uintptr_t{0x10});

double SecondsSince(StormClock::time_point start) {
  return std::chrono::duration<double>(StormClock::now() - start).count();
}

// The host: the device events reach nobody; the waiting thread's wake-up
// is awaited.
using Host = prismol::testing::InterruptCountingHost;

// The valid records (the end has given up the list: no lock is taken).
int ListedDevices(prismol::SpectrometerList& list) {
  int count = 0;
  for (const prismol::SpectrometerBlock& record : list.Block().records)
    count += record.valid != 0 ? 1 : 0;
  return count;
}

// Reserves, activates and measures one scan with the anchor: null, or what
// failed.
const char* MeasureWithTheAnchor(prismol::SpectrometerList& list, Host& host,
                                 std::int32_t instance) {
  const int slot = list.FindBySerial(kAnchor);
  if (slot == prismol::kNoSlot) return "the anchor is not listed";
  prismol::Spectrometer record = list.Record(slot);
  if (!record.Reserve(instance)) return "no reservation";
  if (!record.Activate(instance, true)) return "no activation";
  if (record.PrepareMeasure(prismol::kSpecIntensity, kFirstWavelength, kLastWavelength, kScanMs, 1,
                            0, 0) != 0)
    return "the measurement's set-up failed";
  if (record.Measure(nullptr, kThread) != 0) return "the measurement did not start";
  if (!host.WaitInterrupts(1)) return "the measurement did not complete";
  return nullptr;
}

void EndInTheMiddleOfTheStorm(benchmark::State& state) {
  setenv("SYSTEM_USB_BACKEND", "sim", 1);  // for the library too
  platform::usb::SelectBackend(platform::usb::BackendKind::kSim);
  char registry[] = "/tmp/prismol-storm-registry-XXXXXX";
  if (const char* root = mkdtemp(registry)) setenv("SYSTEM_REGISTRY_ROOT", root, 1);
  const std::string suffix = "_storm" + std::to_string(::getpid());
  for (auto _ : state) {
    model::DeviceDescription anchorDescription;
    anchorDescription.serial = kAnchor;
    model::Hx2040Model anchor(anchorDescription);
    prismol::testing::StormDevices devices = prismol::testing::PluggedStormDevices(kStormPorts);
    if (!anchor.PlugUsb(kBus, {kAnchorPort}) || devices.empty()) {
      state.SkipWithError("cannot plug the devices");
      break;
    }
    // The bridge's objects as the library assembles them at load, over
    // HX2040 only.
    auto communication =
        std::make_unique<prismol::testing::WatchedCommunication>(PRISMOL_HX2040_LIBRARY);
    auto list = std::make_unique<prismol::SpectrometerList>(
        suffix, prismol::CommunicationTable(nullptr, communication.get()));
    Host host;
    list->SetCallbacks(&host);
    prismol::CommunicationHost bridge;
    bridge.list = list.get();
    bridge.callbacks = &host;
    bridge.measurementReady = [&list](int slot, std::int32_t code) {
      list->Record(slot).NewData(code);
    };
    communication->SetHost(bridge);
    auto road = std::make_unique<prismol::MeasurementRoad>(*list);
    list->SetMeasurementOperations(road.get());
    auto lifecycle = std::make_unique<prismol::Lifecycle>(*list, host, PRISMOL_LIBRARY_DIR);
    const std::int32_t instance = lifecycle->Init(nullptr);
    if (instance == 0) {
      state.SkipWithError("nInit failed");
      break;
    }
    const char* failed = MeasureWithTheAnchor(*list, host, instance);

    // The storm, and the end in its middle.
    double exitSeconds = 0;
    double ranBefore = 0;
    double ranAfter = 0;
    int changesBefore = 0;
    int removalsBefore = 0;
    int arrivalsBefore = 0;
    if (failed == nullptr) {
      prismol::testing::Storm storm(devices, kStormPorts);
      if (!prismol::testing::WaitForMidStormArrival(storm, *communication, kSafety)) {
        failed = "the storm's middle never came";
      }
      changesBefore = storm.Changes();
      removalsBefore = communication->removals.load();
      arrivalsBefore = communication->arrivals.load();
      communication->MarkEnd();
      const StormClock::time_point ending = StormClock::now();
      lifecycle->Exit(nullptr, instance);
      exitSeconds = SecondsSince(ending);
      std::this_thread::sleep_for(kAfterEnd);
      storm.Stop();
      ranBefore = communication->ArrivalRanBefore(ending);
      ranAfter = communication->ArrivalRanAfter(ending);
    } else {
      lifecycle->Exit(nullptr, instance);
    }
    const int listedAfter = ListedDevices(*list);
    state.SetIterationTime(exitSeconds);

    state.counters["nExit_s"] = exitSeconds;
    state.counters["comparison_ran_before_s"] = ranBefore;
    state.counters["comparison_ran_after_s"] = ranAfter;
    state.counters["changes_before"] = changesBefore;
    state.counters["removals_before"] = removalsBefore;
    state.counters["arrivals_before"] = arrivalsBefore;
    const int begunDuringEnd = communication->begunDuringEnd.load();
    state.counters["begun_during_end"] = begunDuringEnd;
    state.counters["listed_after"] = listedAfter;
    lifecycle.reset();
    communication.reset();
    road.reset();
    list.reset();
    devices.clear();
    prismol::SharedMemory::Unlink(suffix);
    if (failed != nullptr) {
      state.SkipWithError(failed);
      break;
    }
    // The figures stay in the report; the label says what missed its goal.
    if (listedAfter != 0) {
      state.SetLabel("the list holds devices after the end");
    } else if (begunDuringEnd != 0) {
      state.SetLabel("comparisons began during the end");
    }
  }
}

BENCHMARK(EndInTheMiddleOfTheStorm)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
