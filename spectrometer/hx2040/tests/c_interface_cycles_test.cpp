// libhx2040 through its C interface with several devices at once:
// synchronised cycles, hot plug on the simulated USB bus, a device held by
// a second process, calls racing rebuilds, activations, hot plug and
// HMQ_Done, and prepares racing streamed scans on one handle.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <future>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/timing.hpp"
#include "spectrometer/hx2040/engine/protocol.hpp"
#include "spectrometer/hx2040/tests/c_interface_rig.hpp"

namespace {

using namespace hx2040_c_test;
// --- Synchronised cycles ----------------------------------------------------

constexpr unsigned short kEndless = 65535;
// Quiet period after the last expected scan: a further cycle would have
// brought a scan by then.  A fault shows as an extra scan, never as a hang.
constexpr std::uint32_t kQuietMs = 300;
// Scans read beyond those expected before ReadScans gives up: cycles that
// never end must not keep a test reading for ever.
constexpr int kExtraScans = 20;

// The arrival stamps of a model's measurement starts.
std::vector<std::uint64_t> Starts(const model::Hx2040Model& device) {
  std::vector<std::uint64_t> starts;
  for (const auto& c : device.Log()) {
    if (c.code == spectrometer::hx2040::REC_START_MEAS) starts.push_back(c.arrival);
  }
  return starts;
}

enum class Link { kPty, kUsb };

const char* LinkName(Link link) { return link == Link::kPty ? "ptys" : "simulated bus"; }

// Devices on ptys COM5, COM6, ... (or on the simulated bus, places 1, 2,
// ...): the first `count` in list order activated, each prepared for
// whole-sensor scans of 1 ms, and `idle` more only listed; `handles` and
// `models` of the activated ones in list order.
struct SyncDevices {
  std::vector<int> handles;
  std::vector<model::Hx2040Model*> models;
  std::vector<model::Hx2040Model*> idle;
};

SyncDevices ActivateOn(Link link, Rig& rig, int count, int idle = 0) {
  std::vector<model::Hx2040Model*> bySerial;
  for (int i = 0; i < count + idle; ++i) {
    const std::string serial = "SYN00000" + std::to_string(i);
    bySerial.push_back(link == Link::kPty ? &rig.AddPty(5 + i, serial)
                                          : &rig.AddUsb(static_cast<std::uint8_t>(1 + i), serial));
  }
  SyncDevices out;
  constexpr short kEverySerialPort = -2;
  constexpr short kUsbOnly = 0;
  EXPECT_EQ(HMQ_Init(link == Link::kPty ? kEverySerialPort : kUsbOnly), count + idle);
  const MeasConfig config = WholeSensor(1.0f);
  for (const DeviceIdentity& d : List()) {
    model::Hx2040Model* device = bySerial.at(static_cast<std::size_t>(d.SerialNumber[8] - '0'));
    if (out.handles.size() == static_cast<std::size_t>(count)) {
      out.idle.push_back(device);
      continue;
    }
    const int handle = HMQ_Activate(&d);
    EXPECT_NE(handle, kNoDevice) << d.SerialNumber;
    EXPECT_EQ(HMQ_PrepareMeasure(handle, &config), 0) << d.SerialNumber;
    out.handles.push_back(handle);
    out.models.push_back(device);
  }
  return out;
}

SyncDevices ActivateOnPtys(Rig& rig, int count, int idle = 0) {
  return ActivateOn(Link::kPty, rig, count, idle);
}

// Takes the messages of the calling thread's windows until `reads` scans
// have been read (a scan is read only when `readable` says so for its
// handle) and then for the quiet period; the number of scans read per handle.
std::map<int, int> ReadScans(int reads, const std::function<bool(int)>& readable) {
  std::map<int, int> read;
  int total = 0;
  std::vector<double> values(256);
  unsigned timeLabel = 0;
  platform::WindowMessage m;
  for (;;) {
    const std::uint32_t bound = total < reads ? 5000 : kQuietMs;
    if (platform::NextMessage(m, bound) != platform::NextMessageResult::kMessage) break;
    if (m.message != platform::WM_MEASREADY || platform::CodeFromWParam(m.wParam) != 0) continue;
    const int handle = static_cast<int>(m.lParam);
    if (!readable(handle)) continue;
    EXPECT_EQ(HMQ_GetScopeData(handle, &timeLabel, values.data()), 0);
    ++read[handle];
    if (++total > reads + kExtraScans) break;
  }
  EXPECT_GE(total, reads);
  return read;
}

TEST(Sync, CountedCyclesStartTheOthersInListOrderAndTheMasterLast) {
  struct Case {
    const char* name;
    int devices;
    std::size_t master;  // index in list order
    unsigned short count;
    int idle;  // listed, not activated: never started
  };
  const Case cases[] = {
      {"two devices, the first master, two cycles", 2, 0, 2, 0},
      {"three devices, the middle one master, three cycles", 3, 1, 3, 0},
      {"two devices, the last master, one cycle", 2, 1, 1, 0},
      {"two devices and one only listed, two cycles", 2, 1, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const SyncDevices d = ActivateOnPtys(rig, c.devices, c.idle);
    ASSERT_EQ(d.handles.size(), static_cast<std::size_t>(c.devices));
    const int master = d.handles[c.master];
    ASSERT_EQ(HMQ_SetSyncMode(master, 1), 0);
    EXPECT_EQ(d.models[c.master]->SyncMaster(), 1);
    TestWindow window;
    for (const int h : d.handles) ASSERT_EQ(HMQ_Measure(h, window.id, c.count), 0);
    const auto read = ReadScans(c.devices * c.count, [](int) { return true; });
    for (std::size_t i = 0; i < d.handles.size(); ++i) {
      EXPECT_EQ(read.count(d.handles[i]) ? read.at(d.handles[i]) : 0, c.count) << "device " << i;
      EXPECT_EQ(Starts(*d.models[i]).size(), c.count) << "device " << i;
    }
    for (const model::Hx2040Model* idle : d.idle) EXPECT_TRUE(Starts(*idle).empty());
    // Every cycle after the first (started by the callers) starts the
    // others in list order, then the master.
    for (std::size_t cycle = 1; cycle < c.count; ++cycle) {
      std::vector<std::uint64_t> order;
      for (std::size_t i = 0; i < d.handles.size(); ++i) {
        if (i != c.master) order.push_back(Starts(*d.models[i]).at(cycle));
      }
      order.push_back(Starts(*d.models[c.master]).at(cycle));
      EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << "cycle " << cycle;
    }
  }
}

TEST(Sync, EndlessCyclesRunUntilAStopAndHalfReadCyclesStartNothing) {
  Rig rig;
  const SyncDevices d = ActivateOnPtys(rig, 2);
  ASSERT_EQ(d.handles.size(), 2u);
  ASSERT_EQ(HMQ_SetSyncMode(d.handles[0], 1), 0);
  TestWindow window;
  for (const int h : d.handles) ASSERT_EQ(HMQ_Measure(h, window.id, kEndless), 0);

  // Only the first device's scans are read: its cycle never ends.
  auto read = ReadScans(1, [&](int h) { return h == d.handles[0]; });
  EXPECT_EQ(read[d.handles[0]], 1);
  EXPECT_EQ(Starts(*d.models[0]).size(), 1u);
  EXPECT_EQ(Starts(*d.models[1]).size(), 1u);

  // Reading the second's scan ends the cycle; then four more cycles run.
  std::vector<double> values(256);
  unsigned timeLabel = 0;
  ASSERT_EQ(HMQ_GetScopeData(d.handles[1], &timeLabel, values.data()), 0);
  int total = 0;
  platform::WindowMessage m;
  while (total < 8 && platform::NextMessage(m, 5000) == platform::NextMessageResult::kMessage) {
    if (m.message != platform::WM_MEASREADY || platform::CodeFromWParam(m.wParam) != 0) continue;
    EXPECT_EQ(HMQ_GetScopeData(static_cast<int>(m.lParam), &timeLabel, values.data()), 0);
    ++total;
  }
  ASSERT_EQ(total, 8);

  // The next cycle's scans arrive; both devices are stopped before they are
  // read.  Reading them then starts no further cycle.
  for (int scans = 0; scans < 2;) {
    const auto scan = window.Wait(platform::WM_MEASREADY);
    ASSERT_TRUE(scan.has_value());
    if (platform::CodeFromWParam(scan->wParam) == 0) ++scans;
  }
  for (const int h : d.handles) EXPECT_EQ(HMQ_StopMeasure(h), 0);
  const std::size_t starts0 = Starts(*d.models[0]).size();
  const std::size_t starts1 = Starts(*d.models[1]).size();
  EXPECT_EQ(starts0, 6u);
  EXPECT_EQ(starts1, 6u);
  for (const int h : d.handles) EXPECT_EQ(HMQ_GetScopeData(h, &timeLabel, values.data()), 0);
  ReadScans(0, [](int) { return true; });
  EXPECT_EQ(Starts(*d.models[0]).size(), starts0);
  EXPECT_EQ(Starts(*d.models[1]).size(), starts1);
}

// The second of two synchronised devices answers a cycle's start with an
// error code.  "Running" stalls the cycle, but the master is still started;
// "busy" (a command of the device still runs) has the device started again
// without waiting for the answer, so every cycle still runs on both.
struct RefusedStart {
  const char* name;
  int code;
  int reads;  // scans read before the quiet period
  int masterReads;
  int otherReads;
  std::size_t masterStarts;
  std::size_t otherStarts;  // the refused start is logged too
};

constexpr int kBusy = 5;  // the device's code: a command of it still runs

class SyncRefusedStart : public ::testing::TestWithParam<RefusedStart> {};

TEST_P(SyncRefusedStart, OfTheSecondDevice) {
  const RefusedStart& c = GetParam();
  Rig rig;
  const SyncDevices d = ActivateOnPtys(rig, 2);
  ASSERT_EQ(d.handles.size(), 2u);
  const int master = d.handles[0];
  ASSERT_EQ(HMQ_SetSyncMode(master, 1), 0);
  TestWindow window;
  for (const int h : d.handles) ASSERT_EQ(HMQ_Measure(h, window.id, 3), 0);
  // The error answer is taken at the end of the start's wait, shortened here.
  ASSERT_TRUE(platform::SetTimingOverrides(std::string(kTimings) + ";hx2040.REC_START_MEAS=200"));
  d.models[1]->Faults().Add({.kind = simulators::device_frame::FaultKind::kErrorCode,
                             .key = spectrometer::hx2040::REC_START_MEAS,
                             .value = c.code});
  const auto read = ReadScans(c.reads, [](int) { return true; });
  EXPECT_EQ(read.count(master) ? read.at(master) : 0, c.masterReads);
  EXPECT_EQ(read.count(d.handles[1]) ? read.at(d.handles[1]) : 0, c.otherReads);
  EXPECT_EQ(Starts(*d.models[0]).size(), c.masterStarts);
  EXPECT_EQ(Starts(*d.models[1]).size(), c.otherStarts);
  unsigned short pixels = 0;
  EXPECT_EQ(HMQ_GetNumPixels(d.handles[1], &pixels), 0);  // nothing hangs, no late answer confuses
}

INSTANTIATE_TEST_SUITE_P(
    Sync, SyncRefusedStart,
    ::testing::Values(RefusedStart{"Running", simulators::hx2040::wire::kRunning, 3, 2, 1, 2, 2},
                      // The one answered busy, then the one not waited for.
                      RefusedStart{"Busy", kBusy, 6, 3, 3, 3, 4}),
    [](const ::testing::TestParamInfo<RefusedStart>& info) {
      return std::string(info.param.name);
    });

// What a synchronised run's window heard, read as a caller does: every
// scan announced with 0 is read at once.
struct Heard {
  std::map<int, int> read;                    // scans read per handle
  std::vector<std::pair<int, int>> failures;  // (handle, code) of every negative code
};

// Takes the messages of the calling thread's windows until `reads` scans
// have been read and `failures` failures heard, then for the quiet period;
// `onRead` runs before each read with the number read so far.
Heard Listen(int reads, std::size_t failures, const std::function<void(int)>& onRead = {}) {
  Heard heard;
  int total = 0;
  std::vector<double> values(256);
  unsigned timeLabel = 0;
  platform::WindowMessage m;
  for (;;) {
    const bool more = total < reads || heard.failures.size() < failures;
    if (platform::NextMessage(m, more ? 5000 : kQuietMs) != platform::NextMessageResult::kMessage)
      break;
    if (m.message != platform::WM_MEASREADY) continue;
    const int handle = static_cast<int>(m.lParam);
    const int code = platform::CodeFromWParam(m.wParam);
    if (code < 0) {
      heard.failures.emplace_back(handle, code);
      continue;
    }
    if (code != 0) continue;
    if (onRead) onRead(total);
    EXPECT_EQ(HMQ_GetScopeData(handle, &timeLabel, values.data()), 0);
    ++heard.read[handle];
    if (++total > reads + kExtraScans) break;
  }
  return heard;
}

int ReadOf(const Heard& heard, int handle) {
  return heard.read.count(handle) ? heard.read.at(handle) : 0;
}

std::size_t CountOf(const model::Hx2040Model& device, std::uint8_t code) {
  std::size_t n = 0;
  for (const auto& c : device.Log()) n += c.code == code ? 1 : 0;
  return n;
}

// Whether every cycle from `first` on started the others (in list order)
// before the master.
void ExpectMasterLast(const SyncDevices& d, std::size_t master, std::size_t first,
                      std::size_t cycles) {
  for (std::size_t cycle = first; cycle < cycles; ++cycle) {
    std::vector<std::uint64_t> order;
    for (std::size_t i = 0; i < d.handles.size(); ++i) {
      if (i != master && Starts(*d.models[i]).size() > cycle)
        order.push_back(Starts(*d.models[i]).at(cycle));
    }
    if (Starts(*d.models[master]).size() > cycle)
      order.push_back(Starts(*d.models[master]).at(cycle));
    EXPECT_EQ(order.size(), d.handles.size()) << "cycle " << cycle;
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << "cycle " << cycle;
  }
}

// Two devices activated on `link`, synchronised with the first as master,
// both measuring `count` scans with messages to `window` (empty handles
// when a step failed).
SyncDevices StartTwoSynchronised(Link link, Rig& rig, TestWindow& window, unsigned short count) {
  SyncDevices d = ActivateOn(link, rig, 2);
  bool started = d.handles.size() == 2 && HMQ_SetSyncMode(d.handles[0], 1) == 0;
  for (const int h : d.handles) started = started && HMQ_Measure(h, window.id, count) == 0;
  EXPECT_TRUE(started);
  if (!started) d.handles.clear();
  return d;
}

// Six cycles of two devices; in the fourth one device's scan fails.  Its
// window hears the failure, the device is stopped and its cycle ends once
// the other's scan is read; the remaining cycles run on both, master last.
TEST(Sync, AFailedScanInALaterCycleRestartsAndTheCyclesGoOn) {
  constexpr unsigned short kCycles = 6;
  constexpr int kFailingCycle = 4;  // 1-based
  constexpr int kScanBytes = 2 * (256 + 18) + 6;
  struct Case {
    Link link;
    const char* fault;
    simulators::device_frame::FaultKind kind;
    int value;
    int code;
    std::size_t failing;  // index in list order; the first device is the master
  };
  using simulators::device_frame::FaultKind;
  const Case cases[] = {
      {Link::kPty, "10 bytes short", FaultKind::kShort, kScanBytes - 10, -8, 1},
      {Link::kPty, "wrong id", FaultKind::kWrongId, 0xB3, -16, 0},
      {Link::kUsb, "10 bytes short", FaultKind::kShort, kScanBytes - 10, -8, 0},
      {Link::kUsb, "wrong id", FaultKind::kWrongId, 0xB3, -16, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(LinkName(c.link)) + ", " + c.fault + ", device " +
                 std::to_string(c.failing));
    Rig rig;
    // A short scan is refused once its further pieces have not come for
    // the bound, shortened here.
    ASSERT_TRUE(platform::SetTimingOverrides(std::string(kTimings) + ";hx2040.scanPieceWait=200"));
    TestWindow window;
    const SyncDevices d = StartTwoSynchronised(c.link, rig, window, kCycles);
    ASSERT_EQ(d.handles.size(), 2u);
    const std::size_t other = 1 - c.failing;
    // The fault is set before the read that ends the cycle before it (the
    // next cycle starts only after that read).
    const Heard heard = Listen(2 * kCycles - 1, 1, [&](int readSoFar) {
      if (readSoFar == 2 * (kFailingCycle - 1) - 1) {
        d.models[c.failing]->Faults().Add(
            {.kind = c.kind, .key = model::kScanKey, .value = c.value});
      }
    });
    EXPECT_EQ(heard.failures, (std::vector<std::pair<int, int>>{{d.handles[c.failing], c.code}}));
    EXPECT_EQ(ReadOf(heard, d.handles[c.failing]), kCycles - 1);
    EXPECT_EQ(ReadOf(heard, d.handles[other]), kCycles);
    for (std::size_t i = 0; i < 2; ++i)
      EXPECT_EQ(Starts(*d.models[i]).size(), kCycles) << "device " << i;
    EXPECT_EQ(CountOf(*d.models[c.failing], spectrometer::hx2040::REC_STOP_MEAS), 1u);
    EXPECT_EQ(CountOf(*d.models[other], spectrometer::hx2040::REC_STOP_MEAS), 0u);
    ExpectMasterLast(d, 0, 1, kCycles);
  }
}

// Reads the scans of two synchronised devices (started with
// StartTwoSynchronised) while the second one's link is lost (its pty
// closed, or unplugged) on its scan of cycle `lostCycle` (1-based, from 2):
// the fault is set before the read that ends the cycle before it, since
// the next cycle starts only after that read.  Its window hears -8 with its
// handle, and no other failure.
Heard LoseTheSecond(Link link, const SyncDevices& d, int lostCycle) {
  using simulators::device_frame::FaultKind;
  const Heard heard = Listen(2 * lostCycle - 1, 1, [&](int readSoFar) {
    if (readSoFar == 2 * (lostCycle - 1) - 1) {
      d.models[1]->Faults().Add(
          {.kind = link == Link::kPty ? FaultKind::kPtyClose : FaultKind::kUnplug,
           .key = model::kScanKey});
    }
  });
  EXPECT_EQ(heard.failures, (std::vector<std::pair<int, int>>{{d.handles[1], -8}}));
  return heard;
}

// A device lost in the fourth cycle of an endless run: its window hears -8
// with its handle; the other's scan of that cycle is read and the other
// stays stopped (the cycle never ends), until the caller acts.
TEST(Sync, ADeviceLostDuringTheCyclesIsReportedAndTheOtherStaysStopped) {
  constexpr int kLostCycle = 4;
  for (const Link link : {Link::kPty, Link::kUsb}) {
    SCOPED_TRACE(LinkName(link));
    Rig rig;
    TestWindow window;
    const SyncDevices d = StartTwoSynchronised(link, rig, window, kEndless);
    ASSERT_EQ(d.handles.size(), 2u);
    const Heard heard = LoseTheSecond(link, d, kLostCycle);
    EXPECT_EQ(ReadOf(heard, d.handles[0]), kLostCycle);
    EXPECT_EQ(ReadOf(heard, d.handles[1]), kLostCycle - 1);
    EXPECT_EQ(Starts(*d.models[0]).size(), static_cast<std::size_t>(kLostCycle));
    EXPECT_EQ(HMQ_StopMeasure(d.handles[0]), 0);  // the other still answers
  }
}

// A partner lost on its second scan of a counted run, then dropped by the
// list: the survivor, measured again in sync mode, runs all its cycles
// alone, and so it does with a new partner activated after the loss.
TEST(Sync, ASurvivorOfALostPartnerRunsAllItsLaterCycles) {
  constexpr unsigned short kFirstRun = 10;
  constexpr unsigned short kAlone = 5;
  constexpr unsigned short kWithNewPartner = 3;
  for (const Link link : {Link::kPty, Link::kUsb}) {
    SCOPED_TRACE(LinkName(link));
    Rig rig;
    TestWindow window;
    const SyncDevices d = StartTwoSynchronised(link, rig, window, kFirstRun);
    ASSERT_EQ(d.handles.size(), 2u);
    const int survivor = d.handles[0];
    const Heard lost = LoseTheSecond(link, d, 2);
    EXPECT_EQ(ReadOf(lost, survivor), 2);
    ASSERT_EQ(HMQ_GetNrOfDevices(), 1);  // the partner's entry is gone

    ASSERT_EQ(HMQ_Measure(survivor, window.id, kAlone), 0);
    const Heard alone = Listen(kAlone, 0);
    EXPECT_TRUE(alone.failures.empty());
    EXPECT_EQ(ReadOf(alone, survivor), kAlone);
    EXPECT_EQ(Starts(*d.models[0]).size(), 2u + kAlone);

    // A new partner: listed, activated and measuring with the survivor.
    const char* serial = "SYN000002";
    model::Hx2040Model& partner =
        link == Link::kPty ? rig.AddPty(7, serial) : rig.AddUsb(3, serial);
    ASSERT_EQ(HMQ_GetNrOfDevices(), 2);
    const DeviceIdentity identity = Identity(serial);
    const int added = HMQ_Activate(&identity);
    ASSERT_NE(added, kNoDevice);
    const MeasConfig config = WholeSensor(1.0f);
    ASSERT_EQ(HMQ_PrepareMeasure(added, &config), 0);
    for (const int h : {survivor, added}) ASSERT_EQ(HMQ_Measure(h, window.id, kWithNewPartner), 0);
    const Heard both = Listen(2 * kWithNewPartner, 0);
    EXPECT_TRUE(both.failures.empty());
    EXPECT_EQ(ReadOf(both, survivor), kWithNewPartner);
    EXPECT_EQ(ReadOf(both, added), kWithNewPartner);
    EXPECT_EQ(Starts(*d.models[0]).size(), 2u + kAlone + kWithNewPartner);
    EXPECT_EQ(Starts(partner).size(), kWithNewPartner);
  }
}

// A count of 0 with synchronisation: each device takes its one scan, and
// reading both starts no cycle.
TEST(Sync, ACountOfZeroTakesOneScanPerDeviceAndNoCycle) {
  for (const Link link : {Link::kPty, Link::kUsb}) {
    SCOPED_TRACE(LinkName(link));
    Rig rig;
    TestWindow window;
    const SyncDevices d = StartTwoSynchronised(link, rig, window, 0);
    ASSERT_EQ(d.handles.size(), 2u);
    const Heard heard = Listen(2, 0);
    EXPECT_TRUE(heard.failures.empty());
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(ReadOf(heard, d.handles[i]), 1) << "device " << i;
      EXPECT_EQ(Starts(*d.models[i]).size(), 1u) << "device " << i;
      EXPECT_EQ(d.models[i]->ScansSent(), 1u) << "device " << i;
    }
  }
}

TEST(Sync, ModeOnListedDevicesOnly) {
  Rig rig;
  rig.AddPty(5, "SYN000000");
  rig.AddPty(6, "SYN000001");
  ASSERT_EQ(HMQ_Init(-2), 2);
  const int listed = HMQ_GetHandleFromSerial("SYN000001");
  EXPECT_EQ(HMQ_SetSyncMode(listed, 1), kUnknownHandle);  // listed, not activated
  EXPECT_EQ(HMQ_SetSyncMode(999, 1), kNoneListed);
  EXPECT_EQ(HMQ_SetSyncMode(999, 0), kNoneListed);
}

// Both scans of a cycle read at the same moment on two threads, cycle after
// cycle: the end of each cycle is decided once, so every device gets exactly
// one start per cycle, and nothing deadlocks (a watchdog fails the test
// instead of hanging it).
TEST(Sync, SimultaneousReadsOfBothScansStartEachCycleOnce) {
  constexpr int kCycles = 6;
  Rig rig;
  const SyncDevices d = ActivateOnPtys(rig, 2);
  ASSERT_EQ(d.handles.size(), 2u);
  ASSERT_EQ(HMQ_SetSyncMode(d.handles[0], 1), 0);
  std::barrier meet(2);
  std::atomic<int> failures{0};
  std::array<std::atomic<platform::WindowId>, 2> windows{};
  std::atomic<int> ready{0};
  std::atomic<bool> measuring{false};
  auto reader = [&](std::size_t i) {
    TestWindow window;
    windows[i].store(window.id);
    ++ready;
    while (!measuring.load()) std::this_thread::yield();
    std::vector<double> values(256);
    unsigned timeLabel = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      const auto scan = window.Wait(platform::WM_MEASREADY);
      if (!scan) ++failures;
      meet.arrive_and_wait();
      if (scan && HMQ_GetScopeData(d.handles[i], &timeLabel, values.data()) != 0) ++failures;
    }
    meet.arrive_and_wait();
  };
  std::thread a(reader, 0), b(reader, 1);
  while (ready.load() < 2) std::this_thread::yield();
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(HMQ_Measure(d.handles[i], windows[i].load(), kEndless), 0);
  measuring.store(true);
  auto joined = std::async(std::launch::async, [&] {
    a.join();
    b.join();
  });
  if (joined.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "synchronised reads deadlocked\n");
    std::abort();
  }
  EXPECT_EQ(failures.load(), 0);
  // Six cycles read: the callers' start, then one manager start per cycle
  // (the last one after the sixth read, on the manager's thread).
  constexpr std::size_t kStarts = kCycles + 1;
  for (std::size_t i = 0; i < 2; ++i) {
    for (int wait = 0; wait < 5000 && Starts(*d.models[i]).size() < kStarts; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  for (const int h : d.handles) EXPECT_EQ(HMQ_StopMeasure(h), 0);
  ReadScans(0, [](int) { return false; });
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(Starts(*d.models[i]).size(), kStarts) << "device " << i;
}

// --- Hot plug ---------------------------------------------------------------

TEST(HotPlug, TheRegisteredWindowHearsArrivalAndRemovalAndRebuildsFollow) {
  Rig rig;
  model::Hx2040Model& measuring = rig.AddUsb(1, "USB000001");
  ASSERT_EQ(HMQ_Init(0), 1);
  TestWindow window;
  EXPECT_NE(HMQ_Register(window.id), 0);
  const DeviceIdentity id = Identity("USB000001");
  const int handle = HMQ_Activate(&id);
  ASSERT_NE(handle, kNoDevice);
  const MeasConfig config = WholeSensor(1.0f);
  ASSERT_EQ(HMQ_PrepareMeasure(handle, &config), 0);
  ASSERT_EQ(HMQ_Measure(handle, window.id, kEndless), 0);

  rig.AddUsb(2, "USB000002");
  auto change = window.Wait(platform::WM_DEVICECHANGE);
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->wParam, platform::DBT_DEVICEARRIVAL);
  EXPECT_EQ(HMQ_GetNrOfDevices(), 2);
  EXPECT_EQ(HMQ_GetHandleFromSerial("USB000001"), handle);

  // Unplugged while measuring: the window hears of it, calls answer at once
  // (whatever the lost link makes of them), the next rebuild drops it.
  measuring.UnplugUsb();
  change = window.Wait(platform::WM_DEVICECHANGE);
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->wParam, platform::DBT_DEVICEREMOVECOMPLETE);
  unsigned short pixels = 0;
  HMQ_GetNumPixels(handle, &pixels);
  HMQ_StopMeasure(handle);
  EXPECT_EQ(HMQ_GetNrOfDevices(), 1);
  EXPECT_EQ(Serials(), std::set<std::string>{"USB000002"});
  EXPECT_EQ(HMQ_GetNumPixels(handle, &pixels), kUnknownHandle);

  // Back again: a new entry, a new handle, available.
  ASSERT_TRUE(measuring.ReplugUsb());
  change = window.Wait(platform::WM_DEVICECHANGE);
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->wParam, platform::DBT_DEVICEARRIVAL);
  EXPECT_EQ(HMQ_GetNrOfDevices(), 2);
  const int again = HMQ_GetHandleFromSerial("USB000001");
  EXPECT_NE(again, kNoDevice);
  EXPECT_NE(again, handle);
  for (const DeviceIdentity& d : List()) EXPECT_EQ(d.Status, 1) << d.SerialNumber;
}

// --- Two processes ----------------------------------------------------------

// The test below starts this binary again with this variable set to a
// serial number: that process (the holder) activates the device on COM5
// before any test runs, says "held", waits for a line (or the end) on its
// standard input, ends the library, says "released" and exits.
constexpr char kHolderVariable[] = "HX2040_C_TEST_HOLDER";

[[noreturn]] void RunHolder(const char* serial) {
  UseTestEnvironment();
  platform::SetTimingOverrides(kTimings);
  const DeviceIdentity id = Identity(serial);
  const int listed = HMQ_Init(5);
  const int handle = listed == 1 ? HMQ_Activate(&id) : kNoDevice;
  std::printf("%s %d %d\n", handle != kNoDevice ? "held" : "failed", listed, handle);
  std::fflush(stdout);
  char line[16];
  (void)!std::fgets(line, sizeof line, stdin);
  HMQ_Done();
  std::printf("released\n");
  std::fflush(stdout);
  _exit(0);
}

const bool kHolderChecked = [] {
  if (const char* serial = getenv(kHolderVariable)) RunHolder(serial);
  return true;
}();

// A line from the holder, within a bound (empty when none came).
std::string HolderLine(int fd) {
  std::string line;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) return line;
    char c = 0;
    if (::read(fd, &c, 1) != 1 || c == '\n') return line;
    line += c;
  }
}

TEST(TwoProcesses, ADeviceHeldByAnotherProcessIsNotListedUntilItsDone) {
  ASSERT_TRUE(kHolderChecked);
  Rig rig;
  rig.AddPty(5, "SER000005");
  int toHolder[2], fromHolder[2];
  ASSERT_EQ(::pipe2(toHolder, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(fromHolder, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toHolder[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromHolder[1], STDOUT_FILENO);
  setenv(kHolderVariable, "SER000005", 1);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t holder = 0;
  const int spawned = posix_spawn(&holder, self, &actions, nullptr, argv, environ);
  unsetenv(kHolderVariable);
  posix_spawn_file_actions_destroy(&actions);
  ::close(toHolder[0]);
  ::close(fromHolder[1]);
  ASSERT_EQ(spawned, 0);

  const std::string held = HolderLine(fromHolder[0]);
  EXPECT_EQ(held.rfind("held", 0), 0u) << held;
  // Its port is open in the other process: not listed here (the probe sees
  // the port in use and the rebuild drops such entries).
  EXPECT_EQ(HMQ_Init(5), kNoneListed);
  EXPECT_EQ(HMQ_GetNrOfDevices(), 0);

  ASSERT_EQ(::write(toHolder[1], "go\n", 3), 3);
  EXPECT_EQ(HolderLine(fromHolder[0]), "released");
  ::close(toHolder[1]);
  ::close(fromHolder[0]);
  int status = -1;
  EXPECT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(HMQ_GetNrOfDevices(), 1);
  const auto list = List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_STREQ(list[0].SerialNumber, "SER000005");
  EXPECT_EQ(list[0].Status, 1);
}

// --- Stress -----------------------------------------------------------------

// Waits for the threads; a deadlock ends the process with a message instead
// of hanging the test run.
void JoinOrAbort(std::vector<std::thread>& threads, const char* what) {
  auto joined = std::async(std::launch::async, [&] {
    for (std::thread& t : threads) t.join();
  });
  if (joined.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    std::fprintf(stderr, "%s: deadlocked\n", what);
    std::abort();
  }
}

// Records answers that are not among the codes of an export.
class Answers {
 public:
  void Check(const char* call, int result, std::initializer_list<int> allowed) {
    if (std::find(allowed.begin(), allowed.end(), result) != allowed.end()) return;
    std::lock_guard guard(lock_);
    wrong_.push_back(std::string(call) + " " + std::to_string(result));
  }
  void CheckRange(const char* call, int result, int low, int high,
                  std::initializer_list<int> allowed) {
    if (result >= low && result <= high) return;
    Check(call, result, allowed);
  }
  std::vector<std::string> Wrong() {
    std::lock_guard guard(lock_);
    return wrong_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> wrong_;
};

// Codes a device export may answer while its device is rebuilt, unplugged,
// deactivated or the library is ended: done, not ready, unknown handle,
// pending, no data, link failures, no manager.
constexpr std::initializer_list<int> kDeviceCodes = {0, -3, -4, -5, -6, -8, -16, -20};

// Two devices measuring and read on their own threads, a thread rebuilding
// the list, one activating and deactivating a third device, a fourth
// plugged and unplugged on the simulated bus, and the manager's poll; then
// HMQ_Done races calls from other threads.  Bounded by rounds, not by time.
TEST(Stress, RebuildsActivationsHotPlugAndDoneRaceWithoutHarm) {
  constexpr int kRounds = 8;
  Rig rig;
  rig.AddPty(5, "STR000001");
  rig.AddPty(6, "STR000002");
  rig.AddPty(7, "STR000003");
  model::Hx2040Model& plugged = rig.AddUsb(3, "STR000004");
  ASSERT_EQ(HMQ_Init(-1), 4);
  const MeasConfig config = WholeSensor(1.0f);
  std::array<int, 2> measuring{};
  for (std::size_t i = 0; i < measuring.size(); ++i) {
    const DeviceIdentity id = Identity(i == 0 ? "STR000001" : "STR000002");
    measuring[i] = HMQ_Activate(&id);
    ASSERT_NE(measuring[i], kNoDevice);
    ASSERT_EQ(HMQ_PrepareMeasure(measuring[i], &config), 0);
  }

  Answers answers;
  std::atomic<bool> stop{false};
  std::atomic<int> windowsReady{0};
  std::array<std::atomic<platform::WindowId>, 2> windows{};
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < measuring.size(); ++i) {
    readers.emplace_back([&, i] {
      TestWindow window;
      windows[i].store(window.id);
      ++windowsReady;
      std::vector<double> values(256);
      unsigned timeLabel = 0;
      while (!stop.load()) {
        if (!window.Wait(platform::WM_MEASREADY, 100)) continue;
        answers.Check("HMQ_GetScopeData", HMQ_GetScopeData(measuring[i], &timeLabel, values.data()),
                      kDeviceCodes);
        answers.Check("HMQ_PollScan", HMQ_PollScan(measuring[i]), {0, 1, -4, -20});
      }
    });
  }
  while (windowsReady.load() < 2) std::this_thread::yield();
  for (std::size_t i = 0; i < measuring.size(); ++i) {
    ASSERT_EQ(HMQ_Measure(measuring[i], windows[i].load(), kEndless), 0);
  }

  std::vector<std::thread> churn;
  churn.emplace_back([&] {
    for (int round = 0; round < kRounds; ++round) {
      answers.CheckRange("HMQ_GetNrOfDevices", HMQ_GetNrOfDevices(), 2, 4, {});
      answers.CheckRange("HMQ_GetList", static_cast<int>(List().size()), 2, 4, {});
    }
  });
  churn.emplace_back([&] {
    const DeviceIdentity third = Identity("STR000003");
    for (int round = 0; round < kRounds; ++round) {
      const int handle = HMQ_Activate(&third);
      answers.CheckRange("HMQ_Activate", handle, 1, kNoDevice, {});
      unsigned short pixels = 0;
      answers.Check("HMQ_GetNumPixels", HMQ_GetNumPixels(handle, &pixels), kDeviceCodes);
      answers.Check("HMQ_Deactivate", HMQ_Deactivate(handle), {0, 1});
    }
  });
  churn.emplace_back([&] {
    for (int round = 0; round < kRounds; ++round) {
      plugged.UnplugUsb();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!plugged.ReplugUsb()) answers.Check("ReplugUsb", 0, {1});
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  JoinOrAbort(churn, "rebuild, activation and hot plug");

  // The measuring devices still answer: the churn harmed neither.
  for (const int h : measuring) {
    unsigned short pixels = 0;
    EXPECT_EQ(HMQ_GetNumPixels(h, &pixels), 0);
    EXPECT_EQ(pixels, 256);
  }

  // HMQ_Done while other threads keep calling: each call answers one of its
  // codes, and after Done every one answers -20.
  std::vector<std::thread> last;
  std::atomic<int> sawNoManager{0};
  for (const int h : measuring) {
    last.emplace_back([&, h] {
      for (int call = 0; call < 100000; ++call) {
        unsigned short pixels = 0;
        const int r = HMQ_GetNumPixels(h, &pixels);
        answers.Check("HMQ_GetNumPixels (last)", r, kDeviceCodes);
        answers.Check("HMQ_StopMeasure (last)", HMQ_StopMeasure(h), kDeviceCodes);
        if (r == kNoManager) {
          ++sawNoManager;
          return;
        }
      }
    });
  }
  last.emplace_back([&] {
    for (int call = 0; call < 100000; ++call) {
      const int r = HMQ_GetNrOfDevices();
      answers.CheckRange("HMQ_GetNrOfDevices (last)", r, 0, 4, {kNoManager});
      if (r == kNoManager) {
        ++sawNoManager;
        return;
      }
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(HMQ_Done(), 0);
  JoinOrAbort(last, "calls racing HMQ_Done");
  stop.store(true);
  JoinOrAbort(readers, "scan readers");
  EXPECT_EQ(sawNoManager.load(), 3);
  EXPECT_EQ(answers.Wrong(), std::vector<std::string>{});
  unsigned short pixels = 0;
  EXPECT_EQ(HMQ_GetNumPixels(measuring[0], &pixels), kNoManager);
}

// Two set-ups a scan cannot be processed with the other's buffer without
// showing it in its values, with flat scans (every sample of scan t reads
// FlatLevel(t)): the whole sensor in 16-bit samples without dark
// correction (values FlatLevel(t) / 4), and pixels 16 to 200 in 32-bit sums
// of two with dark correction (the dark pixels read the same level, so
// every value is 0).
constexpr std::size_t kWholeRange = 256;
constexpr std::uint16_t kPartStart = 16;
constexpr std::uint16_t kPartStop = 200;
constexpr std::size_t kPartRange = kPartStop - kPartStart + 1;
constexpr std::size_t kExtraPixels = 18;  // the models' sensor type 3

std::uint32_t FlatLevel(std::uint32_t timeLabel) { return 1000 + 4 * (timeLabel % 4096); }

MeasConfig PartWithSumsAndDarkCorrection() {
  MeasConfig c = WholeSensor(1.0f);
  c.StartPixel = kPartStart;
  c.StopPixel = kPartStop;
  c.NrAverages = 2;
  c.DarkCorrectionEnable = 1;
  return c;
}

// What a read of the scope data left in a buffer of kWholeRange values and
// a guard, filled with NaN before: empty when it fits one of the set-ups.
std::string ScopeReadFault(const std::vector<double>& values, unsigned timeLabel) {
  std::size_t written = 0;
  while (written < values.size() && !std::isnan(values[written])) ++written;
  for (std::size_t i = written; i < values.size(); ++i) {
    if (!std::isnan(values[i])) return "a value after the first gap at " + std::to_string(i);
  }
  double expected = 0;
  if (written == kWholeRange) {
    expected = FlatLevel(timeLabel) / 4.0;
  } else if (written != kPartRange) {
    return std::to_string(written) + " values";
  }
  for (std::size_t i = 0; i < written; ++i) {
    if (values[i] != expected) {
      return std::to_string(written) + " values, value " + std::to_string(i) + " is " +
             std::to_string(values[i]) + " for " + std::to_string(expected) + " (time label " +
             std::to_string(timeLabel) + ")";
    }
  }
  return "";
}

// Six threads on one handle while the device streams scans on the simulated
// bus without waiting for acknowledgements: two prepare the two set-ups
// above in turn, one starts and stops runs (and takes its window's
// messages), one polls, one reads the scope data, one the saturation flags
// and dark values.  A prepare replaces the set-up and the buffer while scans
// are processed: each scan is processed with the set-up of the buffer it
// fills, so every value read fits one set-up and nothing is written beyond
// a range.  Bounded by the prepares, not by time.
TEST(Stress, PreparesRacingStreamedScansProcessEachScanWithItsBuffersSetUp) {
  constexpr int kPrepares = 60;
  Rig rig;
  // A prepare or start while the device runs is refused by an error answer,
  // taken at the end of the command's wait, shortened here.
  ASSERT_TRUE(platform::SetTimingOverrides(
      std::string(kTimings) + ";hx2040.REC_PREPARE_MEAS=100;hx2040.REC_START_MEAS=100"));
  model::Hx2040Model& device = rig.AddUsb(5, "RACE00001");
  device.waitForAck.store(false);
  device.scanPeriodMs.store(1);
  device.SetFlatScans(FlatLevel);
  ASSERT_EQ(HMQ_Init(0), 1);
  const DeviceIdentity id = Identity("RACE00001");
  const int handle = HMQ_Activate(&id);
  ASSERT_NE(handle, kNoDevice);
  const MeasConfig whole = WholeSensor(1.0f);
  const MeasConfig part = PartWithSumsAndDarkCorrection();
  ASSERT_EQ(HMQ_PrepareMeasure(handle, &whole), 0);

  std::atomic<int> preparing{2};
  std::mutex faultsLock;
  std::vector<std::string> faults;
  auto fault = [&](std::string what) {
    std::lock_guard guard(faultsLock);
    faults.push_back(std::move(what));
  };
  std::vector<std::thread> threads;
  for (const MeasConfig* config : {&whole, &part}) {
    threads.emplace_back([&, config] {
      for (int i = 0; i < kPrepares; ++i) HMQ_PrepareMeasure(handle, config);
      --preparing;
    });
  }
  threads.emplace_back([&] {
    TestWindow window;
    platform::WindowMessage m;
    while (preparing.load() > 0) {
      HMQ_Measure(handle, window.id, kEndless);
      for (int i = 0;
           i < 20 && platform::NextMessage(m, 1) == platform::NextMessageResult::kMessage; ++i) {
      }
      HMQ_StopMeasure(handle);
    }
    while (platform::NextMessage(m, 0) == platform::NextMessageResult::kMessage) {
    }
  });
  threads.emplace_back([&] {
    while (preparing.load() > 0) {
      const int r = HMQ_PollScan(handle);
      if (r != 0 && r != 1) fault("HMQ_PollScan " + std::to_string(r));
    }
  });
  threads.emplace_back([&] {
    std::vector<double> values(kWholeRange + 8);
    while (preparing.load() > 0) {
      std::fill(values.begin(), values.end(), std::nan(""));
      unsigned timeLabel = 0;
      if (HMQ_GetScopeData(handle, &timeLabel, values.data()) != 0) continue;
      if (std::string what = ScopeReadFault(values, timeLabel); !what.empty())
        fault("HMQ_GetScopeData: " + what);
    }
  });
  threads.emplace_back([&] {
    constexpr unsigned char kUntouched = 0xAA;
    std::vector<unsigned char> flags(kWholeRange + 8);
    std::vector<double> dark(kExtraPixels + 8);
    while (preparing.load() > 0) {
      std::fill(flags.begin(), flags.end(), kUntouched);
      std::fill(dark.begin(), dark.end(), std::nan(""));
      if (HMQ_GetSaturatedPixels(handle, flags.data()) == 1) {
        for (std::size_t i = 0; i < flags.size(); ++i) {
          const bool inRange = i < kWholeRange;
          if (inRange ? (flags[i] != 0 && flags[i] != kUntouched) : flags[i] != kUntouched) {
            fault("HMQ_GetSaturatedPixels: byte " + std::to_string(i) + " is " +
                  std::to_string(flags[i]));
            break;
          }
        }
      }
      if (HMQ_GetDarkPixelData(handle, dark.data()) == 1) {
        for (std::size_t i = kExtraPixels; i < dark.size(); ++i) {
          if (!std::isnan(dark[i])) {
            fault("HMQ_GetDarkPixelData: value " + std::to_string(i) + " written");
            break;
          }
        }
      }
    }
  });
  JoinOrAbort(threads, "prepares racing scans");
  EXPECT_EQ(faults, std::vector<std::string>{});

  // The handle still measures with the last set-up it was given.
  ASSERT_EQ(HMQ_PrepareMeasure(handle, &whole), 0);
  TestWindow window;
  ASSERT_EQ(HMQ_Measure(handle, window.id, 1), 0);
  const auto ready = window.Wait(platform::WM_MEASREADY);
  ASSERT_TRUE(ready.has_value());
  EXPECT_EQ(platform::CodeFromWParam(ready->wParam), 0);
  std::vector<double> values(kWholeRange + 8, std::nan(""));
  unsigned timeLabel = 0;
  ASSERT_EQ(HMQ_GetScopeData(handle, &timeLabel, values.data()), 0);
  EXPECT_EQ(ScopeReadFault(values, timeLabel), "");
  EXPECT_EQ(std::count_if(values.begin(), values.end(), [](double v) { return !std::isnan(v); }),
            static_cast<std::ptrdiff_t>(kWholeRange));
}

}  // namespace
