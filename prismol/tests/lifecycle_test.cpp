// Instances of one process over communications that enter their devices
// into the list as the libraries' lists do.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "prismol/lifecycle.hpp"
#include "prismol/list/spectrometer.hpp"
#include "prismol/list/spectrometer_list.hpp"
#include "prismol/tests/test_support.hpp"

namespace prismol::testing {
namespace {

// Only usb2 enters these two serials; usb1 enters none.
constexpr const char* kFirst = "SN0001";
constexpr const char* kSecond = "SN0002";

// Enters its devices at every list update, like the library's device list.
class EnteringCommunication : public FakeCommunication {
 public:
  std::vector<std::string> devices;
  bool exitResult = true;

  // The base call records the update for Count. Then each serial gets a slot under the list lock.
  // A serial with no slot, or whose slot is already valid, is skipped, so later updates leave
  // entries in place. ResetEntry runs first, and valid is set only once the other fields are
  // filled.
  void UpdateDevices(SpectrometerList& list, bool duringInit) override {
    FakeCommunication::UpdateDevices(list, duringInit);
    ListLock lock(list.Mutex());
    for (const std::string& serial : devices) {
      const int slot = list.GetNextInvalidSpecNumber(serial);
      if (slot == kNoSlot || list.Block().records[slot].valid != 0) continue;
      Spectrometer record = list.Record(slot);
      record.ResetEntry();
      record.SetSerialNumber(serial.c_str());
      record.Block().communicationType = kUsb2Communication;
      record.Block().listCommunicationType = kUsb2Communication;
      record.Block().valid = 1;
    }
  }
  // Records "exit" through the base and answers with exitResult, so a test can make one
  // communication's end fail.
  bool Exit(JNIEnv_* env) override {
    FakeCommunication::Exit(env);
    return exitResult;
  }
};

// Keeps only the serials of kDeviceAdded events, in the order they were announced; removals and
// interrupts are ignored.
class RecordingCallbacks : public JavaCallbacks {
 public:
  std::vector<std::string> added;
  void SendEvent(int kind, const std::string& serialNumber) override {
    if (kind == kDeviceAdded) added.push_back(serialNumber);
  }
  void InterruptMeasurement(void*) override {}
};

// Empty when SYSTEM_LIB_DIR is unset. The test without calibration passes a folder that does not
// exist instead.
std::string LibraryDirectory() {
  const char* dir = std::getenv("SYSTEM_LIB_DIR");
  return dir == nullptr ? "" : dir;
}

class LifecycleTest : public ::testing::Test {
 protected:
  // Members are built in declaration order. usb1 and usb2 exist before list takes their addresses,
  // and list exists before lifecycle binds to it, so reordering the fields would hand out pointers
  // to unbuilt objects.
  LifecycleTest()
      : list(objects.Suffix(), CommunicationTable(&usb1, &usb2)),
        lifecycle(list, callbacks, LibraryDirectory()) {
    usb2.devices = {kFirst, kSecond};
  }

  // Counts exact matches in the fake's call log, so "exit" does not also count a longer entry.
  int Count(const FakeCommunication& fake, const std::string& call) const {
    int n = 0;
    for (const std::string& c : fake.calls) n += c == call ? 1 : 0;
    return n;
  }
  int SlotOf(const char* serial) { return list.FindBySerial(serial); }
  bool Owns(std::int32_t instance, const char* serial) {
    return list.Record(SlotOf(serial)).OwnedBy(instance);
  }

  PrivateObjects objects;
  EnteringCommunication usb1;
  EnteringCommunication usb2;
  RecordingCallbacks callbacks;
  SpectrometerList list;
  Lifecycle lifecycle;
};

// Instance numbers count up from 1, and every Init announces every valid device again. Exit
// releases only the ending instance's reservations. The ends of the communications and the reset
// of the list wait until UsageCount falls to 0.
TEST_F(LifecycleTest, InstancesOfOneProcessShareTheListUntilTheLastEnds) {
  const std::int32_t first = lifecycle.Init(nullptr);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(callbacks.added, (std::vector<std::string>{kFirst, kSecond}));
  ASSERT_TRUE(list.Reserve(first, kFirst));

  // A second instance resets nothing and is announced the same devices.
  callbacks.added.clear();
  const std::int32_t second = lifecycle.Init(nullptr);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(callbacks.added, (std::vector<std::string>{kFirst, kSecond}));
  EXPECT_TRUE(Owns(first, kFirst));
  ASSERT_TRUE(list.Reserve(second, kSecond));

  // The first's end gives up its own spectrometers only; the communications run on.
  EXPECT_TRUE(lifecycle.Exit(nullptr, first));
  EXPECT_FALSE(Owns(first, kFirst));
  EXPECT_TRUE(Owns(second, kSecond));
  EXPECT_EQ(Count(usb2, "exit"), 0);
  // The same number ending twice fails, because it is no longer running.
  EXPECT_FALSE(lifecycle.Exit(nullptr, first));

  // The last one ends both communications and, as the only user, resets the list.
  EXPECT_TRUE(lifecycle.Exit(nullptr, second));
  EXPECT_EQ(Count(usb1, "exit"), 1);
  EXPECT_EQ(Count(usb2, "exit"), 1);
  for (const SpectrometerBlock& record : list.Block().records) {
    EXPECT_EQ(record.valid, 0);
    EXPECT_EQ(record.ownerHandle, 0);
  }
  EXPECT_EQ(list.UsageCount(), 0);
}

TEST_F(LifecycleTest, NumbersThatAreNotRunningInstancesEndNothing) {
  const std::int32_t instance = lifecycle.Init(nullptr);
  ASSERT_TRUE(list.Reserve(instance, kFirst));
  // 0, the next number not yet handed out, and a negative number are all refused, leaving the
  // reservation, the communications and the usage count untouched.
  for (std::int32_t other : {0, instance + 1, -1})
    EXPECT_FALSE(lifecycle.Exit(nullptr, other)) << other;
  EXPECT_TRUE(Owns(instance, kFirst));
  EXPECT_EQ(Count(usb2, "exit"), 0);
  EXPECT_EQ(list.UsageCount(), 1);
}

TEST_F(LifecycleTest, EndResultCombinesBothCommunications) {
  usb1.exitResult = false;
  const std::int32_t instance = lifecycle.Init(nullptr);
  // One failed end makes the whole end fail, yet both communications are still ended.
  EXPECT_FALSE(lifecycle.Exit(nullptr, instance));
  EXPECT_EQ(Count(usb1, "exit"), 1);
  EXPECT_EQ(Count(usb2, "exit"), 1);
}

TEST_F(LifecycleTest, OneStartedCommunicationIsEnough) {
  usb1.initResult = false;
  // A failed communication gets no update during init, while the other one's devices still give
  // the instance a number.
  EXPECT_EQ(lifecycle.Init(nullptr), 1);
  EXPECT_EQ(Count(usb1, "updateDevices 1"), 0);
  EXPECT_EQ(Count(usb2, "updateDevices 1"), 1);
}

TEST_F(LifecycleTest, NeitherCommunicationStartedGivesNoNumber) {
  usb1.initResult = false;
  usb2.initResult = false;
  // 0 means no instance. Number 1 was not handed out, so it is not running.
  EXPECT_EQ(lifecycle.Init(nullptr), 0);
  EXPECT_FALSE(lifecycle.Running(1));
  // The list mutex was left free.
  ListLock lock(list.Mutex());
  EXPECT_TRUE(lock.Held());
}

TEST(LifecycleWithoutCalibration, GivesNoNumberAndLeavesTheListFree) {
  PrivateObjects objects;
  EnteringCommunication usb2;
  RecordingCallbacks callbacks;
  SpectrometerList list(objects.Suffix(), CommunicationTable(nullptr, &usb2));
  Lifecycle lifecycle(list, callbacks, "/nonexistent-folder");
  // Both attempts fail before any communication is started, so usb2 records no call at all.
  EXPECT_EQ(lifecycle.Init(nullptr), 0);
  EXPECT_EQ(lifecycle.Init(nullptr), 0);
  EXPECT_TRUE(usb2.calls.empty());
}

}  // namespace
}  // namespace prismol::testing
