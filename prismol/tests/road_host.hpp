// A measurement road over a real interface library: the host side (the
// device events the bridge sends and the interrupts of the waiting thread,
// with bounded waits for them) and the bridge's objects around one
// communication, wired as the bridge wires them at load.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usb/backend.hpp"
#include "prismol/devices/usb_communication.hpp"
#include "prismol/list/callbacks.hpp"
#include "prismol/list/spectrometer.hpp"
#include "prismol/list/spectrometer_list.hpp"
#include "prismol/measure/measurement.hpp"
#include "prismol/tests/interrupt_counting_host.hpp"
#include "prismol/tests/test_support.hpp"

namespace prismol::testing {

// The simulated USB bus for the process and a registry of its own, in a new
// folder /tmp/prismol-<name>-registry-XXXXXX; set up once, before the first
// library is loaded.
inline void UseTestEnvironment(const std::string& name) {
  static const bool done = [&] {
    setenv("SYSTEM_USB_BACKEND", "sim", 1);
    platform::usb::SelectBackend(platform::usb::BackendKind::kSim);
    std::string pattern = "/tmp/prismol-" + name + "-registry-XXXXXX";
    if (const char* root = mkdtemp(pattern.data())) setenv("SYSTEM_REGISTRY_ROOT", root, 1);
    return true;
  }();
  (void)done;
}

// The device events recorded too.
class RoadHost : public InterruptCountingHost {
 public:
  void SendEvent(int kind, const std::string& serialNumber) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::to_string(kind) + " " + serialNumber);
    changed_.notify_all();
  }
  // "<kind> <serial number>", kind 1 added, 2 removed.
  bool WaitEvent(const std::string& event) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kSafety, [&] {
      for (const std::string& e : events_)
        if (e == event) return true;
      return false;
    });
  }
  // How often `event` came.
  int Count(const std::string& event) {
    std::lock_guard lock(mutex_);
    return CountLocked(event);
  }
  // Waits until `event` came `count` times.
  bool WaitCount(const std::string& event, int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kSafety, [&] { return CountLocked(event) >= count; });
  }

 private:
  int CountLocked(const std::string& event) const {
    int count = 0;
    for (const std::string& e : events_) count += e == event ? 1 : 0;
    return count;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// The list (of its own shared objects), the measurement road and the host
// around one communication.  A test makes its device and communication,
// then calls Wire; it ends the communication before the fixture goes.
class RoadFixture : public ::testing::Test {
 protected:
  // Connects `communication` (held by the test, in its slot of `table`) to
  // the list and the host, starts it, lists its devices and hands out this
  // process's number.
  void Wire(UsbCommunication& communication, const CommunicationTable& table) {
    list = std::make_unique<SpectrometerList>(objects.Suffix(), table);
    road = std::make_unique<MeasurementRoad>(*list);
    list->SetMeasurementOperations(road.get());
    list->SetCallbacks(&host);
    CommunicationHost bridge;
    bridge.list = list.get();
    bridge.callbacks = &host;
    bridge.measurementReady = [this](int slot, std::int32_t code) {
      list->Record(slot).NewData(code);
    };
    communication.SetHost(bridge);
    EXPECT_TRUE(communication.Init(nullptr));
    communication.UpdateDevices(*list, true);
    instance = list->HandOutInstance();
  }

  int SlotOf(const char* serial) {
    for (int slot = 0; slot < kSlotCount; ++slot) {
      const SpectrometerBlock& r = list->Block().records[slot];
      if (r.valid != 0 && SerialOf(r) == serial) return slot;
    }
    return kNoSlot;
  }
  // The listed device of `serial`, reserved and activated by this process.
  Spectrometer ActivatedRecord(const char* serial) {
    const int slot = SlotOf(serial);
    EXPECT_NE(slot, kNoSlot);
    Spectrometer record = list->Record(slot == kNoSlot ? 0 : slot);
    EXPECT_TRUE(record.Reserve(instance));
    EXPECT_TRUE(record.Activate(instance, true));
    return record;
  }

  // A reserved, activated device unplugged and plugged again.  `arrivalFirst`:
  // it is back (and announced) before its owner releases it, else the
  // owner releases it first.  `activateAgain`: the owner then activates it
  // again (reserving it again when it had released it) and `measured`
  // must succeed; else the owner leaves it released and another instance
  // can reserve it.
  void ReplugRoad(const char* serial, bool arrivalFirst, bool activateAgain,
                  const std::function<void()>& unplug, const std::function<void()>& replug,
                  const std::function<void(Spectrometer&)>& measured) {
    const std::string added = std::string("1 ") + serial;
    const std::string removed = std::string("2 ") + serial;
    Spectrometer record = ActivatedRecord(serial);
    const int slot = SlotOf(serial);
    const int arrivals = host.Count(added);
    const int removals = host.Count(removed);
    unplug();
    ASSERT_TRUE(host.WaitCount(removed, removals + 1));
    SpectrometerBlock& r = record.Block();
    EXPECT_EQ(r.activated, 0);
    EXPECT_EQ(r.valid, 1);
    EXPECT_EQ(r.removedWhileReserved, 1);
    if (!arrivalFirst) {
      EXPECT_TRUE(record.UnReserve(instance));
      EXPECT_EQ(r.valid, 0);
    }
    replug();
    ASSERT_TRUE(host.WaitCount(added, arrivals + 1));
    EXPECT_EQ(SlotOf(serial), slot);  // the device's old slot
    EXPECT_EQ(r.valid, 1);
    EXPECT_EQ(r.removedWhileReserved, 0);
    EXPECT_EQ(r.activated, 0);
    EXPECT_EQ(r.ownerHandle, arrivalFirst ? instance : 0);
    if (activateAgain) {
      if (!arrivalFirst) {
        EXPECT_TRUE(record.Reserve(instance));
      }
      ASSERT_TRUE(record.Activate(instance, true));
      measured(record);
    } else {
      if (arrivalFirst) {
        EXPECT_TRUE(record.UnReserve(instance));
      }
      EXPECT_EQ(r.valid, 1);  // released, the device stays listed
      EXPECT_EQ(r.ownerHandle, 0);
      const std::int32_t other = list->HandOutInstance();
      EXPECT_TRUE(list->Reserve(other, serial));
      EXPECT_TRUE(list->Activate(other, serial));
      EXPECT_TRUE(list->Deactivate(other, serial));
      EXPECT_TRUE(list->UnReserve(other, serial));
    }
    EXPECT_EQ(host.Count(removed), removals + 1);
    EXPECT_EQ(host.Count(added), arrivals + 1);
  }

  // ReplugRoad in each order, the owner releasing or activating again.
  void ReplugRoads(const char* serial, const std::function<void()>& unplug,
                   const std::function<void()>& replug,
                   const std::function<void(Spectrometer&)>& measured) {
    const struct {
      bool arrivalFirst, activateAgain;
    } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.arrivalFirst ? "arrival first" : "release first") +
                   (c.activateAgain ? ", activated again" : ", released"));
      ReplugRoad(serial, c.arrivalFirst, c.activateAgain, unplug, replug, measured);
    }
  }

  PrivateObjects objects;
  std::shared_ptr<CaptureAppender> logs;
  std::unique_ptr<SpectrometerList> list;
  std::unique_ptr<MeasurementRoad> road;
  RoadHost host;
  std::int32_t instance = 0;
};

}  // namespace prismol::testing
