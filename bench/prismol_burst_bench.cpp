// Twenty simulated HX2040 plugged at once while a host keeps calling the
// bridge: each arrival makes the window thread read the library's list
// (which tries every device it sees) and compare it with the shared list;
// 2 s after all are listed the communication ends as nExit ends it.
// Reported, side by side: the time until all 20 are listed (the run's time;
// goal: within 30 s) as listed_s, and how long the end then took as
// listed_then_end_s (the list update still running when it began is
// waited for).  Beside them: the longest and the 99th-percentile wait of
// the host's list calls during the burst (goal: every call within 1 s),
// how many list updates ran, the time the window thread spent in them, in
// the library's list read (outside the list mutex) and holding the list
// mutex.  The library's and the bridge's timings stay at their defaults,
// the user's timing (SYSTEM_TIMING may change them).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/measready_latency.hpp"
#include "platform/usb/backend.hpp"
#include "prismol/devices/usb2_communication.hpp"
#include "prismol/list/callbacks.hpp"
#include "prismol/list/list_mutex.hpp"
#include "prismol/list/spectrometer_list.hpp"
#include "simulators/hx2040/hx2040_model.hpp"

namespace {

namespace model = simulators::hx2040;
using Clock = std::chrono::steady_clock;

constexpr int kDevices = 20;
constexpr std::uint8_t kBus = 7;
constexpr auto kHostCallPause = std::chrono::milliseconds(20);
constexpr auto kListedBound = std::chrono::seconds(120);

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Arrivals reach nobody; the burst is judged by the list itself.
class Silent : public prismol::JavaCallbacks {
 public:
  void SendEvent(int, const std::string&) override {}
  void InterruptMeasurement(void*) override {}
};

// The communication with its list updates and list reads timed.
class TimedCommunication : public prismol::Usb2Communication {
 public:
  explicit TimedCommunication(const std::string& path) : Usb2Communication(path) {}
  void UpdateDevices(prismol::SpectrometerList& list, bool duringInit) override {
    const Clock::time_point start = Clock::now();
    Usb2Communication::UpdateDevices(list, duringInit);
    updateSeconds += SecondsSince(start);
    ++updates;
  }
  std::atomic<int> updates{0};
  std::atomic<double> updateSeconds{0};
  std::atomic<double> readSeconds{0};

 protected:
  prismol::LibraryList ReadList() override {
    const Clock::time_point start = Clock::now();
    prismol::LibraryList list = Usb2Communication::ReadList();
    readSeconds += SecondsSince(start);
    return list;
  }
};

// What nGetAllSerialNumbersOfSpectrometers does with the list: the serial
// numbers of the valid records, under the list mutex.
int ListedDevices(prismol::SpectrometerList& list) {
  prismol::ListLock lock(list.Mutex());
  if (!lock.Held()) return -1;
  int count = 0;
  for (const prismol::SpectrometerBlock& record : list.Block().records)
    count += record.valid != 0 ? 1 : 0;
  return count;
}

void TwentyArrivalsAtOnce(benchmark::State& state) {
  setenv("SYSTEM_USB_BACKEND", "sim", 1);  // for the library too
  platform::usb::SelectBackend(platform::usb::BackendKind::kSim);
  char registry[] = "/tmp/prismol-burst-registry-XXXXXX";
  if (const char* root = mkdtemp(registry)) setenv("SYSTEM_REGISTRY_ROOT", root, 1);
  const std::string suffix = "_burst" + std::to_string(::getpid());
  for (auto _ : state) {
    auto communication = std::make_unique<TimedCommunication>(PRISMOL_HX2040_LIBRARY);
    auto list = std::make_unique<prismol::SpectrometerList>(
        suffix, prismol::CommunicationTable(nullptr, communication.get()));
    Silent host;
    prismol::CommunicationHost bridge;
    bridge.list = list.get();
    bridge.callbacks = &host;
    communication->SetHost(bridge);
    if (!communication->Init(nullptr)) {
      state.SkipWithError("the communication did not start");
      break;
    }
    std::vector<std::unique_ptr<model::Hx2040Model>> devices;
    for (int i = 0; i < kDevices; ++i) {
      model::DeviceDescription description;
      description.serial = "BRST" + std::string(i < 9 ? "0000" : "000") + std::to_string(i + 1);
      description.nrPixels = 256;
      devices.push_back(std::make_unique<model::Hx2040Model>(description));
    }

    // The host calls while the devices arrive.
    std::atomic<bool> stop{false};
    std::vector<double> waits;
    std::thread caller([&] {
      while (!stop.load()) {
        const Clock::time_point start = Clock::now();
        ListedDevices(*list);
        waits.push_back(SecondsSince(start));
        std::this_thread::sleep_for(kHostCallPause);
      }
    });
    const Clock::time_point plugged = Clock::now();
    for (int i = 0; i < kDevices; ++i)
      devices[static_cast<std::size_t>(i)]->PlugUsb(kBus, {static_cast<std::uint8_t>(i + 1)});
    double allListed = -1;
    while (Clock::now() - plugged < kListedBound) {
      if (ListedDevices(*list) == kDevices) {
        allListed = SecondsSince(plugged);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The host goes on calling while the remaining arrivals are handled,
    // then ends the communication as nExit does.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop.store(true);
    caller.join();
    const Clock::time_point ending = Clock::now();
    communication->Exit(nullptr);
    const double exitSeconds = SecondsSince(ending);
    state.SetIterationTime(allListed);

    std::vector<double> ms;
    for (double w : waits) ms.push_back(w * 1e3);
    state.counters["listed_s"] = allListed;
    state.counters["listed_then_end_s"] = exitSeconds;
    state.counters["host_calls"] = static_cast<double>(ms.size());
    state.counters["host_wait_max_ms"] = measready_bench::Percentile(ms, 1.0);
    state.counters["host_wait_p99_ms"] = measready_bench::Percentile(ms, 0.99);
    state.counters["updates"] = communication->updates.load();
    state.counters["update_s"] = communication->updateSeconds.load();
    state.counters["library_list_s"] = communication->readSeconds.load();
    state.counters["under_mutex_s"] =
        communication->updateSeconds.load() - communication->readSeconds.load();
    communication.reset();
    list.reset();
    devices.clear();
    prismol::SharedMemory::Unlink(suffix);
  }
}

BENCHMARK(TwentyArrivalsAtOnce)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
