// The bridge ended in the middle of a storm of device changes, over both
// real interface libraries and simulated HX2040 devices on the simulated
// USB bus, at the libraries' default timing (every list read of the newer
// library tries each device it sees, seconds for a few devices): three
// devices are unplugged and plugged again in random order beside an
// activated device outside the storm, and the process's only instance
// ends.  The end gives up the list; nothing that a comparison of the
// window threads found refills it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/timing.hpp"
#include "prismol/devices/usb1_communication.hpp"
#include "prismol/devices/usb2_communication.hpp"
#include "prismol/lifecycle.hpp"
#include "prismol/list/spectrometer.hpp"
#include "prismol/list/spectrometer_list.hpp"
#include "prismol/measure/measurement.hpp"
#include "prismol/tests/road_host.hpp"
#include "prismol/tests/test_support.hpp"
#include "simulators/hx2040/hx2040_model.hpp"

namespace prismol::testing {
namespace {

namespace model = simulators::hx2040;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kBus = 7;
constexpr const char* kAnchor = "ANCH00001";
constexpr const char* kStormSerials[] = {"STRM00001", "STRM00002", "STRM00003"};
constexpr int kStormDevices = 3;
// 50 cycles of unplugging and plugging every storm device within 30 s, one
// change at a time.
constexpr int kCycles = 50;
constexpr auto kChangeSpacing = std::chrono::milliseconds(30000) / (kCycles * 2 * kStormDevices);
constexpr std::uint32_t kSeed = 20261216;
// The anchor's port; the storm devices' follow it.
constexpr std::uint8_t kAnchorPort = 1;
std::uint8_t PortOf(int stormDevice) {
  return static_cast<std::uint8_t>(kAnchorPort + 1 + stormDevice);
}
// The storm goes on this long after the end returned (its changes reach
// no window any more).
constexpr auto kAfterEnd = std::chrono::seconds(2);
// The window thread counts as quiet when it began no comparison for this
// long.
constexpr auto kQuiet = std::chrono::milliseconds(500);
// Guards against a hang only.
constexpr auto kSafety = std::chrono::seconds(300);

std::string LibraryDirectory() {
  const char* dir = std::getenv("SYSTEM_LIB_DIR");
  return dir == nullptr ? "" : dir;
}

// The newer library's communication, telling whether its window thread is
// comparing the lists (the start's own list update is not a comparison).
class WatchedCommunication : public Usb2Communication {
 public:
  explicit WatchedCommunication(const std::string& path) : Usb2Communication(path) {}
  void UpdateDevices(SpectrometerList& list, bool duringInit) override {
    if (duringInit) return Usb2Communication::UpdateDevices(list, duringInit);
    arrivalBegan.store(Clock::now().time_since_epoch().count());
    ++arriving;
    Compare([&] { Usb2Communication::UpdateDevices(list, duringInit); });
    --arriving;
    arrivalEnded.store(Clock::now().time_since_epoch().count());
  }
  void RemoveDevices(SpectrometerList& list) override {
    Compare([&] { Usb2Communication::RemoveDevices(list); });
  }

  std::atomic<int> comparing{0};
  std::atomic<int> arriving{0};  // of them arrival comparisons
  // When the last arrival comparison began and ended (steady clock ticks).
  std::atomic<Clock::rep> arrivalBegan{0};
  std::atomic<Clock::rep> arrivalEnded{0};
  std::atomic<int> comparisons{0};

 private:
  template <class F>
  void Compare(F&& compare) {
    ++comparisons;
    ++comparing;
    compare();
    --comparing;
  }
};

// One change of the storm: the device's index, and whether it is plugged
// (else unplugged).
struct Change {
  int device;
  bool plug;
};

// The storm's changes in order: each cycle unplugs every device and then
// plugs each again, each half in a random order.
std::vector<Change> Schedule() {
  std::mt19937 random(kSeed);
  std::vector<Change> changes;
  std::vector<int> order(kStormDevices);
  std::iota(order.begin(), order.end(), 0);
  for (int half = 0; half < 2 * kCycles; ++half) {
    std::shuffle(order.begin(), order.end(), random);
    const bool plug = half % 2 == 1;
    for (int device : order) changes.push_back({device, plug});
  }
  return changes;
}

// The storm's changes at even spacing on a thread of their own, until the
// storm is over or stopped.
class Storm {
 public:
  explicit Storm(std::vector<std::unique_ptr<model::Hx2040Model>>& devices)
      : devices_(devices), thread_([this] { Run(); }) {}
  ~Storm() { Stop(); }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  int Changes() const { return changes_.load(); }

 private:
  void Run() {
    Clock::time_point next = Clock::now();
    for (const Change& change : Schedule()) {
      std::this_thread::sleep_until(next);
      if (stop_.load()) return;
      next += kChangeSpacing;
      model::Hx2040Model& device = *devices_[static_cast<std::size_t>(change.device)];
      if (change.plug) {
        device.PlugUsb(kBus, {PortOf(change.device)});
      } else {
        device.UnplugUsb();
      }
      ++changes_;
    }
  }

  std::vector<std::unique_ptr<model::Hx2040Model>>& devices_;
  std::atomic<bool> stop_{false};
  std::atomic<int> changes_{0};
  std::thread thread_;
};

model::DeviceDescription Described(const char* serial) {
  model::DeviceDescription description;
  description.serial = serial;
  return description;
}

bool WaitUntil(const std::function<bool()>& done) {
  const Clock::time_point end = Clock::now() + kSafety;
  while (!done() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

// Where the end falls: while the newer library's window thread compares
// the lists after arrivals, with more changes coming, or once the storm's
// changes so far have all been compared.
enum class EndFalls { kDuringComparison, kBetweenComparisons };

void EndInTheStorm(EndFalls falls) {
  UseTestEnvironment("storm");
  unsetenv("SYSTEM_TIMING");
  ASSERT_TRUE(platform::SetTimingOverrides(""));
  PrivateObjects objects;
  auto logs = CaptureLogs();
  model::Hx2040Model anchor(Described(kAnchor));
  ASSERT_TRUE(anchor.PlugUsb(kBus, {kAnchorPort}));
  std::vector<std::unique_ptr<model::Hx2040Model>> devices;
  for (int i = 0; i < kStormDevices; ++i) {
    devices.push_back(std::make_unique<model::Hx2040Model>(Described(kStormSerials[i])));
    ASSERT_TRUE(devices.back()->PlugUsb(kBus, {PortOf(i)}));
  }

  // The bridge's objects as its load assembles them, over both libraries.
  auto usb1 = std::make_unique<Usb1Communication>(PRISMOL_HX110_LIBRARY);
  auto usb2 = std::make_unique<WatchedCommunication>(PRISMOL_HX2040_LIBRARY);
  SpectrometerList list(objects.Suffix(), CommunicationTable(usb1.get(), usb2.get()));
  MeasurementRoad road(list);
  RoadHost host;
  list.SetMeasurementOperations(&road);
  list.SetCallbacks(&host);
  CommunicationHost bridge;
  bridge.list = &list;
  bridge.callbacks = &host;
  bridge.measurementReady = [&list](int slot, std::int32_t code) {
    list.Record(slot).NewData(code);
  };
  usb1->SetHost(bridge);
  usb2->SetHost(bridge);
  // Whatever fails, the window threads end before the list goes.
  struct Ended {
    UsbCommunication& usb1;
    UsbCommunication& usb2;
    ~Ended() {
      usb1.Exit(nullptr);
      usb2.Exit(nullptr);
    }
  } ended{*usb1, *usb2};
  Lifecycle lifecycle(list, host, LibraryDirectory());
  const std::int32_t instance = lifecycle.Init(nullptr);
  ASSERT_NE(instance, 0);
  ASSERT_TRUE(list.Reserve(instance, kAnchor));
  ASSERT_TRUE(list.Activate(instance, kAnchor));

  Storm storm(devices);
  if (falls == EndFalls::kDuringComparison) {
    // Halfway through the storm, inside an arrival comparison (the one
    // whose list read tries the devices that came).
    ASSERT_TRUE(WaitUntil([&] { return storm.Changes() >= kCycles * kStormDevices; }));
    ASSERT_TRUE(WaitUntil([&] { return usb2->arriving.load() > 0; }));
  } else {
    // A third of the way, then the storm pauses until its changes are
    // compared.
    ASSERT_TRUE(WaitUntil([&] { return storm.Changes() >= kCycles * 2 * kStormDevices / 3; }));
    storm.Stop();
    // Quiet: no comparison running, and none begun for a while.
    int seen = -1;
    const Clock::time_point bound = Clock::now() + kSafety;
    while (usb2->comparing.load() != 0 || usb2->comparisons.load() != seen) {
      ASSERT_LT(Clock::now(), bound);
      seen = usb2->comparisons.load();
      std::this_thread::sleep_for(kQuiet);
    }
  }
  const Clock::time_point ending = Clock::now();
  EXPECT_TRUE(lifecycle.Exit(nullptr, instance));
  const double exitSeconds = std::chrono::duration<double>(Clock::now() - ending).count();
  std::this_thread::sleep_for(kAfterEnd);
  storm.Stop();
  ::testing::Test::RecordProperty("exit_ms", static_cast<int>(exitSeconds * 1000));
  std::printf("the end took %.2f s\n", exitSeconds);
  if (falls == EndFalls::kDuringComparison) {
    // The figures of the comparison the end fell into.
    const auto at = [](Clock::rep ticks) { return Clock::time_point(Clock::duration(ticks)); };
    const double ranBefore =
        std::chrono::duration<double>(ending - at(usb2->arrivalBegan.load())).count();
    const double ranAfter =
        std::chrono::duration<double>(at(usb2->arrivalEnded.load()) - ending).count();
    std::printf("its comparison had run %.2f s and ended %.2f s after the end began\n", ranBefore,
                ranAfter);
  }

  EXPECT_FALSE(usb1->Started());
  EXPECT_FALSE(usb2->Started());
  for (int slot = 0; slot < kSlotCount; ++slot) {
    const SpectrometerBlock& record = list.Block().records[slot];
    EXPECT_EQ(record.valid, 0) << "slot " << slot << ": " << SerialOf(record);
    EXPECT_EQ(record.ownerHandle, 0) << "slot " << slot;
  }
  // The ended instance reserves nothing.
  EXPECT_FALSE(list.Reserve(instance, kAnchor));
  for (const char* serial : kStormSerials) EXPECT_FALSE(list.Reserve(instance, serial));
}

TEST(StormRoad, AnEndDuringAComparisonLeavesTheListEmpty) {
  EndInTheStorm(EndFalls::kDuringComparison);
}

TEST(StormRoad, AnEndBetweenComparisonsLeavesTheListEmpty) {
  EndInTheStorm(EndFalls::kBetweenComparisons);
}

}  // namespace
}  // namespace prismol::testing
