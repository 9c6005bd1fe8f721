// A storm of device changes at the libraries' default timing: three
// simulated HX2040 are unplugged and plugged again in random order, 50
// cycles within 30 s, while the bridge's window thread compares its
// library's list with the shared list for every run of changes (each list
// read of the library tries every device it sees, seconds at default
// timing).  Then the host's road as a host makes it right after the storm:
// it waits until the list holds what is plugged, reserves, activates and
// measures one 10 ms intensity scan, and ends the instance as nExit does.
// Reported: how long the end took (goal: under 6 s, the comparison in
// progress and the end's own waits), the comparisons of each kind during
// and after the storm, the comparisons that began once the end had begun,
// and the time from the storm's end until the list held what is plugged;
// the run fails when the settled list differs from what is plugged.  The
// libraries' and the bridge's timings stay at their defaults, the user's
// timing (SYSTEM_TIMING may change them).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/usb/backend.hpp"
#include "prismol/devices/usb2_communication.hpp"
#include "prismol/lifecycle.hpp"
#include "prismol/list/callbacks.hpp"
#include "prismol/list/list_mutex.hpp"
#include "prismol/list/spectrometer.hpp"
#include "prismol/list/spectrometer_list.hpp"
#include "prismol/list/spectrum.hpp"
#include "prismol/measure/measurement.hpp"
#include "prismol/tests/interrupt_counting_host.hpp"
#include "simulators/hx2040/hx2040_model.hpp"

namespace {

namespace model = simulators::hx2040;
using Clock = std::chrono::steady_clock;

constexpr int kDevices = 3;
constexpr int kCycles = 50;
constexpr auto kStormLength = std::chrono::seconds(30);
// Each cycle unplugs every device and plugs it again, each in a random
// order, one change at a time at even spacing.
constexpr int kChangesPerCycle = 2 * kDevices;
constexpr auto kChangeSpacing =
    std::chrono::milliseconds(kStormLength) / (kCycles * kChangesPerCycle);
constexpr std::uint32_t kSeed = 20240611;
constexpr std::uint8_t kBus = 9;
// The list counts as settled when it held what is plugged in two reads
// this far apart.
constexpr auto kSettledFor = std::chrono::seconds(1);
constexpr auto kSettleBound = std::chrono::seconds(600);
constexpr float kScanMs = 10.0f;
constexpr double kFirstWavelength = 310;
constexpr double kLastWavelength = 600;
void* const kThread = reinterpret_cast<void*>(std::uintptr_t{0x10});

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The host: the device events reach nobody; the waiting thread's wake-up
// is awaited.
using Host = prismol::testing::InterruptCountingHost;

// The communication with its comparisons counted (those of the window
// thread; the start's own list update is not one).
class CountingCommunication : public prismol::Usb2Communication {
 public:
  explicit CountingCommunication(const std::string& path) : Usb2Communication(path) {}
  void UpdateDevices(prismol::SpectrometerList& list, bool duringInit) override {
    if (!duringInit) Begin(arrivals);
    Usb2Communication::UpdateDevices(list, duringInit);
  }
  void RemoveDevices(prismol::SpectrometerList& list) override {
    Begin(removals);
    Usb2Communication::RemoveDevices(list);
  }
  void MarkEnd() { ending.store(true); }

  std::atomic<int> arrivals{0};
  std::atomic<int> removals{0};
  std::atomic<int> duringEnd{0};
  std::atomic<bool> ending{false};

 private:
  void Begin(std::atomic<int>& kind) {
    ++kind;
    if (ending.load()) ++duringEnd;
  }
};

// What nGetAllSerialNumbersOfSpectrometers reads: the serial numbers of the
// valid records, under the list mutex.
std::set<std::string> ListedSerials(prismol::SpectrometerList& list) {
  prismol::ListLock lock(list.Mutex());
  std::set<std::string> serials;
  if (!lock.Held()) return serials;
  for (const prismol::SpectrometerBlock& record : list.Block().records)
    if (record.valid != 0) serials.insert(std::string(prismol::SerialOf(record)));
  return serials;
}

void StormThenEnd(benchmark::State& state) {
  setenv("SYSTEM_USB_BACKEND", "sim", 1);  // for the library too
  platform::usb::SelectBackend(platform::usb::BackendKind::kSim);
  char registry[] = "/tmp/prismol-storm-registry-XXXXXX";
  if (const char* root = mkdtemp(registry)) setenv("SYSTEM_REGISTRY_ROOT", root, 1);
  const std::string suffix = "_storm" + std::to_string(::getpid());
  for (auto _ : state) {
    std::vector<std::unique_ptr<model::Hx2040Model>> devices;
    std::set<std::string> plugged;
    for (int i = 0; i < kDevices; ++i) {
      model::DeviceDescription description;
      description.serial = "STRM0000" + std::to_string(i + 1);
      plugged.insert(description.serial);
      devices.push_back(std::make_unique<model::Hx2040Model>(description));
      devices.back()->PlugUsb(kBus, {static_cast<std::uint8_t>(i + 1)});
    }
    // The bridge's objects as the library assembles them at load, over
    // HX2040 only.
    auto communication = std::make_unique<CountingCommunication>(PRISMOL_HX2040_LIBRARY);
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

    // The storm.
    std::mt19937 random(kSeed);
    std::vector<int> order(kDevices);
    for (int i = 0; i < kDevices; ++i) order[static_cast<std::size_t>(i)] = i;
    const Clock::time_point stormStart = Clock::now();
    Clock::time_point next = stormStart;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      for (bool plug : {false, true}) {
        std::shuffle(order.begin(), order.end(), random);
        for (int i : order) {
          std::this_thread::sleep_until(next);
          next += kChangeSpacing;
          model::Hx2040Model& device = *devices[static_cast<std::size_t>(i)];
          if (plug) {
            device.PlugUsb(kBus, {static_cast<std::uint8_t>(i + 1)});
          } else {
            device.UnplugUsb();
          }
        }
      }
    }
    const double stormSeconds = SecondsSince(stormStart);
    const int stormRemovals = communication->removals.load();
    const int stormArrivals = communication->arrivals.load();

    // The host lists until the list holds what is plugged, and stays so.
    const Clock::time_point stormEnd = Clock::now();
    double settledSeconds = -1;
    std::set<std::string> listed;
    while (Clock::now() - stormEnd < kSettleBound) {
      listed = ListedSerials(*list);
      if (listed == plugged) {
        const double at = SecondsSince(stormEnd);
        std::this_thread::sleep_for(kSettledFor);
        listed = ListedSerials(*list);
        if (listed == plugged) {
          settledSeconds = at;
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // Reserve, activate and measure the first device, then end.
    const char* failed = nullptr;
    const int slot = list->FindBySerial(*plugged.begin());
    prismol::Spectrometer record = list->Record(slot == prismol::kNoSlot ? 0 : slot);
    if (slot == prismol::kNoSlot) {
      failed = "the device is not listed";
    } else if (!record.Reserve(instance)) {
      failed = "no reservation";
    } else if (!record.Activate(instance, true)) {
      failed = "no activation";
    } else if (record.PrepareMeasure(prismol::kSpecIntensity, kFirstWavelength, kLastWavelength,
                                     kScanMs, 1, 0, 0) != 0) {
      failed = "the measurement's set-up failed";
    } else if (record.Measure(nullptr, kThread) != 0) {
      failed = "the measurement did not start";
    } else if (!host.WaitInterrupts(1)) {
      failed = "the measurement did not complete";
    }
    communication->MarkEnd();
    const Clock::time_point ending = Clock::now();
    lifecycle->Exit(nullptr, instance);
    const double exitSeconds = SecondsSince(ending);
    state.SetIterationTime(exitSeconds);

    state.counters["nExit_s"] = exitSeconds;
    state.counters["storm_s"] = stormSeconds;
    state.counters["removals_in_storm"] = stormRemovals;
    state.counters["arrivals_in_storm"] = stormArrivals;
    state.counters["removals_after"] = communication->removals.load() - stormRemovals;
    state.counters["arrivals_after"] = communication->arrivals.load() - stormArrivals;
    state.counters["begun_during_exit"] = communication->duringEnd.load();
    state.counters["settled_s"] = settledSeconds;
    lifecycle.reset();
    communication.reset();
    road.reset();
    list.reset();
    devices.clear();
    prismol::SharedMemory::Unlink(suffix);
    if (settledSeconds < 0) {
      state.SkipWithError("the list never held what is plugged");
      break;
    }
    if (failed != nullptr) {
      state.SkipWithError(failed);
      break;
    }
  }
}

BENCHMARK(StormThenEnd)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
