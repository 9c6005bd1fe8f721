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

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "platform/timing.hpp"
#include "prismol/devices/usb1_communication.hpp"
#include "prismol/lifecycle.hpp"
#include "prismol/list/spectrometer.hpp"
#include "prismol/list/spectrometer_list.hpp"
#include "prismol/measure/measurement.hpp"
#include "prismol/tests/road_host.hpp"
#include "prismol/tests/storm.hpp"
#include "prismol/tests/test_support.hpp"
#include "simulators/hx2040/hx2040_model.hpp"

namespace prismol::testing {
namespace {

namespace model = simulators::hx2040;
using Clock = StormClock;

constexpr std::uint8_t kBus = 7;
constexpr const char* kAnchor = "ANCH00001";
// The anchor's port; the storm devices' follow it.
constexpr std::uint8_t kAnchorPort = 1;
constexpr StormPorts kStormPorts{kBus, kAnchorPort + 1};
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

model::DeviceDescription Described(const char* serial) {
  model::DeviceDescription description;
  description.serial = serial;
  return description;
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
  StormDevices devices = PluggedStormDevices(kStormPorts);
  ASSERT_EQ(devices.size(), static_cast<std::size_t>(kStormDevices));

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

  Storm storm(devices, kStormPorts);
  if (falls == EndFalls::kDuringComparison) {
    ASSERT_TRUE(WaitForMidStormArrival(storm, *usb2, kSafety));
  } else {
    // A third of the way, then the storm pauses until its changes are
    // compared.
    ASSERT_TRUE(WaitUntil([&] { return storm.Changes() >= kStormChanges / 3; }, kSafety));
    storm.Stop();
    // Quiet: no comparison running, and none begun for a while.
    int seen = -1;
    const Clock::time_point bound = Clock::now() + kSafety;
    while (usb2->comparing.load() != 0 || usb2->Comparisons() != seen) {
      ASSERT_LT(Clock::now(), bound);
      seen = usb2->Comparisons();
      std::this_thread::sleep_for(kQuiet);
    }
  }
  usb2->MarkEnd();
  const Clock::time_point ending = Clock::now();
  EXPECT_TRUE(lifecycle.Exit(nullptr, instance));
  const double exitSeconds = std::chrono::duration<double>(Clock::now() - ending).count();
  std::this_thread::sleep_for(kAfterEnd);
  storm.Stop();
  ::testing::Test::RecordProperty("exit_ms", static_cast<int>(exitSeconds * 1000));
  std::printf("the end took %.2f s\n", exitSeconds);
  if (falls == EndFalls::kDuringComparison) {
    // The figures of the comparison the end fell into.
    std::printf("its comparison had run %.2f s and ended %.2f s after the end began\n",
                usb2->ArrivalRanBefore(ending), usb2->ArrivalRanAfter(ending));
  }

  EXPECT_EQ(usb2->begunDuringEnd.load(), 0);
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
