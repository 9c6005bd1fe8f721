// The interface-library communications over scripted stub libraries: the
// binding, the window thread, start and end, and the list updates that the
// window's device notifications drive.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "platform/device_notification.hpp"
#include "platform/sync.hpp"
#include "platform/tests/child_role.hpp"
#include "platform/window.hpp"
#include "prismol/devices/usb1_communication.hpp"
#include "prismol/devices/usb2_communication.hpp"
#include "prismol/jni/entry_frame.hpp"
#include "prismol/list/spectrometer.hpp"
#include "prismol/list/spectrometer_list.hpp"
#include "prismol/tests/child_process.hpp"
#include "prismol/tests/stub_interface.hpp"
#include "prismol/tests/test_support.hpp"

namespace prismol::testing {
namespace {

// Callbacks that record what arrives and whether the list mutex was free
// at that moment (tried from another thread, as another process would).
class RecordingCallbacks : public JavaCallbacks {
 public:
  explicit RecordingCallbacks(pthread_mutex_t* listMutex) : listMutex_(listMutex) {}

  void SendEvent(int kind, const std::string& serialNumber) override {
    Record(std::to_string(kind) + " " + serialNumber);
  }
  void InterruptMeasurement(void* threadReference) override {
    Record("interrupt " + std::to_string(reinterpret_cast<std::uintptr_t>(threadReference)));
  }

  // Waits (bounded, for safety only) until `count` calls arrived.
  std::vector<std::string> WaitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return calls_.size() >= count; });
    return calls_;
  }
  bool LockWasFreeEachTime() {
    std::lock_guard lock(mutex_);
    return allFree_;
  }

 private:
  void Record(std::string call) {
    bool free = false;
    std::thread([&] {
      if (pthread_mutex_trylock(listMutex_) == 0) {
        free = true;
        pthread_mutex_unlock(listMutex_);
      }
    }).join();
    std::lock_guard lock(mutex_);
    allFree_ = allFree_ && free;
    calls_.push_back(std::move(call));
    arrived_.notify_all();
  }

  pthread_mutex_t* listMutex_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> calls_;
  bool allFree_ = true;
};

// One stub library opened by the test as well, so its control block stays
// while the communication unloads it.
StubControl* OpenStub(const char* path, void*& handle) {
  handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  auto control = reinterpret_cast<StubControlFunction>(dlsym(handle, "stub_control"));
  StubControl* block = control();
  *block = StubControl{};
  block->registerResult = 1;
  block->listCount = -1;
  return block;
}

void AddDevice(StubControl& stub, const char* serial, std::uint8_t status, std::int32_t handle,
               std::int32_t digIn) {
  StubDevice& device = stub.devices[stub.deviceCount++];
  device = StubDevice{};
  std::strncpy(device.serial, serial, sizeof device.serial - 1);
  device.status = status;
  device.handle = handle;
  device.digIn = digIn;
}

template <class C>
struct Bench {
  PrivateObjects objects;
  std::shared_ptr<CaptureAppender> logs = CaptureLogs();
  void* stubHandle = nullptr;
  StubControl* stub;
  std::unique_ptr<C> communication;
  std::unique_ptr<SpectrometerList> list;
  std::unique_ptr<RecordingCallbacks> callbacks;
  int callbackStarts = 0;

  explicit Bench(const char* path) : stub(OpenStub(path, stubHandle)) {
    communication = std::make_unique<C>(path);
    Communication* self = communication.get();
    list = std::make_unique<SpectrometerList>(objects.Suffix(),
                                              communication->Type() == kUsb1Communication
                                                  ? CommunicationTable(self, nullptr)
                                                  : CommunicationTable(nullptr, self));
    callbacks = std::make_unique<RecordingCallbacks>(&list->Companion().listMutex);
    CommunicationHost host;
    host.list = list.get();
    host.callbacks = callbacks.get();
    host.startCallbacks = [this](JNIEnv_*) {
      ++callbackStarts;
      return true;
    };
    communication->SetHost(host);
  }
  ~Bench() {
    communication.reset();
    list.reset();
    if (stubHandle != nullptr) dlclose(stubHandle);
  }
  int SlotOf(const char* serial) {
    for (int slot = 0; slot < kSlotCount; ++slot) {
      const SpectrometerBlock& record = list->Block().records[slot];
      if (record.valid != 0 && SerialOf(record) == serial) return slot;
    }
    return kNoSlot;
  }
};

TEST(InterfaceStart, RetriesTheStartWaitsForTheRegisteredWindowAndEndsInOrder) {
  Bench<Usb2Communication> bench(PRISMOL_STUB_HX2040);
  ASSERT_NE(bench.stub, nullptr);
  bench.stub->initResults[0] = -5;
  bench.stub->initResults[1] = 0;
  ASSERT_TRUE(bench.communication->Loaded());
  ASSERT_TRUE(bench.communication->Init(nullptr));
  EXPECT_EQ(bench.stub->initCalls, 2);
  EXPECT_EQ(bench.stub->initPorts[0], kUsbOnly);  // USB only, never a serial port
  EXPECT_EQ(bench.stub->initPorts[1], kUsbOnly);
  // The window exists and is registered when init returns.
  const platform::WindowId window = bench.communication->MessageWindow();
  EXPECT_TRUE(platform::IsWindow(window));
  EXPECT_EQ(bench.stub->registeredWindow, window);
  EXPECT_EQ(bench.communication->ConfigHandle(), kNoHandle);

  // A second start keeps library and thread and re-binds the callbacks.
  EXPECT_TRUE(bench.communication->Init(nullptr));
  EXPECT_EQ(bench.stub->initCalls, 2);
  EXPECT_EQ(bench.communication->MessageWindow(), window);
  EXPECT_EQ(bench.callbackStarts, 2);

  EXPECT_TRUE(bench.communication->Exit(nullptr));
  EXPECT_FALSE(platform::IsWindow(window));
  EXPECT_EQ(bench.stub->doneCalls, 1);
  EXPECT_TRUE(bench.logs->Has("DEBUG", "MessageProcedureUSB2 -- WM_DESTROY"));
  EXPECT_TRUE(bench.logs->Has("DEBUG", "ThreadProcUSB2 -- MessageLoop beendet"));
  // Ended: a second exit and a new start fail.
  EXPECT_FALSE(bench.communication->Exit(nullptr));
  EXPECT_TRUE(bench.logs->Has("WARN", "exit -- Laden der hx2040.dll nicht erfolgreich"));
  EXPECT_FALSE(bench.communication->Init(nullptr));
}

// A stand-in native method: what runs inside the entry frame.
std::atomic<int> standInCalls{0};
jboolean StandInNative(JNIEnv*, jint) {
  ++standInCalls;
  return JNI_TRUE;
}

std::int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// A host whose device handler calls a native method on the window thread,
// `delayMs` into the handler, and records what that call got and when the
// handler returned.
class CallingBackHost : public JavaCallbacks {
 public:
  CallingBackHost(const StubControl& stub, std::uint32_t delayMs)
      : stub_(stub), delayMs_(delayMs) {}
  void SendEvent(int kind, const std::string&) override {
    if (entered.IsSet()) return;
    entered.Set();
    if (delayMs_ > 0) platform::SleepMs(delayMs_);
    const auto start = std::chrono::steady_clock::now();
    nativeResult = EntryFrame(kTeskPackagePath, &StandInNative, nullptr, static_cast<jint>(kind));
    nativeMs = MsSince(start);
    libraryEndedInHandler = stub_.doneCalls != 0;
    returned.Set();
  }
  void InterruptMeasurement(void*) override {}

  platform::Event entered{platform::EventReset::kManual};
  platform::Event returned{platform::EventReset::kManual};
  std::atomic<jboolean> nativeResult{JNI_TRUE};
  std::atomic<std::int64_t> nativeMs{-1};
  std::atomic<bool> libraryEndedInHandler{false};

 private:
  const StubControl& stub_;
  std::uint32_t delayMs_;
};

// The end of a communication holds the entry mutex (nExit's frame) and
// waits for the window thread, which may be inside a host handler whose
// native method waits for that mutex: the handler's call returns at once
// with the neutral result, whether it waited before the end began or came
// after, the end returns without waiting for the mutex's time-out, another
// host thread's call waits only for the end, and the library ends only
// after the handler returned.  Default timing.
TEST(InterfaceStart, AHandlerCallingANativeWhileTheEndWaitsForItsThreadReturnsAtOnce) {
  const struct {
    const char* name;
    bool arrival;
    std::uint32_t delayMs;
  } rows[] = {
      {"removal, the native waits when the end begins", false, 0},
      {"removal, the native called 300 ms in", false, 300},
      {"arrival, the native waits when the end begins", true, 0},
      {"arrival, the native called 300 ms in", true, 300},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Bench<Usb2Communication> bench(PRISMOL_STUB_HX2040);
    CallingBackHost host(*bench.stub, row.delayMs);
    CommunicationHost wiring;
    wiring.list = bench.list.get();
    wiring.callbacks = &host;
    bench.communication->SetHost(wiring);
    if (!row.arrival) AddDevice(*bench.stub, "S100", 1, 1, 0);
    ASSERT_TRUE(bench.communication->Init(nullptr));
    bench.communication->UpdateDevices(*bench.list, true);
    if (row.arrival) {
      AddDevice(*bench.stub, "S100", 1, 1, 0);
    } else {
      const int slot = bench.SlotOf("S100");
      ASSERT_NE(slot, kNoSlot);
      bench.list->Block().records[slot].ownerHandle = bench.list->HandOutInstance();
      bench.list->Companion().reserver[slot] = bench.list->Self();
      bench.stub->deviceCount = 0;
    }
    // The end's frame: the entry mutex is held from before the callback.
    ASSERT_TRUE(EnterNative());
    standInCalls = 0;
    platform::NotifyDeviceChange(kStubDeviceClass, row.arrival ? platform::DeviceChange::kArrival
                                                               : platform::DeviceChange::kRemoval);
    ASSERT_TRUE(host.entered.Wait(10000));
    if (row.delayMs == 0) platform::SleepMs(100);  // the handler's call waits for the mutex
    const auto endStart = std::chrono::steady_clock::now();
    std::atomic<std::int64_t> otherMs{-1};
    std::atomic<jboolean> otherResult{JNI_FALSE};
    std::thread other([&] {
      const auto start = std::chrono::steady_clock::now();
      otherResult = EntryFrame(kTeskPackagePath, &StandInNative, nullptr, 0);
      otherMs = MsSince(start);
    });
    EXPECT_TRUE(bench.communication->Exit(nullptr));
    const std::int64_t endMs = MsSince(endStart);
    const bool handlerReturned = host.returned.IsSet();
    JniMutex().unlock();
    other.join();
    EXPECT_TRUE(handlerReturned);
    EXPECT_FALSE(host.libraryEndedInHandler);
    EXPECT_EQ(bench.stub->doneCalls, 1);
    EXPECT_EQ(host.nativeResult, JNI_FALSE);
    EXPECT_LT(host.nativeMs, 1000);
    EXPECT_LT(endMs, static_cast<std::int64_t>(row.delayMs) + 2000);
    // The other host thread's call ran once the end had released the mutex.
    EXPECT_EQ(otherResult, JNI_TRUE);
    EXPECT_EQ(standInCalls, 1);
    EXPECT_LT(otherMs, static_cast<std::int64_t>(row.delayMs) + 3000);
  }
}

TEST(InterfaceStart, ALibraryWithoutRegisterIsUnusable) {
  ::testing::internal::CaptureStdout();
  Bench<Usb2Communication> bench(PRISMOL_STUB_HX2040_NO_REGISTER);
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(console, "Register not found\n");
  EXPECT_FALSE(bench.communication->Loaded());
  EXPECT_FALSE(bench.communication->Init(nullptr));
  EXPECT_TRUE(bench.logs->Has("WARN", "init -- Laden der hx2040.dll nicht erfolgreich"));
  EXPECT_EQ(bench.stub->initCalls, 0);
}

TEST(InterfaceStart, AFailedRegistrationMakesTheStartFail) {
  Bench<Usb2Communication> bench(PRISMOL_STUB_HX2040);
  bench.stub->registerResult = 0;
  EXPECT_FALSE(bench.communication->Init(nullptr));
  EXPECT_FALSE(bench.communication->Loaded());
  // The window thread still ends with the exit.
  EXPECT_FALSE(bench.communication->Exit(nullptr));
  EXPECT_FALSE(bench.communication->Started());
}

TEST(InterfaceStart, WithoutTheLibraryEveryOperationFails) {
  PrivateObjects objects;
  auto logs = CaptureLogs();
  ::testing::internal::CaptureStdout();
  Usb2Communication communication("/nonexistent/libhx2040.so");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(logs->Has("WARN", "USB2Communication -- Laden der hx2040.dll nicht erfolgreich"));
  char text[16] = {};
  std::uint8_t channels = 0;
  std::uint32_t pixels = 0;
  std::uint16_t first = 0, last = 0;
  float coefficients[5] = {};
  double counts[4] = {};
  std::int32_t flags[4] = {};
  const std::vector<std::pair<const char*, std::function<int()>>> numbers = {
      {"getFirmware", [&] { return communication.GetFirmware(1, text, sizeof text); }},
      {"getDetectorType", [&] { return communication.GetDetectorType(1, text, sizeof text); }},
      {"getNoPixel", [&] { return communication.GetNoPixel(1, &pixels); }},
      {"getStartStopPixel", [&] { return communication.GetStartStopPixel(1, 0, &first, &last); }},
      {"measure", [&] { return communication.Measure(1, 0, 0, 3, 10.0f, 1, 0, 0); }},
      {"stopMeasure", [&] { return communication.StopMeasure(1); }},
      {"useShutter", [&] { return communication.UseShutter(1, 1, 0); }},
      {"getRawData", [&] { return communication.GetRawData(1, 0, counts, flags, 4); }},
      {"setAnalogOut", [&] { return communication.SetAnalogOut(1, 0, 1.0f); }},
      {"setDigitalOut", [&] { return communication.SetDigitalOut(1, 3, 1); }},
  };
  for (const auto& [name, call] : numbers) {
    EXPECT_EQ(call(), kNeutralNumber) << name;
    EXPECT_TRUE(logs->Has("WARN", std::string(name) + " -- Laden der hx2040.dll nicht erfolgreich"))
        << name;
  }
  // Operations that need nothing of the library answer as they always do.
  const std::vector<std::pair<const char*, std::function<int()>>> unchecked = {
      {"getNoChannel", [&] { return communication.GetNoChannel(1, &channels); }},
      {"setPixelSelection", [&] { return communication.SetPixelSelection(1, 0, 0, 10); }},
      {"finishMeasurement", [&] { return communication.FinishMeasurement(1); }},
      {"setStrobe", [&] { return communication.SetStrobe(1, 1); }},
  };
  for (const auto& [name, call] : unchecked) {
    EXPECT_EQ(call(), 0) << name;
    EXPECT_FALSE(
        logs->Has("WARN", std::string(name) + " -- Laden der hx2040.dll nicht erfolgreich"))
        << name;
  }
  EXPECT_EQ(channels, 1);
  EXPECT_TRUE(communication.AverageIsValid(1));
  // The coefficients fail without a line of their own.
  EXPECT_EQ(communication.GetWLCoeff(1, 0, coefficients), kNeutralNumber);
  EXPECT_FALSE(logs->Has("WARN", "getWLCoeff -- Laden der hx2040.dll nicht erfolgreich"));
  EXPECT_EQ(communication.Activate("S1"), kNoDevice);
  EXPECT_FALSE(communication.Deactivate(1));
  EXPECT_FALSE(communication.IntTimeIsValid(1, 10.0f));
  float limits[2] = {};
  communication.GetValidIntegrationLimits(1, limits);
  EXPECT_EQ(limits[1], kUnknownMinimum);
  EXPECT_FALSE(communication.Init(nullptr));
  EXPECT_FALSE(communication.Exit(nullptr));
  SpectrometerList list(objects.Suffix(), CommunicationTable(nullptr, &communication));
  communication.UpdateDevices(list, false);
  EXPECT_TRUE(logs->Has("WARN", "updateDevices -- Laden der hx2040.dll nicht erfolgreich"));
}

TEST(InterfaceLists, OlderLibraryEntersDevicesAndFollowsArrivalAndRemoval) {
  Bench<Usb1Communication> bench(PRISMOL_STUB_HX110);
  AddDevice(*bench.stub, "A0001", 1, 0, 0);
  AddDevice(*bench.stub, "B0002", 1, 1, 0);
  ASSERT_TRUE(bench.communication->Init(nullptr));
  bench.communication->UpdateDevices(*bench.list, true);  // during the start: no callbacks
  const int first = bench.SlotOf("A0001");
  const int second = bench.SlotOf("B0002");
  ASSERT_NE(first, kNoSlot);
  ASSERT_NE(second, kNoSlot);
  EXPECT_EQ(bench.list->Block().records[first].listCommunicationType, kUsb1Communication);
  EXPECT_EQ(bench.list->Block().records[second].communicationType, kUsb1Communication);

  // A third device arrives: only it is announced, through the window.
  AddDevice(*bench.stub, "C0003", 1, 2, 0);
  platform::NotifyDeviceChange(kStubDeviceClass, platform::DeviceChange::kArrival);
  EXPECT_EQ(bench.callbacks->WaitFor(1), std::vector<std::string>{"1 C0003"});
  EXPECT_NE(bench.SlotOf("C0003"), kNoSlot);

  // B0002 leaves while reserved, A0001 while free; C0003 stays.
  bench.list->Block().records[second].ownerHandle = bench.list->HandOutInstance();
  bench.list->Companion().reserver[second] = bench.list->Self();
  bench.stub->devices[0] = bench.stub->devices[2];
  bench.stub->deviceCount = 1;
  platform::NotifyDeviceChange(kStubDeviceClass, platform::DeviceChange::kRemoval);
  const std::vector<std::string> calls = bench.callbacks->WaitFor(2);
  EXPECT_EQ(calls, (std::vector<std::string>{"1 C0003", "2 B0002"}));
  EXPECT_EQ(bench.list->Block().records[first].valid, 0);   // freed without a callback
  EXPECT_EQ(bench.list->Block().records[second].valid, 1);  // kept for its owner
  EXPECT_EQ(bench.list->Block().records[second].removedWhileReserved, 1);
  EXPECT_NE(bench.SlotOf("C0003"), kNoSlot);
  EXPECT_TRUE(bench.callbacks->LockWasFreeEachTime());
  EXPECT_TRUE(bench.communication->Exit(nullptr));
}

TEST(InterfaceLists, TwoArrivingDevicesAreAnnouncedWithTheListFree) {
  Bench<Usb2Communication> bench(PRISMOL_STUB_HX2040);
  ASSERT_TRUE(bench.communication->Init(nullptr));
  AddDevice(*bench.stub, "S100", 1, 1, 0);
  AddDevice(*bench.stub, "S200", 0, 2, 0);
  AddDevice(*bench.stub, "S300", 2, 3, 0);  // activated here already: never entered
  platform::NotifyDeviceChange(kStubDeviceClass, platform::DeviceChange::kArrival);
  EXPECT_EQ(bench.callbacks->WaitFor(2), (std::vector<std::string>{"1 S100", "1 S200"}));
  EXPECT_TRUE(bench.callbacks->LockWasFreeEachTime());
  EXPECT_EQ(bench.SlotOf("S300"), kNoSlot);
  EXPECT_TRUE(bench.communication->Exit(nullptr));
}

// The window thread held in the list read of its first comparison (an
// arrival), so that messages queue up behind it.
struct HeldWindow {
  Bench<Usb2Communication> bench{PRISMOL_STUB_HX2040};
  platform::WindowId window = platform::kNoWindow;

  // A completion for a handle nobody holds: only its look-up's warning.
  static constexpr std::intptr_t kUnheldHandle = 77;
  // The same for another handle, posted last to see that everything
  // before it was handled.
  static constexpr std::intptr_t kLastHandle = 78;

  void Start() {
    ASSERT_TRUE(bench.communication->Init(nullptr));
    window = bench.communication->MessageWindow();
    AddDevice(*bench.stub, "Q100", 1, 1, 0);
    __atomic_store_n(&bench.stub->holdList, 1, __ATOMIC_RELEASE);
    platform::NotifyDeviceChange(kStubDeviceClass, platform::DeviceChange::kArrival);
    ASSERT_TRUE(WaitUntil([&] { return Waiting() == 1; }));
  }
  std::int32_t Waiting() { return __atomic_load_n(&bench.stub->waitingRebuild, __ATOMIC_ACQUIRE); }
  static bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 20000 && !done(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  }
  void Post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    ASSERT_TRUE(platform::PostMessage(window, message, wParam, lParam));
  }
  // A arrival, R removal, M completion for kUnheldHandle, D the window's
  // end; E is no message: the bridge's end begins (as while the other
  // library's window thread is being ended, before this window's end is
  // posted).
  void PostAll(const std::string& messages) {
    for (char m : messages) {
      switch (m) {
        case 'E':
          bench.list->EndDeviceUpdates();
          break;
        case 'A':
          Post(platform::WM_DEVICECHANGE, platform::DBT_DEVICEARRIVAL, 0);
          break;
        case 'R':
          Post(platform::WM_DEVICECHANGE, platform::DBT_DEVICEREMOVECOMPLETE, 0);
          break;
        case 'M':
          Post(platform::WM_MEASREADY, 0, kUnheldHandle);
          break;
        case 'D':
          Post(platform::WM_DESTROY, 0, 0);
          break;
        default:
          FAIL() << m;
      }
    }
  }
  bool Logged(const std::string& text) {
    for (const LogLine& line : bench.logs->Lines())
      if (line.text == text) return true;
    return false;
  }
  // Lets every list read go on, waits until the window thread has handled
  // all that was posted (`ended`: the window's end was posted, so until its
  // loop has ended by itself) and ends the communication.
  void ReleaseAndExit(bool ended) {
    __atomic_store_n(&bench.stub->holdList, 0, __ATOMIC_RELEASE);
    if (ended) {
      EXPECT_TRUE(WaitUntil([&] { return Logged("ThreadProcUSB2 -- MessageLoop beendet"); }));
    } else {
      Post(platform::WM_MEASREADY, 0, kLastHandle);
      EXPECT_TRUE(WaitUntil([&] {
        return Logged("getSpectrometer(handle) -- Spektrometer mit hmq_handle " +
                      std::to_string(kLastHandle) + " nicht gefunden");
      }));
    }
    bench.communication->Exit(nullptr);
  }
  // What the window thread did, in order, in the letters of PostAll (A
  // and R: the comparisons), up to the first end of the window.
  std::string Handled() {
    const std::string unheld = "getSpectrometer(handle) -- Spektrometer mit hmq_handle " +
                               std::to_string(kUnheldHandle) + " nicht gefunden";
    std::string handled;
    for (const LogLine& line : bench.logs->Lines()) {
      if (line.text == "MessageProcedureUSB2 -- DBT_DEVICEARRIVAL: vor comm.updateDevices")
        handled += 'A';
      else if (line.text ==
               "MessageProcedureUSB2 -- DBT_DEVICEREMOVECOMPLETE: vor comm.removeDevices")
        handled += 'R';
      else if (line.text == unheld)
        handled += 'M';
      else if (line.text == "MessageProcedureUSB2 -- WM_DESTROY" &&
               handled.find('D') == std::string::npos)
        handled += 'D';
    }
    return handled;
  }
};

// Device changes that queue up while the window thread compares the lists:
// a run of them costs one removal comparison and then one arrival
// comparison, other messages keep their places between the runs, and the
// outcome is that of one comparison per change.
TEST(InterfaceLists, QueuedChangesOfOneKindShareOneComparison) {
  HeldWindow held;
  ASSERT_NO_FATAL_FAILURE(held.Start());
  // While the first comparison reads the list: three more arrivals, a
  // removal, a completion for a handle nobody holds, two arrivals; Q200
  // has come meanwhile.
  held.PostAll("AAARMAA");
  AddDevice(*held.bench.stub, "Q200", 1, 2, 0);
  held.ReleaseAndExit(false);

  // The first arrival's comparison; for the run before the completion a
  // removal and an arrival comparison; one for the two arrivals after it.
  EXPECT_EQ(held.bench.stub->listRebuilds, 4);
  EXPECT_EQ(held.bench.callbacks->WaitFor(2), (std::vector<std::string>{"1 Q100", "1 Q200"}));
  EXPECT_NE(held.bench.SlotOf("Q100"), kNoSlot);
  EXPECT_NE(held.bench.SlotOf("Q200"), kNoSlot);
  std::vector<std::string> order;
  for (const LogLine& line : held.bench.logs->Lines()) {
    for (const char* text : {"MessageProcedureUSB2 -- 3 weitere WM_DEVICECHANGE zusammengefasst",
                             "MessageProcedureUSB2 -- 1 weitere WM_DEVICECHANGE zusammengefasst",
                             "MessageProcedureUSB2 -- DBT_DEVICEARRIVAL: nach comm.updateDevices",
                             "removeDevices -- beendet",
                             "getSpectrometer(handle) -- Spektrometer mit hmq_handle 77 nicht "
                             "gefunden"}) {
      if (line.text == text) order.push_back(text);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{
                       "MessageProcedureUSB2 -- DBT_DEVICEARRIVAL: nach comm.updateDevices",
                       "MessageProcedureUSB2 -- 3 weitere WM_DEVICECHANGE zusammengefasst",
                       "removeDevices -- beendet",
                       "MessageProcedureUSB2 -- DBT_DEVICEARRIVAL: nach comm.updateDevices",
                       "getSpectrometer(handle) -- Spektrometer mit hmq_handle 77 nicht gefunden",
                       "MessageProcedureUSB2 -- 1 weitere WM_DEVICECHANGE zusammengefasst",
                       "MessageProcedureUSB2 -- DBT_DEVICEARRIVAL: nach comm.updateDevices"}));
}

// Queued messages and what the window thread does with them, in the
// letters of HeldWindow::PostAll: `queued` is posted while the first
// arrival's comparison reads the list, `meanwhile` (if any) while the
// second comparison does; `handled` starts with that first comparison and
// ends with the first end of the window (the communication's own end
// where none was posted).  Every comparison reads the library's list
// once, so the number of reads tells that nothing reached the library
// after the window's end.
TEST(InterfaceLists, QueuedRunsOfChangesCostOneRemovalThenOneArrivalComparison) {
  struct Case {
    const char* queued;
    const char* meanwhile;
    const char* handled;
    // Whether the first comparison's device is listed at the end.
    bool firstListed = true;
  };
  const Case cases[] = {
      {"ARARA", "", "ARAD"},  // alternating kinds: one comparison of each
      {"RA", "", "ARAD"},
      {"AAA", "", "AAD"},
      {"RRR", "", "ARD"},
      {"AMR", "", "AAMRD"},  // the completion keeps its place
      {"RMA", "", "ARMAD"},
      {"ADR", "", "AD"},       // the end queued: no comparison begins
      {"AR", "D", "ARD"},      // the end queued during the removal: no arrival comparison
      {"RA", "AR", "ARARAD"},  // changes queued during a run make the next run
      // The bridge's end begins while a run is queued: the comparison
      // reading its library enters nothing, and none begins after it.
      {"ARAME", "", "AMD", false},
      // ... or during the removal comparison of a run: the removal changes
      // nothing and the arrival comparison does not begin.
      {"RA", "E", "ARD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.queued) + " / " + c.meanwhile);
    HeldWindow held;
    ASSERT_NO_FATAL_FAILURE(held.Start());
    held.PostAll(c.queued);
    if (*c.meanwhile != '\0') {
      __atomic_store_n(&held.bench.stub->passedRebuilds, 1, __ATOMIC_RELEASE);
      ASSERT_TRUE(HeldWindow::WaitUntil([&] { return held.Waiting() == 2; }));
      held.PostAll(c.meanwhile);
    }
    held.ReleaseAndExit(std::string(c.queued).find('D') != std::string::npos ||
                        std::string(c.meanwhile).find('D') != std::string::npos);
    const std::string expected = c.handled;
    EXPECT_EQ(held.Handled(), expected);
    EXPECT_EQ(held.bench.stub->listRebuilds, std::count(expected.begin(), expected.end(), 'A') +
                                                 std::count(expected.begin(), expected.end(), 'R'));
    EXPECT_EQ(held.bench.SlotOf("Q100") != kNoSlot, c.firstListed);
  }
}

TEST(InterfaceLists, ListAnswersAreBounded) {
  Bench<Usb2Communication> bench(PRISMOL_STUB_HX2040);
  for (int i = 0; i < kSlotCount; ++i)
    AddDevice(*bench.stub, ("D" + std::to_string(i)).c_str(), 1, i + 1, 0);
  std::memset(bench.stub->devices[0].serial, 'X',
              sizeof bench.stub->devices[0].serial);  // no terminator
  bench.stub->listCount = 25;                         // more than the bridge's buffer holds
  bench.communication->UpdateDevices(*bench.list, true);
  EXPECT_NE(bench.SlotOf("XXXXXXXXXX"), kNoSlot);
  EXPECT_NE(bench.SlotOf("D19"), kNoSlot);
}

TEST(InterfaceLists, AMeasuringDeviceIsJudgedByTheLibraryListNotByTheProbe) {
  Bench<Usb2Communication> bench(PRISMOL_STUB_HX2040);
  AddDevice(*bench.stub, "M1", 1, 4, -5);  // busy measuring: the probe fails
  bench.communication->UpdateDevices(*bench.list, true);
  const int slot = bench.SlotOf("M1");
  ASSERT_NE(slot, kNoSlot);
  SpectrometerBlock& record = bench.list->Block().records[slot];
  record.activated = 1;
  record.hmqHandle = 4;
  record.ownerHandle = bench.list->HandOutInstance();
  bench.list->Companion().reserver[slot] = bench.list->Self();
  bench.list->Companion().activator[slot] = bench.list->Self();
  void* const waiting = reinterpret_cast<void*>(std::uintptr_t{0x5150});
  // A measurement that started.
  bench.list->Shadow(slot).measureThread.BeginStart(waiting);
  EXPECT_EQ(bench.list->Shadow(slot).measureThread.Started().claim, MeasureThread::Claim::kNobody);

  bench.communication->RemoveDevices(*bench.list);
  EXPECT_EQ(record.activated, 1);
  EXPECT_EQ(bench.stub->deactivateCalls, 0);

  // Gone from the library's list: removed, and the waiting thread released.
  bench.stub->deviceCount = 0;
  bench.communication->RemoveDevices(*bench.list);
  EXPECT_EQ(record.activated, 0);
  EXPECT_FALSE(bench.list->Shadow(slot).measureThread.Running());
  EXPECT_EQ(bench.callbacks->WaitFor(2),
            (std::vector<std::string>{"interrupt " + std::to_string(0x5150), "2 M1"}));
}

// What a removal does to each record: a device counts as gone only when its
// library says so (by the probe of a device activated here, by the list for
// every other one).
enum class After { kKept, kFreed, kMarked };

struct RemovalDevice {
  const char* serial;
  bool reserved = false;
  bool activated = false;  // here, on the device's handle
  bool answers = false;    // the probe of its handle
  bool listed = false;     // in the library's list after the removal
  After after = After::kKept;
};

struct RemovalCase {
  const char* name;
  std::vector<RemovalDevice> devices;
  std::int32_t listCount = -1;  // the library's answer (-1: as many as listed)
};

const std::vector<RemovalCase>& RemovalCases() {
  static const std::vector<RemovalCase> cases = {
      {"a reserved device stays while a free one leaves",
       {{.serial = "PRBQ0001", .reserved = true, .listed = true, .after = After::kKept},
        {.serial = "PRBQ0002", .listed = true, .after = After::kKept},
        {.serial = "PRBQ0003", .after = After::kFreed}}},
      {"a reserved device leaves beside a free one",
       {{.serial = "PRBQ0001", .reserved = true, .after = After::kMarked},
        {.serial = "PRBQ0002", .listed = true, .after = After::kKept}}},
      {"a reserved device leaves beside an activated one",
       {{.serial = "PRBQ0001",
         .reserved = true,
         .activated = true,
         .answers = true,
         .listed = true,
         .after = After::kKept},
        {.serial = "PRBQ0002", .reserved = true, .after = After::kMarked}}},
      {"an activated device leaves beside a reserved and a free one",
       {{.serial = "PRBQ0001", .reserved = true, .activated = true, .after = After::kMarked},
        {.serial = "PRBQ0002", .reserved = true, .listed = true, .after = After::kKept},
        {.serial = "PRBQ0003", .listed = true, .after = After::kKept}}},
      {"two free devices stay, a third leaves",
       {{.serial = "PRBQ0001", .listed = true, .after = After::kKept},
        {.serial = "PRBQ0002", .listed = true, .after = After::kKept},
        {.serial = "PRBQ0003", .after = After::kFreed}}},
      {"an activated device is judged by its probe, not the list",
       {{.serial = "PRBQ0001",
         .reserved = true,
         .activated = true,
         .listed = true,
         .after = After::kMarked},
        {.serial = "PRBQ0002",
         .reserved = true,
         .activated = true,
         .answers = true,
         .after = After::kKept}}},
      {"without a list only the probes tell",
       {{.serial = "PRBQ0001", .reserved = true, .after = After::kKept},
        {.serial = "PRBQ0002", .after = After::kKept},
        {.serial = "PRBQ0003", .reserved = true, .activated = true, .after = After::kMarked}},
       -4},
  };
  return cases;
}

template <class C>
void RunRemovalCases(const char* stubPath) {
  for (const RemovalCase& c : RemovalCases()) {
    SCOPED_TRACE(c.name);
    Bench<C> bench(stubPath);
    std::int32_t handle = 10;
    for (const RemovalDevice& d : c.devices) AddDevice(*bench.stub, d.serial, 1, ++handle, 0);
    bench.communication->UpdateDevices(*bench.list, true);
    const std::int32_t instance = bench.list->HandOutInstance();
    std::vector<int> slots;
    for (std::size_t i = 0; i < c.devices.size(); ++i) {
      const RemovalDevice& d = c.devices[i];
      const int slot = bench.SlotOf(d.serial);
      ASSERT_NE(slot, kNoSlot) << d.serial;
      slots.push_back(slot);
      SpectrometerBlock& record = bench.list->Block().records[slot];
      if (d.reserved) {
        record.ownerHandle = instance;
        bench.list->Companion().reserver[slot] = bench.list->Self();
      }
      if (d.activated) {
        record.activated = 1;
        record.hmqHandle = bench.stub->devices[i].handle;
        bench.list->Companion().activator[slot] = bench.list->Self();
      }
    }
    // The removal: the library's list and the probes as the case says.
    StubControl before = *bench.stub;
    bench.stub->deviceCount = 0;
    for (std::size_t i = 0; i < c.devices.size(); ++i) {
      StubDevice device = before.devices[i];
      if (!c.devices[i].answers) device.digIn = -1000;
      if (!c.devices[i].listed) {
        // Gone from the list: its handle still answers as the case says.
        device.serial[0] = '\0';
        device.status = 3;
      }
      bench.stub->devices[bench.stub->deviceCount++] = device;
    }
    bench.stub->listCount = c.listCount;
    int listedCount = 0;
    for (const RemovalDevice& d : c.devices) listedCount += d.listed ? 1 : 0;
    // Unlisted entries sit behind the listed ones, beyond the count.
    std::stable_partition(bench.stub->devices, bench.stub->devices + bench.stub->deviceCount,
                          [](const StubDevice& d) { return d.serial[0] != '\0'; });
    if (c.listCount == -1) bench.stub->listCount = listedCount;

    bench.communication->RemoveDevices(*bench.list);

    std::vector<std::string> expectedEvents;
    std::vector<std::int32_t> expectedDeactivations;
    for (std::size_t i = 0; i < c.devices.size(); ++i) {
      const RemovalDevice& d = c.devices[i];
      const SpectrometerBlock& record = bench.list->Block().records[slots[i]];
      switch (d.after) {
        case After::kKept:
          EXPECT_EQ(record.valid, 1) << d.serial;
          EXPECT_EQ(record.removedWhileReserved, 0) << d.serial;
          EXPECT_EQ(record.activated, d.activated ? 1 : 0) << d.serial;
          EXPECT_EQ(record.ownerHandle, d.reserved ? instance : 0) << d.serial;
          break;
        case After::kFreed:
          EXPECT_EQ(record.valid, 0) << d.serial;
          expectedDeactivations.push_back(record.hmqHandle);
          break;
        case After::kMarked:
          EXPECT_EQ(record.valid, 1) << d.serial;
          EXPECT_EQ(record.removedWhileReserved, 1) << d.serial;
          EXPECT_EQ(record.activated, 0) << d.serial;
          EXPECT_EQ(record.ownerHandle, instance) << d.serial;
          expectedEvents.push_back(std::string("2 ") + d.serial);
          expectedDeactivations.push_back(record.hmqHandle);
          break;
      }
    }
    if (expectedEvents.empty()) {
      // Nothing may arrive: a marker call after the removal comes first.
      bench.callbacks->SendEvent(0, "none");
      EXPECT_EQ(bench.callbacks->WaitFor(1), std::vector<std::string>{"0 none"});
    } else {
      EXPECT_EQ(bench.callbacks->WaitFor(expectedEvents.size()), expectedEvents);
    }
    std::vector<std::int32_t> deactivated(bench.stub->deactivated,
                                          bench.stub->deactivated + bench.stub->deactivateCalls);
    EXPECT_EQ(deactivated, expectedDeactivations);
    EXPECT_TRUE(bench.callbacks->LockWasFreeEachTime());
  }
}

TEST(InterfaceRemovals, OnlyTheDevicesThatLeftAreRemovedNewerLibrary) {
  RunRemovalCases<Usb2Communication>(PRISMOL_STUB_HX2040);
}

TEST(InterfaceRemovals, OnlyTheDevicesThatLeftAreRemovedOlderLibrary) {
  RunRemovalCases<Usb1Communication>(PRISMOL_STUB_HX110);
}

// A device back while its slot is still reserved after its removal: the
// slot keeps its owner, loses the mark and the host hears of the arrival; a
// valid slot without the mark is found again without a word.
TEST(InterfaceRemovals, AReplugBeforeTheOwnerReleasesIsAnnounced) {
  const struct {
    bool marked;
    bool duringInit;
    std::vector<std::string> events;
  } cases[] = {
      {true, false, {"1 RPLG00001"}},
      {true, true, {}},
      {false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.marked) + " " + std::to_string(c.duringInit));
    Bench<Usb2Communication> bench(PRISMOL_STUB_HX2040);
    AddDevice(*bench.stub, "RPLG00001", 1, 3, 0);
    bench.communication->UpdateDevices(*bench.list, true);
    const int slot = bench.SlotOf("RPLG00001");
    ASSERT_NE(slot, kNoSlot);
    SpectrometerBlock& record = bench.list->Block().records[slot];
    const std::int32_t owner = bench.list->HandOutInstance();
    record.ownerHandle = owner;
    bench.list->Companion().reserver[slot] = bench.list->Self();
    record.removedWhileReserved = c.marked ? 1 : 0;
    bench.logs->Clear();
    bench.communication->UpdateDevices(*bench.list, c.duringInit);
    EXPECT_EQ(record.valid, 1);
    EXPECT_EQ(record.removedWhileReserved, 0);
    EXPECT_EQ(record.ownerHandle, owner);
    EXPECT_EQ(bench.SlotOf("RPLG00001"), slot);
    EXPECT_EQ(
        bench.logs->Has("WARN",
                        "updateDevices -- gültiges Spektrometer RPLG00001 wiedergefunden -- sollte "
                        "nicht passieren"),
        !c.marked);
    bench.callbacks->SendEvent(0, "end");
    std::vector<std::string> expected = c.events;
    expected.push_back("0 end");
    EXPECT_EQ(bench.callbacks->WaitFor(expected.size()), expected);
    // Released now, the slot stays listed and free for anyone.
    EXPECT_TRUE(bench.list->UnReserve(owner, "RPLG00001"));
    EXPECT_EQ(record.valid, 1);
    EXPECT_EQ(record.ownerHandle, 0);
  }
}

TEST(InterfaceOperations, ABusyStartIsStoppedAndRetriedOnce) {
  Bench<Usb2Communication> bench(PRISMOL_STUB_HX2040);
  const struct {
    std::int32_t first, second;
    int result, starts, stops;
  } cases[] = {{-5, 0, 0, 2, 1}, {-21, -3, -3, 2, 1}, {-3, 0, -3, 1, 0}, {0, 0, 0, 1, 0}};
  for (const auto& c : cases) {
    bench.stub->measureCalls = 0;
    bench.stub->stopCalls = 0;
    bench.stub->measureResults[0] = c.first;
    bench.stub->measureResults[1] = bench.stub->measureResults[2] = bench.stub->measureResults[3] =
        c.second;
    EXPECT_EQ(bench.communication->Measure(3, 0, 0, 9, 5.0f, 1, 0, 0), c.result) << c.first;
    EXPECT_EQ(bench.stub->measureCalls, c.starts) << c.first;
    EXPECT_EQ(bench.stub->stopCalls, c.stops) << c.first;
  }
}

TEST(InterfaceOperations, DigitalOutputsTakeAnyNonZeroValueAsOn) {
  Bench<Usb2Communication> bench(PRISMOL_STUB_HX2040);
  const struct {
    int port, value;
    int result, calls, sentPort, sentValue;
  } cases[] = {{1, 1, 0, 1, 0, 1}, {10, 7, 0, 2, 9, 1}, {4, -1, 0, 3, 3, 1}, {4, 0, 0, 4, 3, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(bench.communication->SetDigitalOut(3, c.port, c.value), c.result)
        << c.port << " " << c.value;
    EXPECT_EQ(bench.stub->digOutCalls, c.calls);
    EXPECT_EQ(bench.stub->digOutPort, c.sentPort);
    EXPECT_EQ(bench.stub->digOutValue, c.sentValue);
  }
  for (int port : {0, 11}) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(bench.communication->SetDigitalOut(3, port, 1), kNeutralNumber);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "portID unzulässig, gültig nur 1-10\n");
  }
  EXPECT_EQ(bench.stub->digOutCalls, 4);  // the library never saw a bad port
}

// In a child process: a started communication left running, as the
// bridge's objects are when the host ends without an exit.
// In a child process: an entry activated by this process, held.
void HoldActivatedEntry(const char* suffix, const char* serial) {
  SpectrometerList shared(suffix, CommunicationTable(nullptr, nullptr));  // kept while held
  SpectrometerList* list = &shared;
  {
    ListLock lock(list->Mutex());
    Spectrometer record = list->Record(0);
    record.ResetEntry();
    record.SetSerialNumber(serial);
    SpectrometerBlock& block = record.Block();
    block.communicationType = kUsb2Communication;
    block.listCommunicationType = kUsb2Communication;
    block.valid = 1;
    block.activated = 1;
    block.hmqHandle = 5;
    list->Companion().activator[0] = list->Self();
  }
  Report("activated");
  HoldUntilReleased();
}

// In a child process: an entry reserved (not activated) by an instance of
// this process, held.
void HoldReservedEntry(const char* suffix, const char* serial) {
  SpectrometerList list(suffix, CommunicationTable(nullptr, nullptr));
  const std::int32_t instance = list.HandOutInstance();
  {
    ListLock lock(list.Mutex());
    Spectrometer record = list.Record(0);
    record.ResetEntry();
    record.SetSerialNumber(serial);
    SpectrometerBlock& block = record.Block();
    block.communicationType = kUsb2Communication;
    block.listCommunicationType = kUsb2Communication;
    block.valid = 1;
  }
  Report(list.Reserve(instance, serial) ? std::to_string(instance) : "failed");
  HoldUntilReleased();
}

void ChildRole() {
  const char* role = std::getenv(kRoleVariable);
  if (std::string(role) == "hold-activated") {
    return HoldActivatedEntry(std::getenv("PRISMOL_OBJECT_SUFFIX"), std::getenv(kArgumentVariable));
  }
  if (std::string(role) == "hold-reserved") {
    return HoldReservedEntry(std::getenv("PRISMOL_OBJECT_SUFFIX"), std::getenv(kArgumentVariable));
  }
  auto* communication = new Usb2Communication(PRISMOL_STUB_HX2040);  // never destroyed
  auto* list = new SpectrometerList(std::getenv("PRISMOL_OBJECT_SUFFIX"),
                                    CommunicationTable(nullptr, communication));
  CommunicationHost host;
  host.list = list;
  communication->SetHost(host);
  Report(communication->Init(nullptr) ? "started" : "failed");
  HoldUntilReleased();
}
[[maybe_unused]] const bool kChildRoleRegistered = platform::testing::RegisterChildRole(
    "PrismolChild", "Role", kRoleVariable, &ChildRole, __FILE__, __LINE__);

TEST(InterfaceLists, AnEntryActivatedInAnotherLiveProcessSurvivesARemovalHere) {
  Bench<Usb2Communication> bench(PRISMOL_STUB_HX2040);
  Child child("hold-activated", bench.objects.Suffix(), "K1");
  ASSERT_EQ(child.ReadLine(), "activated");
  AddDevice(*bench.stub, "L1", 1, 9, 0);
  bench.communication->UpdateDevices(*bench.list, true);
  const int kept = bench.SlotOf("K1");
  const int local = bench.SlotOf("L1");
  ASSERT_NE(kept, kNoSlot);
  ASSERT_NE(local, kNoSlot);
  bench.stub->deviceCount = 0;  // nothing answers this process's library
  bench.stub->probeCalls = 0;
  bench.communication->RemoveDevices(*bench.list);
  EXPECT_EQ(bench.list->Block().records[kept].activated, 1);
  EXPECT_EQ(bench.list->Block().records[kept].valid, 1);
  EXPECT_EQ(bench.list->Block().records[local].valid, 0);  // activated nowhere: freed as before
  EXPECT_EQ(bench.stub->probeCalls, 0);  // a record without a handle is judged by the list alone
  for (int i = 0; i < bench.stub->deactivateCalls; ++i) EXPECT_NE(bench.stub->deactivated[i], 5);
  EXPECT_EQ(child.Finish(), 0);
}

// Another live process's reservation (no handle) is judged by this
// process's library list like a reservation of its own.
TEST(InterfaceRemovals, AReservationOfAnotherProcessStaysWhileItsDeviceIsListed) {
  Bench<Usb2Communication> bench(PRISMOL_STUB_HX2040);
  Child child("hold-reserved", bench.objects.Suffix(), "K2");
  const std::string owner = child.ReadLine();
  ASSERT_NE(owner, "failed");
  ASSERT_NE(owner, "");
  AddDevice(*bench.stub, "K2", 1, 4, 0);
  AddDevice(*bench.stub, "L2", 1, 5, 0);
  AddDevice(*bench.stub, "M2", 1, 6, 0);
  bench.communication->UpdateDevices(*bench.list, true);
  const int kept = bench.SlotOf("K2");
  const int left = bench.SlotOf("L2");
  ASSERT_NE(kept, kNoSlot);
  ASSERT_NE(left, kNoSlot);
  const SpectrometerBlock& record = bench.list->Block().records[kept];
  // L2 leaves.
  bench.stub->devices[1] = bench.stub->devices[2];
  bench.stub->deviceCount = 2;
  bench.communication->RemoveDevices(*bench.list);
  EXPECT_EQ(record.valid, 1);
  EXPECT_EQ(record.removedWhileReserved, 0);
  EXPECT_EQ(std::to_string(record.ownerHandle), owner);
  EXPECT_EQ(bench.list->Block().records[left].valid, 0);
  EXPECT_NE(bench.SlotOf("M2"), kNoSlot);
  // K2 leaves too: now its reservation is marked and the removal announced.
  bench.stub->devices[0] = bench.stub->devices[1];
  bench.stub->deviceCount = 1;
  bench.communication->RemoveDevices(*bench.list);
  EXPECT_EQ(record.valid, 1);
  EXPECT_EQ(record.removedWhileReserved, 1);
  EXPECT_EQ(bench.callbacks->WaitFor(1), std::vector<std::string>{"2 K2"});
  EXPECT_EQ(bench.stub->probeCalls, 0);
  EXPECT_EQ(child.Finish(), 0);
}

TEST(InterfaceStart, AProcessEndingWithoutExitEndsCleanly) {
  PrivateObjects objects;
  Child child("leave-running", objects.Suffix());
  EXPECT_EQ(child.ReadLine(), "started");
  EXPECT_EQ(child.Finish(), 0);
}

}  // namespace
}  // namespace prismol::testing
