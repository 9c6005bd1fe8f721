// A storm of device changes for the bridge's end, shared by the storm road
// test and the storm benchmark (it needs nothing of the test framework):
// three simulated HX2040 are unplugged and plugged again in random order,
// 50 cycles within 30 s, one change at a time at even spacing; and the
// newer library's communication telling when its window thread compares
// the lists.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "prismol/devices/usb2_communication.hpp"
#include "prismol/list/spectrometer_list.hpp"
#include "simulators/hx2040/hx2040_model.hpp"

namespace prismol::testing {

using StormClock = std::chrono::steady_clock;
using StormDevices = std::vector<std::unique_ptr<simulators::hx2040::Hx2040Model>>;

inline constexpr int kStormDevices = 3;
inline constexpr const char* kStormSerials[kStormDevices] = {"STRM00001", "STRM00002", "STRM00003"};
// Each cycle unplugs every storm device and then plugs each again.
inline constexpr int kStormCycles = 50;
inline constexpr int kStormChanges = kStormCycles * 2 * kStormDevices;
inline constexpr auto kStormChangeSpacing = std::chrono::milliseconds(30000) / kStormChanges;
inline constexpr std::uint32_t kStormSeed = 20261216;

// Where the storm devices are plugged: device i at port `first` + i of `bus`.
struct StormPorts {
  std::uint8_t bus;
  std::uint8_t first;
  std::uint8_t Of(int device) const { return static_cast<std::uint8_t>(first + device); }
};

// One change of the storm: the device's index, and whether it is plugged
// (else unplugged).
struct StormChange {
  int device;
  bool plug;
};

// The storm's changes in order: each cycle unplugs every device and then
// plugs each again, each half in a random order.
inline std::vector<StormChange> StormSchedule() {
  std::mt19937 random(kStormSeed);
  std::vector<StormChange> changes;
  std::vector<int> order(kStormDevices);
  std::iota(order.begin(), order.end(), 0);
  for (int half = 0; half < 2 * kStormCycles; ++half) {
    std::shuffle(order.begin(), order.end(), random);
    const bool plug = half % 2 == 1;
    for (int device : order) changes.push_back({device, plug});
  }
  return changes;
}

// The storm devices with their serial numbers, plugged at their ports;
// empty when one cannot be plugged.
inline StormDevices PluggedStormDevices(const StormPorts& ports) {
  StormDevices devices;
  for (int i = 0; i < kStormDevices; ++i) {
    simulators::hx2040::DeviceDescription description;
    description.serial = kStormSerials[i];
    devices.push_back(std::make_unique<simulators::hx2040::Hx2040Model>(description));
    if (!devices.back()->PlugUsb(ports.bus, {ports.Of(i)})) return {};
  }
  return devices;
}

// The storm's changes at even spacing on a thread of their own, until the
// storm is over or stopped.
class Storm {
 public:
  Storm(StormDevices& devices, const StormPorts& ports)
      : devices_(devices), ports_(ports), thread_([this] { Run(); }) {}
  ~Storm() { Stop(); }
  Storm(const Storm&) = delete;
  Storm& operator=(const Storm&) = delete;

  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  // How many changes were made so far.
  int Changes() const { return changes_.load(); }

 private:
  void Run() {
    StormClock::time_point next = StormClock::now();
    for (const StormChange& change : StormSchedule()) {
      std::this_thread::sleep_until(next);
      if (stop_.load()) return;
      next += kStormChangeSpacing;
      simulators::hx2040::Hx2040Model& device = *devices_[static_cast<std::size_t>(change.device)];
      if (change.plug) {
        device.PlugUsb(ports_.bus, {ports_.Of(change.device)});
      } else {
        device.UnplugUsb();
      }
      ++changes_;
    }
  }

  StormDevices& devices_;
  const StormPorts ports_;
  std::atomic<bool> stop_{false};
  std::atomic<int> changes_{0};
  std::thread thread_;
};

// The newer library's communication, telling how its window thread
// compares the lists (the start's own list update is not a comparison):
// the comparisons of each kind begun, whether one runs, how many began once
// the end was marked, and when the arrival comparison the end fell into
// began and ended.
class WatchedCommunication : public Usb2Communication {
 public:
  explicit WatchedCommunication(const std::string& path) : Usb2Communication(path) {}
  void UpdateDevices(SpectrometerList& list, bool duringInit) override {
    if (duringInit) return Usb2Communication::UpdateDevices(list, duringInit);
    const StormClock::rep began = Now();
    const bool beforeTheEnd = !ending_.load();
    ++arriving;
    Compare(arrivals, [&] { Usb2Communication::UpdateDevices(list, duringInit); });
    --arriving;
    if (beforeTheEnd && ending_.load()) {
      endedInBegan_.store(began);
      endedInEnded_.store(Now());
    }
  }
  void RemoveDevices(SpectrometerList& list) override {
    Compare(removals, [&] { Usb2Communication::RemoveDevices(list); });
  }
  // The end begins: every comparison begun from now on is counted in
  // begunDuringEnd.
  void MarkEnd() { ending_.store(true); }
  int Comparisons() const { return arrivals.load() + removals.load(); }
  // Seconds the arrival comparison running when the end began at `ending`
  // had run by then, and ran on after it (0 without one).
  double ArrivalRanBefore(StormClock::time_point ending) const {
    const StormClock::rep began = endedInBegan_.load();
    return began == 0 ? 0 : std::chrono::duration<double>(ending - At(began)).count();
  }
  double ArrivalRanAfter(StormClock::time_point ending) const {
    const StormClock::rep ended = endedInEnded_.load();
    return ended == 0 ? 0 : std::chrono::duration<double>(At(ended) - ending).count();
  }

  std::atomic<int> arrivals{0};
  std::atomic<int> removals{0};
  std::atomic<int> comparing{0};
  std::atomic<int> arriving{0};  // of them arrival comparisons
  std::atomic<int> begunDuringEnd{0};

 private:
  static StormClock::rep Now() { return StormClock::now().time_since_epoch().count(); }
  static StormClock::time_point At(StormClock::rep ticks) {
    return StormClock::time_point(StormClock::duration(ticks));
  }
  template <class F>
  void Compare(std::atomic<int>& kind, F&& compare) {
    ++kind;
    if (ending_.load()) ++begunDuringEnd;
    ++comparing;
    compare();
    --comparing;
  }

  std::atomic<bool> ending_{false};
  // The arrival comparison that began before the end and ended after it
  // (steady clock ticks).
  std::atomic<StormClock::rep> endedInBegan_{0};
  std::atomic<StormClock::rep> endedInEnded_{0};
};

// Waits at most `bound` until `done`.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds bound) {
  const StormClock::time_point end = StormClock::now() + bound;
  while (!done() && StormClock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

// Waits at most `bound` (each) until the storm is halfway through and the
// window thread is inside an arrival comparison, the one whose list read
// tries the devices that came: the middle of the storm where an end falls.
inline bool WaitForMidStormArrival(const Storm& storm, const WatchedCommunication& watched,
                                   std::chrono::seconds bound) {
  return WaitUntil([&] { return storm.Changes() >= kStormChanges / 2; }, bound) &&
         WaitUntil([&] { return watched.arriving.load() > 0; }, bound);
}

}  // namespace prismol::testing
