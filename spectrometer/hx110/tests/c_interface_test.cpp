// libhx110 through its C interface only (hx110.h and the exports), with
// HX110 device models on ptys (mapped as COM ports through
// SYSTEM_SERIAL_PORTS, always set, so no real port is touched) and on the
// simulated USB bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "platform/messages.hpp"
#include "platform/module.hpp"
#include "platform/serial/serial_ports.hpp"
#include "platform/tests/child_role.hpp"
#include "platform/tests/temporary_directory.hpp"
#include "platform/timing.hpp"
#include "platform/usb/backend.hpp"
#include "platform/window.hpp"
#include "simulators/hx110/hx110_model.hpp"
#include "spectrometer/hx110/hx110.h"

namespace {

namespace sim = simulators::hx110;

// HMQ_Activate's answer when no device is found; also used as "no handle" and as a handle that
// names no device.
constexpr int kNoDevice = 1000;
// The general failure code of the per-device functions and of a device-less HMQ_Init.
constexpr int kFailed = -1000;
// Returned for a channel beyond the device's channels, and for SetNumChannels counts of 0 or 9.
constexpr int kChannel = -1100;
// Returned by GetScopeData before any measurement, and posted as the end code of a measurement
// ended while waiting.
constexpr int kNoData = -1011;
// Returned by SetStoreToRAM on firmware without the store flag.
constexpr int kNoStoreFirmware = -1106;
// Every USB model is plugged into this one bus at its own place.
constexpr std::uint8_t kBus = 3;
// Tells the re-run test binary which port its Holder role is to hold.
constexpr char kHolderVariable[] = "HX110_TEST_HOLD_PORT";

// Short pauses; a silent model costs one identification time-out.
constexpr char kTimings[] =
    "hx110.usbReceivePause=1;hx110.identifyTimeout=600;hx110.idleWait=100;hx110.logLevelReread="
    "100000";

void UseTestEnvironment() {
  // The static makes this run once per process. Every test then shares the simulated USB backend
  // and one fresh registry root, and no registry outside the temporary directory is read.
  static const bool done = [] {
    setenv("SYSTEM_USB_BACKEND", "sim", 1);
    platform::usb::SelectBackend(platform::usb::BackendKind::kSim);
    char pattern[] = "/tmp/hx110-c-registry-XXXXXX";
    if (const char* root = mkdtemp(pattern)) setenv("SYSTEM_REGISTRY_ROOT", root, 1);
    return true;
  }();
  (void)done;
}

// A default description for `channels` channels, with only the serial changed.
sim::ModelOptions Options(const std::string& serial, std::uint8_t channels = 1) {
  sim::ModelOptions o;
  o.description = sim::DefaultDescription(channels);
  o.description.serial = serial;
  return o;
}

// Models on ptys (COM1 to COM4) and on the simulated bus.
class Rig {
 public:
  Rig() {
    UseTestEnvironment();
    EXPECT_TRUE(platform::SetTimingOverrides(kTimings));
    // An empty port table from the start ensures no COM name maps to a real port before the first
    // AddPty.
    setenv(platform::serial::kPortTableVariable, "", 1);
  }
  ~Rig() {
    // The library is ended before the models go, so no call is still using a pty or the bus when
    // they are destroyed.
    HMQ_Done();
    models_.clear();
    setenv(platform::serial::kPortTableVariable, "", 1);
    platform::SetTimingOverrides("");
  }
  // Each model serves its pty at a link named COMn-k, where k is the model count, so two models on
  // the same COM number get distinct links. The variable is rewritten after every add, for example
  // "COM1=…/COM1-1;COM3=…/COM3-2".
  sim::Hx110Model& AddPty(int com, sim::ModelOptions options) {
    models_.push_back(std::make_unique<sim::Hx110Model>(std::move(options)));
    // The link directory is created by the first pty and is shared by all later ones.
    if (!links_) links_.emplace("hx110-c-ports");
    const std::string link =
        links_->Path() + "/COM" + std::to_string(com) + "-" + std::to_string(models_.size());
    EXPECT_FALSE(models_.back()->ServePty(link).empty());
    table_ += (table_.empty() ? "" : ";") + std::string("COM") + std::to_string(com) + "=" + link;
    setenv(platform::serial::kPortTableVariable, table_.c_str(), 1);
    return *models_.back();
  }
  sim::Hx110Model& AddUsb(std::uint8_t place, sim::ModelOptions options) {
    models_.push_back(std::make_unique<sim::Hx110Model>(std::move(options)));
    // Plugs the model at `place` on kBus; the place lets several models share the bus.
    EXPECT_TRUE(models_.back()->PlugUsb(kBus, {place}));
    return *models_.back();
  }

 private:
  std::string table_;
  // The links named in the table, which go with their ptys (see the rig of
  // the HX2040 tests).  Outlives the models.
  std::optional<platform::testing::TemporaryDirectory> links_;  // made by the first AddPty
  // Held through unique_ptr so the references handed out by AddPty and AddUsb stay valid when the
  // vector grows.
  std::vector<std::unique_ptr<sim::Hx110Model>> models_;
};

std::vector<DeviceSerialEntry> List() {
  // Room for 16 entries; the size is passed in bytes and `required` is ignored.
  std::vector<DeviceSerialEntry> list(16);
  unsigned required = 0;
  const int n = HMQ_GetList(static_cast<unsigned>(list.size() * sizeof(DeviceSerialEntry)),
                            &required, list.data());
  // A zero or negative count gives an empty list.
  list.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return list;
}

std::vector<std::string> Serials() {
  std::vector<std::string> serials;
  for (const DeviceSerialEntry& e : List()) serials.emplace_back(e.SerialNumber);
  return serials;
}

// Counts both identification codes, so the retry with the alternative code is counted too.
std::size_t Identifications(const sim::Hx110Model& model) {
  std::size_t n = 0;
  for (const auto& c : model.Log())
    n += (c.code == sim::kIdentify || c.code == sim::kIdentifyAlternative) ? 1 : 0;
  return n;
}

// The next command goes unanswered: the identification of a connect (0x0F,
// or 0x01 once the switch is set).
const simulators::device_frame::Fault kSilentIdentification{
    simulators::device_frame::FaultKind::kNoAnswer, simulators::device_frame::kAnyCommand};

// A message window of the test thread.
class TestWindow {
 public:
  TestWindow() {
    // The class is registered once per process; each TestWindow still gets its own window.
    static const bool registered =
        platform::RegisterWindowClass("hx110-c-test", platform::DefaultWindowProcedure);
    (void)registered;
    id = platform::CreateMessageWindow("hx110-c-test");
  }
  ~TestWindow() { platform::DestroyWindow(id); }
  std::optional<platform::WindowMessage> Wait(std::uint32_t message,
                                              std::uint32_t boundMs = 10000) {
    platform::WindowMessage m;
    // Every other message is dropped; each NextMessage waits up to boundMs again, so the whole
    // wait can run longer when other messages keep coming.
    while (platform::NextMessage(m, boundMs) == platform::NextMessageResult::kMessage) {
      if (m.message == message) return m;
    }
    return std::nullopt;
  }
  platform::WindowId id = platform::kNoWindow;
};

// The counts/4 a measurement of averages 1 gives for pixels first..last of
// channel 0 (the ILX lead skipped), from the model's own light model.
std::vector<double> ExpectedValues(const sim::ModelOptions& o, unsigned channel, unsigned first,
                                   unsigned last, std::uint32_t ms) {
  const auto counts = sim::ExpectedScan(o.light, o.description, channel, first, last, ms);
  // For ILX detectors the first kLeadingDark counts are dropped, so the result is shorter than the
  // scan by that many.
  const unsigned lead = sim::IsIlx(o.description.detector) ? sim::kLeadingDark : 0;
  std::vector<double> values;
  for (std::size_t i = lead; i < counts.size(); ++i) values.push_back(counts[i] / 4.0);
  return values;
}

// --- The symbol table ------------------------------------------------------------

TEST(Exports, ExactlyTheSeventySevenNames) {
  // The module that defines HMQ_Init, so the library actually loaded is checked.
  const std::string path =
      platform::ModulePath(platform::ModuleOf(reinterpret_cast<const void*>(&HMQ_Init)));
  ASSERT_FALSE(path.empty());
  // `nm -D --defined-only` lists the exported symbols the module defines.
  FILE* pipe = popen(("nm -D --defined-only '" + path + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char address[64], kind[8], name[256];
    // Lines without three fields and absolute ("A") symbols are skipped.
    if (std::sscanf(line, "%63s %7s %255s", address, kind, name) != 3 || std::string(kind) == "A")
      continue;
    std::string n = name;
    // A version suffix is cut off, so "HMQ_Init@@V" counts as "HMQ_Init".
    if (const auto at = n.find('@'); at != std::string::npos) n.resize(at);
    names.insert(n);
  }
  pclose(pipe);
  // Seven lifecycle names, plus 35 per-device names that each come in an HMQ_M_ form and an HMQ_
  // form: 7 + 70 = 77.
  std::set<std::string> expected = {"HMQ_Init",         "HMQ_Done",       "HMQ_GetList",
                                    "HMQ_Activate",     "HMQ_Deactivate", "HMQ_Register",
                                    "HMQ_GetDLLVersion"};
  for (const char* f : {"Measure",
                        "MeasureByInterval",
                        "StopInterval",
                        "PollScan",
                        "GetScopeData",
                        "GetSaturatedPixels",
                        "GetMultiScopeData",
                        "GetLambda",
                        "GetNumPixels",
                        "GetNumChannels",
                        "GetGain",
                        "GetOffset",
                        "GetWLCoef",
                        "GetStartStopPixel",
                        "GetDetectorType",
                        "GetSerialNumber",
                        "GetFirmwareVersion",
                        "GetIDNumber",
                        "GetDigIn",
                        "SetDigOut",
                        "SetPixelSelection",
                        "SetExternalTrigger",
                        "SetFixedStrobe",
                        "SetStrobeControl",
                        "SetIntegrationDelay",
                        "SetSaturationDetection",
                        "CorrectDynamicDark",
                        "SetSmoothing",
                        "SetStoreToRAM",
                        "SetGain",
                        "SetOffset",
                        "SetWLCoef",
                        "SetStartStopPixel",
                        "SetNumChannels",
                        "SetNumPixels"}) {
    expected.insert(std::string("HMQ_M_") + f);
    expected.insert(std::string("HMQ_") + f);
  }
  // Guards the expected table itself, so a mistyped or duplicated name shows up here.
  ASSERT_EQ(expected.size(), 77u);
  EXPECT_EQ(names, expected);
}

// --- The per-device functions as one table ------------------------------------------

struct DeviceRow {
  const char* name;
  // Calls the handle form for `handle` and `channel`.
  std::function<int(int handle, unsigned char channel)> multi;
  // Calls the current-device form for `channel`.
  std::function<int(unsigned char channel)> single;
  bool channel;       // checks the channel
  // The return expected from the handle form when the handle names a device in state 6.
  int invalidRecord;  // on a device in state 6 (connected with an unusable record)
};

std::vector<DeviceRow> DeviceRows() {
  // Static, so the lambdas, which capture nothing, can share them; sized for 2048 pixels.
  static double values[2048];
  static int ints[2048];
  static float coef[5];
  static unsigned u;
  static int i;
  static unsigned char b;
  static short s1, s2;
  static char text[32];
  return {
      {"Measure", [](int h, unsigned char) { return HMQ_M_Measure(h, 5, 1, 0); },
       [](unsigned char) { return HMQ_Measure(5, 1, 0); }, false, kFailed},
      {"MeasureByInterval",
       [](int h, unsigned char) { return HMQ_M_MeasureByInterval(h, 5, 1, 100, 0); },
       [](unsigned char) { return HMQ_MeasureByInterval(5, 1, 100, 0); }, false, kFailed},
      {"PollScan", [](int h, unsigned char) { return HMQ_M_PollScan(h); },
       [](unsigned char) { return HMQ_PollScan(); }, false, 0},
      {"GetScopeData", [](int h, unsigned char c) { return HMQ_M_GetScopeData(h, c, values); },
       [](unsigned char c) { return HMQ_GetScopeData(c, values); }, true, kFailed},
      {"GetSaturatedPixels",
       [](int h, unsigned char c) { return HMQ_M_GetSaturatedPixels(h, c, ints); },
       [](unsigned char c) { return HMQ_GetSaturatedPixels(c, ints); }, true, kFailed},
      {"GetMultiScopeData",
       [](int h, unsigned char) { return HMQ_M_GetMultiScopeData(h, 0, &u, values); },
       [](unsigned char) { return HMQ_GetMultiScopeData(0, &u, values); }, false, kFailed},
      {"GetLambda", [](int h, unsigned char c) { return HMQ_M_GetLambda(h, c, values); },
       [](unsigned char c) { return HMQ_GetLambda(c, values); }, true, kFailed},
      {"GetNumPixels", [](int h, unsigned char) { return HMQ_M_GetNumPixels(h, &i); },
       [](unsigned char) { return HMQ_GetNumPixels(&i); }, false, kFailed},
      {"GetNumChannels", [](int h, unsigned char) { return HMQ_M_GetNumChannels(h, &b); },
       [](unsigned char) { return HMQ_GetNumChannels(&b); }, false, kFailed},
      {"GetGain", [](int h, unsigned char c) { return HMQ_M_GetGain(h, c, &i); },
       [](unsigned char c) { return HMQ_GetGain(c, &i); }, true, kFailed},
      {"GetOffset", [](int h, unsigned char c) { return HMQ_M_GetOffset(h, c, &i); },
       [](unsigned char c) { return HMQ_GetOffset(c, &i); }, true, kFailed},
      {"GetWLCoef", [](int h, unsigned char c) { return HMQ_M_GetWLCoef(h, c, coef); },
       [](unsigned char c) { return HMQ_GetWLCoef(c, coef); }, true, kFailed},
      {"GetStartStopPixel",
       [](int h, unsigned char c) { return HMQ_M_GetStartStopPixel(h, c, &s1, &s2); },
       [](unsigned char c) { return HMQ_GetStartStopPixel(c, &s1, &s2); }, true, kFailed},
      {"GetDetectorType", [](int h, unsigned char) { return HMQ_M_GetDetectorType(h, &b, text); },
       [](unsigned char) { return HMQ_GetDetectorType(&b, text); }, false, kFailed},
      {"GetSerialNumber", [](int h, unsigned char) { return HMQ_M_GetSerialNumber(h, text); },
       [](unsigned char) { return HMQ_GetSerialNumber(text); }, false, kFailed},
      {"GetFirmwareVersion", [](int h, unsigned char) { return HMQ_M_GetFirmwareVersion(h, text); },
       [](unsigned char) { return HMQ_GetFirmwareVersion(text); }, false, 0},
      {"GetIDNumber", [](int h, unsigned char) { return HMQ_M_GetIDNumber(h, text); },
       [](unsigned char) { return HMQ_GetIDNumber(text); }, false, kFailed},
      {"GetDigIn", [](int h, unsigned char) { return HMQ_M_GetDigIn(h, &b); },
       [](unsigned char) { return HMQ_GetDigIn(&b); }, false, kFailed},
      {"SetDigOut", [](int h, unsigned char) { return HMQ_M_SetDigOut(h, 1, 1); },
       [](unsigned char) { return HMQ_SetDigOut(1, 1); }, false, kFailed},
      {"SetPixelSelection",
       [](int h, unsigned char) { return HMQ_M_SetPixelSelection(h, 0, 0, 10); },
       [](unsigned char) { return HMQ_SetPixelSelection(0, 0, 10); }, false, kFailed},
      {"SetExternalTrigger", [](int h, unsigned char) { return HMQ_M_SetExternalTrigger(h, 0); },
       [](unsigned char) { return HMQ_SetExternalTrigger(0); }, false, kFailed},
      {"SetFixedStrobe", [](int h, unsigned char) { return HMQ_M_SetFixedStrobe(h, 0); },
       [](unsigned char) { return HMQ_SetFixedStrobe(0); }, false, kFailed},
      {"SetStrobeControl", [](int h, unsigned char) { return HMQ_M_SetStrobeControl(h, 0); },
       [](unsigned char) { return HMQ_SetStrobeControl(0); }, false, kFailed},
      {"SetIntegrationDelay", [](int h, unsigned char) { return HMQ_M_SetIntegrationDelay(h, 5); },
       [](unsigned char) { return HMQ_SetIntegrationDelay(5); }, false, kFailed},
      // Mode 1 is stored without a command when the firmware flag is clear.
      {"SetSaturationDetection",
       [](int h, unsigned char) { return HMQ_M_SetSaturationDetection(h, 1); },
       [](unsigned char) { return HMQ_SetSaturationDetection(1); }, false, 0},
      // Accepted for ILX detectors without a command.
      {"CorrectDynamicDark",
       [](int h, unsigned char) { return HMQ_M_CorrectDynamicDark(h, 0, 50); },
       [](unsigned char) { return HMQ_CorrectDynamicDark(0, 50); }, false, 0},
      {"SetSmoothing", [](int h, unsigned char c) { return HMQ_M_SetSmoothing(h, c, 2, 0); },
       [](unsigned char c) { return HMQ_SetSmoothing(c, 2, 0); }, true, kFailed},
      {"SetStoreToRAM",
       [](int h, unsigned char) {
         // `u` is shared with the GetMultiScopeData row, so it is set to 2 before every call.
         u = 2;
         return HMQ_M_SetStoreToRAM(h, &u);
       },
       [](unsigned char) {
         u = 2;
         return HMQ_SetStoreToRAM(&u);
       },
       false, kNoStoreFirmware},
      {"SetGain", [](int h, unsigned char c) { return HMQ_M_SetGain(h, c, 1, text); },
       [](unsigned char c) { return HMQ_SetGain(c, 1, text); }, true, kFailed},
      {"SetOffset", [](int h, unsigned char c) { return HMQ_M_SetOffset(h, c, 0, text); },
       [](unsigned char c) { return HMQ_SetOffset(c, 0, text); }, true, kFailed},
      {"SetWLCoef", [](int h, unsigned char c) { return HMQ_M_SetWLCoef(h, c, coef, text); },
       [](unsigned char c) { return HMQ_SetWLCoef(c, coef, text); }, true, kFailed},
      {"SetStartStopPixel",
       [](int h, unsigned char c) { return HMQ_M_SetStartStopPixel(h, c, 0, 10, text); },
       [](unsigned char c) { return HMQ_SetStartStopPixel(c, 0, 10, text); }, true, kFailed},
      {"SetNumChannels", [](int h, unsigned char) { return HMQ_M_SetNumChannels(h, 1, text); },
       [](unsigned char) { return HMQ_SetNumChannels(1, text); }, false, kFailed},
  };
}

TEST(BeforeInit, EveryDeviceFunctionFailsAndTheListIsEmpty) {
  Rig rig;
  for (const DeviceRow& row : DeviceRows()) {
    // Both handle 0 and kNoDevice fail with kFailed, as does the current-device form.
    EXPECT_EQ(row.multi(0, 0), kFailed) << row.name;
    EXPECT_EQ(row.multi(kNoDevice, 0), kFailed) << row.name;
    EXPECT_EQ(row.single(0), kFailed) << row.name;
  }
  // SetNumPixels answers 0 whatever the state, both here and for an unknown handle.
  EXPECT_EQ(HMQ_M_SetNumPixels(0, 256, 0), 0);
  EXPECT_EQ(HMQ_SetNumPixels(256, 0), 0);
  HMQ_M_StopInterval(0);
  HMQ_StopInterval();
  DeviceSerialEntry entry;
  // The 0x5A fill and the preset `required` show that GetList writes nothing before HMQ_Init.
  std::memset(&entry, 0x5A, sizeof entry);
  unsigned required = 77;
  EXPECT_EQ(HMQ_GetList(sizeof entry, &required, &entry), 0);
  EXPECT_EQ(required, 77u);
  EXPECT_EQ(entry.Status, 0x5A);
  EXPECT_EQ(HMQ_Activate("HX1100001"), kNoDevice);
  EXPECT_EQ(HMQ_Deactivate(0), 0);
  EXPECT_NE(HMQ_Register(1), 0);
  EXPECT_EQ(HMQ_Done(), 0);
  char version[16] = {};
  EXPECT_EQ(HMQ_GetDLLVersion(version), 0);
  unsigned parts[4] = {};
  // The version text must parse as four dotted numbers.
  EXPECT_EQ(std::sscanf(version, "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]), 4)
      << version;
}

TEST(EntryPoints, DeviceConnectionAndChannelAreCheckedInThatOrder) {
  Rig rig;
  rig.AddUsb(1, Options("TWOCHAN01", 2));
  sim::ModelOptions invalid = Options("BADRECORD");
  invalid.description.channel[0].stop = 3000;  // beyond the 2048 pixels: state 6
  // The stop pixel of 3000 makes CheckRecord fail, so this device connects in state 6.
  rig.AddUsb(2, invalid);
  // The last identified is the one in state 6: its port number + 256.
  ASSERT_EQ(HMQ_Init(0), 256);
  const int good = HMQ_Activate("TWOCHAN01");
  ASSERT_NE(good, kNoDevice);
  // A device in state 6 gives no serial number; its entry's serial is empty.
  const int bad = HMQ_Activate("");
  ASSERT_NE(bad, kNoDevice);
  // A handle no device was given.
  const int unknown = 999;
  for (const DeviceRow& row : DeviceRows()) {
    SCOPED_TRACE(row.name);
    // An unknown handle fails before any state or channel check.
    EXPECT_EQ(row.multi(unknown, 0), kFailed);
    EXPECT_EQ(row.multi(bad, 0), row.invalidRecord);
    if (row.channel) {
      // Channel 2 is the first beyond a two-channel device, and 255 is the highest byte value.
      EXPECT_EQ(row.multi(good, 2), kChannel);
      EXPECT_EQ(row.multi(good, 255), kChannel);
    }
  }
  EXPECT_EQ(HMQ_M_SetNumPixels(unknown, 1, 2), 0);
  EXPECT_EQ(HMQ_M_SetNumChannels(good, 0, nullptr), kChannel);
  EXPECT_EQ(HMQ_M_SetNumChannels(good, 9, nullptr), kChannel);
  char firmware[5] = {};
  // The firmware version is still read from a device with an unusable record.
  EXPECT_EQ(HMQ_M_GetFirmwareVersion(bad, firmware), 0);
  EXPECT_STREQ(firmware, "IE3A");
  double values[2048];
  // Channel 1 is valid for this device, so kNoData rather than kChannel shows that the channel
  // check passed.
  EXPECT_EQ(HMQ_M_GetScopeData(good, 1, values), kNoData);  // no measurement yet
}

TEST(EntryPoints, NullPointersFailWithoutACrash) {
  Rig rig;
  rig.AddUsb(1, Options("NULLARGS1"));
  ASSERT_EQ(HMQ_Init(0), 0);
  const int h = HMQ_Activate("NULLARGS1");
  ASSERT_NE(h, kNoDevice);
  short s = 0;
  // Each call runs as the array is initialized, in the order listed.
  const struct {
    const char* name;
    int result;
  } rows[] = {
      {"GetScopeData", HMQ_M_GetScopeData(h, 0, nullptr)},
      {"GetSaturatedPixels", HMQ_M_GetSaturatedPixels(h, 0, nullptr)},
      {"GetMultiScopeData", HMQ_M_GetMultiScopeData(h, 0, nullptr, nullptr)},
      {"GetLambda", HMQ_M_GetLambda(h, 0, nullptr)},
      {"GetNumPixels", HMQ_M_GetNumPixels(h, nullptr)},
      {"GetNumChannels", HMQ_M_GetNumChannels(h, nullptr)},
      {"GetGain", HMQ_M_GetGain(h, 0, nullptr)},
      {"GetOffset", HMQ_M_GetOffset(h, 0, nullptr)},
      {"GetWLCoef", HMQ_M_GetWLCoef(h, 0, nullptr)},
      {"GetStartStopPixel", HMQ_M_GetStartStopPixel(h, 0, &s, nullptr)},
      {"GetDetectorType", HMQ_M_GetDetectorType(h, nullptr, nullptr)},
      {"GetSerialNumber", HMQ_M_GetSerialNumber(h, nullptr)},
      {"GetFirmwareVersion", HMQ_M_GetFirmwareVersion(h, nullptr)},
      {"GetIDNumber", HMQ_M_GetIDNumber(h, nullptr)},
      {"GetDigIn", HMQ_M_GetDigIn(h, nullptr)},
      {"SetStoreToRAM", HMQ_M_SetStoreToRAM(h, nullptr)},
      {"SetWLCoef", HMQ_M_SetWLCoef(h, 0, nullptr, nullptr)},
  };
  for (const auto& row : rows) EXPECT_EQ(row.result, kFailed) << row.name;
  unsigned required = 5;
  // A null list with a null `required` returns 0 without a crash.
  EXPECT_EQ(HMQ_GetList(0, nullptr, nullptr), 0);
  EXPECT_EQ(HMQ_GetList(11, &required, nullptr), 0);
  EXPECT_EQ(HMQ_Activate(nullptr), kNoDevice);
  // A null version buffer gets -1106, not kFailed.
  EXPECT_EQ(HMQ_GetDLLVersion(nullptr), -1106);
  // A record text may be left out.
  EXPECT_EQ(HMQ_M_SetGain(h, 0, 3, nullptr), 0);
  int gain = 0;
  EXPECT_EQ(HMQ_M_GetGain(h, 0, &gain), 0);
  EXPECT_EQ(gain, 3);
}

TEST(EntryPoints, StoreToRamNeedsTheFirmwareFlag) {
  Rig rig;
  sim::ModelOptions older = Options("OLDFIRM01");
  // Firmware "IE2B" leaves the firmware flag clear.
  older.description.firmware = "IE2B";
  rig.AddUsb(1, older);
  rig.AddUsb(2, Options("NEWFIRM01"));
  ASSERT_EQ(HMQ_Init(0), 0);
  const int oldHandle = HMQ_Activate("OLDFIRM01");
  const int newHandle = HMQ_Activate("NEWFIRM01");
  ASSERT_NE(oldHandle, kNoDevice);
  ASSERT_NE(newHandle, kNoDevice);
  unsigned count = 3;
  EXPECT_EQ(HMQ_M_SetStoreToRAM(oldHandle, &count), kNoStoreFirmware);
  EXPECT_EQ(HMQ_M_SetStoreToRAM(newHandle, &count), 1);
  // A successful SetStoreToRAM returns 1 and leaves the count it was given at 3.
  EXPECT_EQ(count, 3u);
}

TEST(EntryPoints, DetectorNameBytesByType) {
  Rig rig;
  struct Case {
    std::uint8_t type;
    const char* name;
    std::size_t bytes;
  };
  // `bytes` is the number of bytes written: the name plus zero padding. "SONY-ILX 554 FT" has 15
  // characters, so 2 zeros follow, for 17.
  const Case cases[] = {{0, "HAM-S5463-256N", 16},
                        {1, "SONY-ILX 511 & 554", 20},
                        {2, "H8378Q or TAOS", 16},
                        {3, "SONY-ILX 554 FT", 17},
                        {7, "UNKNOWN", 8}};
  std::uint8_t place = 1;
  for (const Case& c : cases) {
    sim::ModelOptions o = Options("DETTYPE0" + std::to_string(c.type));
    o.description.detector = c.type;
    rig.AddUsb(place++, o);
  }
  ASSERT_EQ(HMQ_Init(0), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    const int h = HMQ_Activate(("DETTYPE0" + std::to_string(c.type)).c_str());
    ASSERT_NE(h, kNoDevice);
    char name[32];
    // The 0x5A fill shows where writing stopped; the byte at `bytes` must still hold it.
    std::memset(name, 0x5A, sizeof name);
    unsigned char type = 255;
    ASSERT_EQ(HMQ_M_GetDetectorType(h, &type, name), 0);
    EXPECT_EQ(type, c.type);
    EXPECT_STREQ(name, c.name);
    for (std::size_t k = std::strlen(c.name); k < c.bytes; ++k) EXPECT_EQ(name[k], 0) << k;
    EXPECT_EQ(static_cast<unsigned char>(name[c.bytes]), 0x5Au);
  }
}

TEST(EntryPoints, SingleDeviceFormsPassTheLowEightBitsOfTheirIntBytes) {
  Rig rig;
  sim::Hx110Model& model = rig.AddUsb(1, Options("BYTEARGS1"));
  ASSERT_EQ(HMQ_Init(0), 0);
  // 0x105 reaches the device as its low byte, 5.
  EXPECT_EQ(HMQ_SetDigOut(3, 0x105), 0);
  EXPECT_EQ(model.Output(3), 5);
  // 0x101 becomes 1 (on) and 0x100 becomes 0 (off).
  EXPECT_EQ(HMQ_SetExternalTrigger(0x101), 0);
  EXPECT_TRUE(model.TriggerOn());
  EXPECT_EQ(HMQ_SetExternalTrigger(0x100), 0);
  EXPECT_FALSE(model.TriggerOn());
  EXPECT_EQ(HMQ_SetFixedStrobe(0x201), 0);
  EXPECT_TRUE(model.FixedStrobe());
  EXPECT_EQ(HMQ_SetFixedStrobe(0x200), 0);
  EXPECT_FALSE(model.FixedStrobe());
  EXPECT_EQ(HMQ_SetSaturationDetection(0x102), 0);  // mode 2: level 0
  EXPECT_EQ(model.SaturationLevel(), 0);
  EXPECT_EQ(HMQ_SetSaturationDetection(0x201), 0);  // mode 1: level 1
  EXPECT_EQ(model.SaturationLevel(), 1);
  short start = -1, stop = -1;
  // 0x100 becomes channel 0, so the write succeeds instead of failing as channel 256.
  EXPECT_EQ(HMQ_SetStartStopPixel(0x100, 10, 20, nullptr), 0);  // channel 0, not 256
  EXPECT_EQ(HMQ_GetStartStopPixel(0, &start, &stop), 0);
  EXPECT_EQ(start, 10);
  EXPECT_EQ(stop, 20);
  // 0x10000 still answers 0.
  EXPECT_EQ(HMQ_SetNumPixels(0x10000, 0), 0);
}

// --- Lists --------------------------------------------------------------------------------

TEST(Lists, TwoUsbDevicesSizesStatusAndTheActivatedOnesProbe) {
  Rig rig;
  sim::Hx110Model& first = rig.AddUsb(1, Options("USBFIRST1"));
  rig.AddUsb(2, Options("USBSECOND"));
  ASSERT_EQ(HMQ_Init(0), 0);
  DeviceSerialEntry entries[2];
  unsigned required = 0;
  // Two entries need 22 bytes, so 20 is too small: the call returns 0 and reports 22 in
  // `required`.
  EXPECT_EQ(HMQ_GetList(20, &required, entries), 0);
  EXPECT_EQ(required, 22u);
  required = 0;
  ASSERT_EQ(HMQ_GetList(22, &required, entries), 2);
  EXPECT_EQ(required, 0u);  // not written when the list fits
  EXPECT_STREQ(entries[0].SerialNumber, "USBFIRST1");
  EXPECT_STREQ(entries[1].SerialNumber, "USBSECOND");
  // Status 1 means listed and not activated; 2 means activated.
  EXPECT_EQ(entries[0].Status, 1);
  EXPECT_EQ(entries[1].Status, 1);

  const int handle = HMQ_Activate("USBFIRST1");
  ASSERT_NE(handle, kNoDevice);
  // Only the commands after activation are counted, so no identification should follow the list
  // update.
  first.ClearLog();
  // The update probes the activated device's port: its claim is busy (5),
  // so the device sees no second identification and stays activated.
  ASSERT_EQ(HMQ_GetList(22, &required, entries), 2);
  EXPECT_EQ(entries[0].Status, 2);
  EXPECT_EQ(entries[1].Status, 1);
  EXPECT_EQ(Identifications(first), 0u);
  int pixels = 0;
  EXPECT_EQ(HMQ_M_GetNumPixels(handle, &pixels), 0);
  EXPECT_EQ(pixels, 2048);

  EXPECT_EQ(HMQ_Activate("UNLISTED1"), kNoDevice);
  // A serial that is already activated cannot be activated a second time.
  EXPECT_EQ(HMQ_Activate("USBFIRST1"), kNoDevice);  // already activated
  // A handle that names no device deactivates nothing (0); the real one gives 1 and is dead
  // afterwards.
  EXPECT_EQ(HMQ_Deactivate(handle + 500), 0);
  EXPECT_EQ(HMQ_Deactivate(handle), 1);
  EXPECT_EQ(HMQ_M_GetNumPixels(handle, &pixels), kFailed);
  // After Deactivate the entry is available again.
  EXPECT_EQ(List().at(0).Status, 1);
}

TEST(Lists, SerialFirstWithPortMinusOneAndOnlyTheGivenPort) {
  Rig rig;
  sim::Hx110Model& com1 = rig.AddPty(1, Options("SERIALONE"));
  sim::Hx110Model& com3 = rig.AddPty(3, Options("SERIALTRE"));
  rig.AddUsb(1, Options("USBDEVICE"));
  // COM1, COM3, then USB: the result is the USB device's 0.
  EXPECT_EQ(HMQ_Init(-1), 0);
  EXPECT_EQ(Serials(), (std::vector<std::string>{"SERIALONE", "SERIALTRE", "USBDEVICE"}));
  char serial[10] = {};
  EXPECT_EQ(HMQ_GetSerialNumber(serial), 0);  // the first listed becomes current
  EXPECT_STREQ(serial, "SERIALONE");
  unsigned required = 0;
  EXPECT_EQ(HMQ_GetList(0, &required, nullptr), 0);
  // Three entries need 33 bytes, 11 per entry.
  EXPECT_EQ(required, 33u);
  // An activated serial device: the probe's second open of its port fails
  // (5), the device sees no identification and stays activated.
  const int handle = HMQ_Activate("SERIALTRE");
  ASSERT_NE(handle, kNoDevice);
  com3.ClearLog();
  const auto list = List();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].Status, 2);
  EXPECT_EQ(Identifications(com3), 0u);

  HMQ_Done();
  com1.ClearLog();
  // With a port number only that COM port is probed: COM1 gets no command and 3 is returned.
  EXPECT_EQ(HMQ_Init(3), 3);
  EXPECT_EQ(Serials(), (std::vector<std::string>{"SERIALTRE"}));
  EXPECT_TRUE(com1.Log().empty());
}

// Holds a port through the library in a process of its own (the test
// binary run again) until its standard input closes.
void HoldThePortOfTheVariable() {
  // The child holds the port named by the variable: it initializes on that port and activates the
  // single device found.
  const char* port = std::getenv(kHolderVariable);
  UseTestEnvironment();
  platform::SetTimingOverrides(kTimings);
  ASSERT_GT(HMQ_Init(std::atoi(port)), 0);
  const auto list = List();
  ASSERT_EQ(list.size(), 1u);
  ASSERT_NE(HMQ_Activate(list[0].SerialNumber), kNoDevice);
  // The leading newline keeps the marker on a line of its own, whatever the test framework printed
  // before it.
  std::printf("\nholding\n");
  std::fflush(stdout);
  char c;
  // The child blocks until the parent closes its end of the stdin pipe, then ends the library.
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  HMQ_Done();
}
// Registered under the Holder suite, which the exec filter in HolderProcess selects.
[[maybe_unused]] const bool kChildRoleRegistered =
    platform::testing::RegisterChildRole("Holder", "HoldsThePortOfItsVariable", kHolderVariable,
                                         &HoldThePortOfTheVariable, __FILE__, __LINE__);

class HolderProcess {
 public:
  // Re-runs this binary with the pipes as its stdin and stdout; 127 means exec failed. If a pipe
  // cannot be made, no child exists and Holding returns false once its wait ends.
  explicit HolderProcess(int port) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::close(in[1]);
      ::close(out[0]);
      ::setenv(kHolderVariable, std::to_string(port).c_str(), 1);
      ::execl("/proc/self/exe", "holder", "--gtest_filter=Holder.*", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent closes its copies of the child's ends, so closing toChild_ later gives the child
    // end-of-file.
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  // Waits (bounded) for the child's word that it holds the port.
  bool Holding() {
    std::string seen;
    pollfd p{fromChild_, POLLIN, 0};
    // Each poll waits up to 20 s, and output is collected across reads because the marker can
    // arrive split. A read of zero or less means the child ended or closed its output.
    while (::poll(&p, 1, 20000) > 0) {
      char buffer[256];
      const ssize_t n = ::read(fromChild_, buffer, sizeof buffer);
      if (n <= 0) return false;
      seen.append(buffer, static_cast<std::size_t>(n));
      if (seen.find("\nholding\n") != std::string::npos) return true;
    }
    return false;
  }
  // Releases the port: the child ends; its exit status.
  int Release() {
    // Closing stdin ends the child's read loop; waitpid then collects its exit status.
    if (toChild_ >= 0) ::close(toChild_);
    toChild_ = -1;
    int status = -1;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (fromChild_ >= 0) ::close(fromChild_);
    fromChild_ = -1;
    return status;
  }
  // The child never outlives the test, even when an assertion returns early.
  ~HolderProcess() { Release(); }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
};

TEST(Lists, APortHeldByAnotherProcessIsNotListedUntilReleased) {
  Rig rig;
  rig.AddPty(1, Options("SERIALONE"));
  rig.AddPty(2, Options("SERIALTWO"));
  ASSERT_EQ(HMQ_Init(-1), 2);
  EXPECT_EQ(Serials(), (std::vector<std::string>{"SERIALONE", "SERIALTWO"}));
  HolderProcess holder(2);
  ASSERT_TRUE(holder.Holding());
  // While another process holds COM2, the update skips it; it is listed again once released.
  EXPECT_EQ(Serials(), (std::vector<std::string>{"SERIALONE"}));
  const int status = holder.Release();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Serials(), (std::vector<std::string>{"SERIALONE", "SERIALTWO"}));
}

TEST(Lists, AnUnpluggedActivatedDeviceIsGoneWithItsHandle) {
  Rig rig;
  sim::Hx110Model& model = rig.AddUsb(1, Options("UNPLUGGED"));
  ASSERT_EQ(HMQ_Init(0), 0);
  const int handle = HMQ_Activate("UNPLUGGED");
  ASSERT_NE(handle, kNoDevice);
  // The unplug ends the device: the list is empty, the handle is dead and Deactivate finds
  // nothing.
  model.UnplugUsb();
  EXPECT_TRUE(List().empty());
  int pixels = 0;
  EXPECT_EQ(HMQ_M_GetNumPixels(handle, &pixels), kFailed);
  EXPECT_EQ(HMQ_Deactivate(handle), 0);
}

TEST(Lists, RegisteredWindowSeesArrivalAndRemoval) {
  Rig rig;
  // A device-less init fails, yet Register still works and reports later plug events to the
  // window.
  EXPECT_EQ(HMQ_Init(0), kFailed);
  TestWindow window;
  ASSERT_NE(HMQ_Register(window.id), 0);
  sim::Hx110Model& model = rig.AddUsb(4, Options("HOTPLUG01"));
  auto arrival = window.Wait(platform::WM_DEVICECHANGE);
  ASSERT_TRUE(arrival.has_value());
  EXPECT_EQ(arrival->wParam, platform::DBT_DEVICEARRIVAL);
  model.UnplugUsb();
  auto removal = window.Wait(platform::WM_DEVICECHANGE);
  ASSERT_TRUE(removal.has_value());
  EXPECT_EQ(removal->wParam, platform::DBT_DEVICEREMOVECOMPLETE);
}

// --- The identification switch ------------------------------------------------------------

TEST(IdentificationSwitch, APresentOlderModelIsFoundByTheRetry) {
  Rig rig;
  sim::ModelOptions older = Options("OLDERFW01");
  // The model ignores 0x0F and answers only the alternative identification.
  older.olderFirmware = true;  // ignores 0x0F
  rig.AddUsb(1, older);
  EXPECT_EQ(HMQ_Init(0), 0);
  EXPECT_EQ(Serials(), (std::vector<std::string>{"OLDERFW01"}));
}

TEST(IdentificationSwitch, AnOlderModelPluggedInAfterADevicelessInitIsFound) {
  Rig rig;
  EXPECT_EQ(HMQ_Init(0), kFailed);
  sim::ModelOptions older = Options("OLDERFW02");
  older.olderFirmware = true;
  rig.AddUsb(1, older);
  // The list update after the device-less init finds the device with the retry.
  EXPECT_EQ(Serials(), (std::vector<std::string>{"OLDERFW02"}));
  EXPECT_NE(HMQ_Activate("OLDERFW02"), kNoDevice);
}

// --- Mends ---------------------------------------------------------------------------------

// An Activate whose connect fails keeps no dead device: it answers 1000 and
// the next Activate of the same serial connects afresh, whether or not a
// device was activated before.
TEST(Mends, AFailedActivateLeavesNoDeadDevice) {
  for (const bool activatedBefore : {false, true}) {
    SCOPED_TRACE(activatedBefore);
    Rig rig;
    rig.AddUsb(1, Options("OTHERDEV1"));
    sim::Hx110Model& model = rig.AddUsb(2, Options("SILENTDEV"));
    ASSERT_EQ(HMQ_Init(0), 0);
    if (activatedBefore) {
      ASSERT_NE(HMQ_Activate("OTHERDEV1"), kNoDevice);
    }
    // Only the first Activate's identification goes unanswered; the second connects.
    model.Faults().Add(kSilentIdentification);
    EXPECT_EQ(HMQ_Activate("SILENTDEV"), kNoDevice);
    const int handle = HMQ_Activate("SILENTDEV");
    ASSERT_NE(handle, kNoDevice);
    int pixels = 0;
    EXPECT_EQ(HMQ_M_GetNumPixels(handle, &pixels), 0);
    EXPECT_EQ(pixels, 2048);
  }
}

// An activated device unplugged and plugged in again at the same place: the
// update that finds it ends the entry's old device, lists it available and
// lets Activate connect afresh, whether a list was read while it was away
// (the entry went and came back with a new handle), its old handle was
// deactivated meanwhile (1 while the entry stays, as the bridge does at a
// removal), or neither.  A device still held keeps status 2 and its
// connection.
TEST(Mends, AnActivatedDevicePluggedInAgainIsActivatedAfresh) {
  struct Case {
    const char* name;
    bool listWhileAway;
    bool deactivateWhileAway;
  };
  const Case cases[] = {
      {"nothing while away", false, false},
      {"a list while away", true, false},
      {"Deactivate of the old handle while away", false, true},
      {"a list and Deactivate while away", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const sim::ModelOptions options = Options("REPLUGGED");
    sim::Hx110Model& model = rig.AddUsb(1, options);
    rig.AddUsb(2, Options("STAYSHELD"));
    ASSERT_EQ(HMQ_Init(0), 0);
    const int held = HMQ_Activate("STAYSHELD");
    ASSERT_NE(held, kNoDevice);
    const int handle = HMQ_Activate("REPLUGGED");
    ASSERT_NE(handle, kNoDevice);
    int pixels = 0;
    ASSERT_EQ(HMQ_M_GetNumPixels(handle, &pixels), 0);

    model.UnplugUsb();
    if (c.listWhileAway) {
      EXPECT_EQ(Serials(), (std::vector<std::string>{"STAYSHELD"}));
    }
    if (c.deactivateWhileAway) {
      // The old handle still names its entry, giving 1, unless a list taken while the device was
      // away has already removed the entry, giving 0.
      EXPECT_EQ(HMQ_Deactivate(handle), c.listWhileAway ? 0 : 1);
    }
    ASSERT_TRUE(model.ReplugUsb());

    const std::vector<DeviceSerialEntry> list = List();
    ASSERT_EQ(list.size(), 2u);
    for (const DeviceSerialEntry& e : list) {
      // The held device keeps status 2; the replugged one becomes available.
      EXPECT_EQ(e.Status, std::string(e.SerialNumber) == "STAYSHELD" ? 2 : 1) << e.SerialNumber;
    }
    // The old device went with the update: the old handle names no device
    // until the activation (the same handle while the entry stayed).
    EXPECT_EQ(HMQ_M_GetNumPixels(handle, &pixels), kFailed);
    model.ClearLog();
    const int again = HMQ_Activate("REPLUGGED");
    ASSERT_NE(again, kNoDevice);
    if (!c.listWhileAway) {
      // The handle is reused only when the entry was never removed.
      EXPECT_EQ(again, handle);
    }
    EXPECT_EQ(Identifications(model), 1u);  // connected afresh

    TestWindow window;
    // A full measurement proves the fresh connection works end to end.
    ASSERT_EQ(HMQ_M_SetPixelSelection(again, 0, 100, 199), 0);
    ASSERT_EQ(HMQ_M_Measure(again, 7, 1, window.id), 0);
    const auto ready = window.Wait(platform::WM_MEASREADY);
    ASSERT_TRUE(ready.has_value());
    EXPECT_EQ(platform::CodeFromWParam(ready->wParam), 0);
    // Pixels 100 to 199 give 100 values.
    std::vector<double> values(100);
    ASSERT_EQ(HMQ_M_GetScopeData(again, 0, values.data()), 0);
    EXPECT_EQ(values, ExpectedValues(options, 0, 100, 199, 7));

    // Held devices stay activated and connected through further updates.
    const std::vector<DeviceSerialEntry> later = List();
    ASSERT_EQ(later.size(), 2u);
    for (const DeviceSerialEntry& e : later) EXPECT_EQ(e.Status, 2) << e.SerialNumber;
    EXPECT_EQ(HMQ_M_GetNumPixels(held, &pixels), 0);
    EXPECT_EQ(HMQ_M_GetNumPixels(again, &pixels), 0);
    EXPECT_EQ(HMQ_Deactivate(again), 1);
    EXPECT_EQ(HMQ_M_GetNumPixels(again, &pixels), kFailed);
  }
}

TEST(Mends, ASingleDeviceCallOnASilentFirstEntryFailsAndTriesAgain) {
  Rig rig;
  sim::Hx110Model& model = rig.AddUsb(1, Options("FIRSTDEV1"));
  ASSERT_EQ(HMQ_Init(0), 0);
  model.Faults().Add(kSilentIdentification);
  int pixels = 0;
  // The current-device call connects the first entry on demand; its failed connect is not kept, so
  // the next call connects.
  EXPECT_EQ(HMQ_GetNumPixels(&pixels), kFailed);
  EXPECT_EQ(HMQ_GetNumPixels(&pixels), 0);  // connected now
  EXPECT_EQ(pixels, 2048);
}

// --- Measurement ------------------------------------------------------------------------------

TEST(Measurement, OneMeasurementPostsItsHandleAndReadsTheModelsValues) {
  Rig rig;
  const sim::ModelOptions options = Options("MEASURE01", 2);
  rig.AddUsb(1, options);
  ASSERT_EQ(HMQ_Init(0), 0);
  const int handle = HMQ_Activate("MEASURE01");
  ASSERT_NE(handle, kNoDevice);
  ASSERT_EQ(HMQ_M_SetPixelSelection(handle, 0, 100, 199), 0);
  std::vector<double> values(100);
  EXPECT_EQ(HMQ_M_GetScopeData(handle, 0, values.data()), kNoData);
  EXPECT_EQ(HMQ_M_GetScopeData(handle, 2, values.data()), kChannel);
  TestWindow window;
  ASSERT_EQ(HMQ_M_Measure(handle, 7, 1, window.id), 0);
  const auto ready = window.Wait(platform::WM_MEASREADY);
  ASSERT_TRUE(ready.has_value());
  // lParam carries the handle of the device that measured.
  EXPECT_EQ(static_cast<int>(ready->lParam), handle);
  EXPECT_EQ(platform::CodeFromWParam(ready->wParam), 0);
  // PollScan reports the ready scan once and then 0.
  EXPECT_EQ(HMQ_M_PollScan(handle), 1);
  EXPECT_EQ(HMQ_M_PollScan(handle), 0);
  ASSERT_EQ(HMQ_M_GetScopeData(handle, 0, values.data()), 0);
  EXPECT_EQ(values, ExpectedValues(options, 0, 100, 199, 7));
}

TEST(Measurement, SeveralDevicesAtOnceEachWithItsOwnHandleAndValues) {
  Rig rig;
  struct Unit {
    std::string serial;
    std::uint32_t ms;
    sim::ModelOptions options;
    int handle = kNoDevice;
  };
  // Each unit has its own integration time, and its dark level is offset by that time, so the
  // readings of the three models differ.
  std::vector<Unit> units = {{"SERIAL001", 5, {}}, {"SERIAL002", 11, {}}, {"USBUNIT01", 17, {}}};
  for (Unit& u : units) {
    u.options = Options(u.serial);
    u.options.light.darkEven = 300.0 + u.ms;  // each model its own readings
  }
  rig.AddPty(1, units[0].options);
  rig.AddPty(2, units[1].options);
  rig.AddUsb(1, units[2].options);
  ASSERT_EQ(HMQ_Init(-1), 0);
  for (Unit& u : units) {
    u.handle = HMQ_Activate(u.serial.c_str());
    ASSERT_NE(u.handle, kNoDevice) << u.serial;
    ASSERT_EQ(HMQ_M_SetPixelSelection(u.handle, 0, 500, 563), 0);
  }
  TestWindow window;
  for (const Unit& u : units) {
    ASSERT_EQ(HMQ_M_Measure(u.handle, static_cast<int>(u.ms), 1, window.id), 0);
  }
  std::set<int> posted;
  // One message per unit, collected by handle; the set size shows that no handle was posted twice.
  for (std::size_t k = 0; k < units.size(); ++k) {
    const auto ready = window.Wait(platform::WM_MEASREADY);
    ASSERT_TRUE(ready.has_value());
    EXPECT_EQ(platform::CodeFromWParam(ready->wParam), 0);
    posted.insert(static_cast<int>(ready->lParam));
  }
  EXPECT_EQ(posted.size(), units.size());
  for (const Unit& u : units) {
    SCOPED_TRACE(u.serial);
    EXPECT_EQ(posted.count(u.handle), 1u);
    std::vector<double> values(64);
    ASSERT_EQ(HMQ_M_GetScopeData(u.handle, 0, values.data()), 0);
    EXPECT_EQ(values, ExpectedValues(u.options, 0, 500, 563, u.ms));
  }
}

// --- Endings ---------------------------------------------------------------------------------

// A measurement whose device is ended while it waits for an answer (the
// model keeps the pass command's answer back) posts its end once: -1011, to
// its window, before the ending call returns.  Nothing comes after it, to
// that window or to one of the next session, within the pass's own wait
// (default timing) and more.
void EndingsWhileAnAnswerIsAwaited(bool usb) {
  // Three endings times four kinds give 12 runs, each on a fresh Rig.
  enum class Ending { kDeactivate, kDone, kListAfterUnplug };
  enum class Kind { kNormal, kAveraged, kStored, kInterval };
  const std::pair<Ending, const char*> endings[] = {{Ending::kDeactivate, "HMQ_Deactivate"},
                                                    {Ending::kDone, "HMQ_Done"},
                                                    {Ending::kListAfterUnplug, "unplug, list"}};
  const std::pair<Kind, const char*> kinds[] = {{Kind::kNormal, "normal"},
                                                {Kind::kAveraged, "device-averaged"},
                                                {Kind::kStored, "stored"},
                                                {Kind::kInterval, "interval"}};
  // Longer than any of these passes waits for its answer (averages 2 of
  // 5 ms: 2 x 33 + 1000 ms); the stored one waits without limit.
  constexpr std::uint32_t kQuietMs = 1300;
  for (const auto& [ending, endingName] : endings) {
    for (const auto& [kind, kindName] : kinds) {
      SCOPED_TRACE(std::string(endingName) + ", " + kindName);
      Rig rig;
      sim::Hx110Model& model =
          usb ? rig.AddUsb(1, Options("ENDING001")) : rig.AddPty(1, Options("ENDING001"));
      ASSERT_EQ(HMQ_Init(usb ? 0 : 1), usb ? 0 : 1);
      const int handle = HMQ_Activate("ENDING001");
      ASSERT_NE(handle, kNoDevice);
      if (kind == Kind::kStored) {
        unsigned count = 3;
        // The stored kind first turns on store-to-RAM with 3 scans; it returns 1.
        ASSERT_EQ(HMQ_M_SetStoreToRAM(handle, &count), 1);
      }
      model.ClearLog();
      // The model withholds its answer to the measure command, so the pass stays waiting.
      model.Faults().Add({simulators::device_frame::FaultKind::kNoAnswer, sim::kMeasure});
      TestWindow window;
      // The quiet window below is measured from here.
      const std::uint64_t sent = platform::MonotonicMs();
      switch (kind) {
        case Kind::kNormal:
        case Kind::kStored:
          ASSERT_EQ(HMQ_M_Measure(handle, 5, 1, window.id), 0);
          break;
        case Kind::kAveraged:
          ASSERT_EQ(HMQ_M_Measure(handle, 5, 2, window.id), 0);
          break;
        case Kind::kInterval:
          ASSERT_EQ(HMQ_M_MeasureByInterval(handle, 5, 1, 100, window.id), 0);
          break;
      }
      // The ending happens only after the model has received the command, so the pass is waiting
      // for its answer.
      ASSERT_TRUE(model.WaitForCommands(1, 10000));
      switch (ending) {
        case Ending::kDeactivate:
          EXPECT_EQ(HMQ_Deactivate(handle), 1);
          break;
        case Ending::kDone:
          EXPECT_EQ(HMQ_Done(), 0);
          break;
        case Ending::kListAfterUnplug:
          if (usb) {
            model.UnplugUsb();
          } else {
            model.ClosePty();
          }
          EXPECT_TRUE(List().empty());
          break;
      }
      // What the call posted is queued now.
      std::vector<platform::WindowMessage> posted;
      platform::WindowMessage m;
      // A zero wait drains only what is already queued, so the single post must have arrived
      // before the ending call returned.
      while (platform::NextMessage(m, 0) == platform::NextMessageResult::kMessage)
        if (m.message == platform::WM_MEASREADY) posted.push_back(m);
      ASSERT_EQ(posted.size(), 1u);
      EXPECT_EQ(posted[0].window, window.id);
      EXPECT_EQ(static_cast<int>(posted[0].lParam), handle);
      EXPECT_EQ(platform::CodeFromWParam(posted[0].wParam), kNoData);
      // A later session with a window of its own hears nothing of it.
      if (ending != Ending::kListAfterUnplug) {
        HMQ_Done();
        ASSERT_EQ(HMQ_Init(usb ? 0 : 1), usb ? 0 : 1);
      }
      TestWindow later;
      const std::uint64_t quietEnd = sent + kQuietMs;
      // The remaining time is recomputed on each loop, so the wait ends exactly at quietEnd; any
      // WM_MEASREADY seen in that time fails.
      for (std::uint64_t now = platform::MonotonicMs(); now < quietEnd;
           now = platform::MonotonicMs()) {
        if (platform::NextMessage(m, static_cast<std::uint32_t>(quietEnd - now)) ==
            platform::NextMessageResult::kMessage)
          EXPECT_NE(m.message, platform::WM_MEASREADY) << m.window << " " << m.wParam;
      }
    }
  }
}

TEST(Endings, AMeasurementEndedWhileItWaitsPostsOnceBeforeTheCallReturnsOnPty) {
  EndingsWhileAnAnswerIsAwaited(false);
}

TEST(Endings, AMeasurementEndedWhileItWaitsPostsOnceBeforeTheCallReturnsOnUsb) {
  EndingsWhileAnAnswerIsAwaited(true);
}

// --- Concurrency ----------------------------------------------------------------------------

// A call on an activated device does not wait behind an update that is
// probing a silent port.
TEST(Concurrency, DeviceCallsDoNotWaitForAnUpdatesProbes) {
  Rig rig;
  // Lengthens the identification time-out so the update stays blocked on the silent port
  // throughout the call below.
  ASSERT_TRUE(platform::SetTimingOverrides(std::string(kTimings) + ";hx110.identifyTimeout=3000"));
  rig.AddUsb(1, Options("BUSYLIST1"));
  sim::Hx110Model& silent = rig.AddPty(2, Options("SILENTCOM"));
  ASSERT_EQ(HMQ_Init(-1), 0);
  const int handle = HMQ_Activate("BUSYLIST1");
  ASSERT_NE(handle, kNoDevice);
  silent.ClearLog();
  silent.Faults().Add(kSilentIdentification);
  std::atomic<bool> updated{false};
  std::thread update([&] {
    List();
    updated = true;
  });
  // Once the silent model has received a command, the update is inside its probe.
  ASSERT_TRUE(silent.WaitForCommands(1, 10000));  // the update waits for its answer now
  int pixels = 0;
  EXPECT_EQ(HMQ_M_GetNumPixels(handle, &pixels), 0);
  EXPECT_EQ(pixels, 2048);
  // The device call returned while the update was still blocked.
  EXPECT_FALSE(updated.load());
  update.join();
}

// Updates of the list while other threads measure, read, deactivate and end
// the library: every call returns, nothing is used after it was destroyed.
TEST(Concurrency, ListUpdatesRaceMeasurementsDeactivationAndDone) {
  // Three rounds, each racing list updates, measurements, repeated deactivation and activation,
  // and HMQ_Done. The results are ignored: the test only needs every call to return without a
  // crash.
  Rig rig;
  rig.AddUsb(1, Options("RACEUSB01"));
  rig.AddUsb(2, Options("RACEUSB02"));
  rig.AddPty(1, Options("RACESER01"));
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(HMQ_Init(-1), 0);
    const int a = HMQ_Activate("RACEUSB01");
    const int b = HMQ_Activate("RACEUSB02");
    const int c = HMQ_Activate("RACESER01");
    ASSERT_NE(a, kNoDevice);
    ASSERT_NE(b, kNoDevice);
    ASSERT_NE(c, kNoDevice);
    stop = false;
    threads.emplace_back([&] {
      while (!stop) List();
    });
    for (const int h : {a, b}) {
      // The handle is captured by value, since the loop variable ends before the thread does.
      threads.emplace_back([&, h] {
        std::vector<double> values(2048);
        while (!stop) {
          HMQ_M_Measure(h, 2, 1, 0);
          HMQ_M_GetScopeData(h, 0, values.data());
          HMQ_M_PollScan(h);
        }
      });
    }
    threads.emplace_back([&, c] {
      int pixels = 0;
      while (!stop) {
        HMQ_M_GetNumPixels(c, &pixels);
        HMQ_Deactivate(c);
        HMQ_Activate("RACESER01");
      }
    });
    threads.emplace_back([&] {
      while (!stop) {
        HMQ_Done();
        HMQ_Activate("RACEUSB01");
        // A current-device call with a null pointer, made right after the library was ended.
        HMQ_GetNumPixels(nullptr);
      }
    });
    // Let them run a few updates' worth, then end.
    for (int k = 0; k < 3; ++k) List();
    stop = true;
    for (auto& t : threads) t.join();
    threads.clear();
    // The library ends after the joins, so each round starts from HMQ_Init.
    HMQ_Done();
  }
}

// --- Process end ------------------------------------------------------------------------------

constexpr char kExitingChildVariable[] = "HX110_TEST_EXITING_CHILD";
// Several children, because each exit lands at a different point inside the threads' calls.
constexpr int kExitingChildren = 6;

// Run as a child of the next test: host threads measure, read, list and
// activate on a device while the main thread ends the process by exit(),
// as System.exit does; the threads are still inside their calls while the
// library ends.
void EndWhileThreadsAreInsideCalls() {
  UseTestEnvironment();
  platform::SetTimingOverrides(kTimings);
  // Leaked on purpose: no destructor runs at exit, so the models stay in place while the library
  // ends.
  static Rig* rig = new Rig();  // the models outlive the exit: they are never destroyed
  rig->AddUsb(1, Options("EXITUSB01"));
  ASSERT_EQ(HMQ_Init(0), 0);
  const int handle = HMQ_Activate("EXITUSB01");
  ASSERT_NE(handle, kNoDevice);
  constexpr int kThreads = 4;
  // Static, so the detached threads can keep counting after this function has exited.
  static std::atomic<int> calls[kThreads];
  const std::function<void()> loops[kThreads] = {
      [handle] {
        std::vector<double> values(2048);
        for (;;) {
          HMQ_M_Measure(handle, 2, 1, 0);
          HMQ_M_GetScopeData(handle, 0, values.data());
          HMQ_M_PollScan(handle);
          ++calls[0];
        }
      },
      [handle] {
        int pixels = 0;
        for (;;) {
          HMQ_M_GetNumPixels(handle, &pixels);
          ++calls[1];
        }
      },
      [] {
        for (;;) {
          List();
          ++calls[2];
        }
      },
      [] {
        for (;;) {
          HMQ_Activate("EXITUSB01");
          HMQ_GetNumPixels(nullptr);
          ++calls[3];
        }
      },
  };
  // Detached threads are still inside their calls when exit() runs.
  for (const auto& loop : loops) std::thread(loop).detach();
  // Every thread is under way before the process ends.
  for (const auto& count : calls) {
    while (count.load() < 3) std::this_thread::yield();
  }
  // exit() runs the library's process-end handling while the threads are still inside their calls.
  std::exit(0);
}
[[maybe_unused]] const bool kExitingChildRegistered =
    platform::testing::RegisterChildRole("ProcessEnd", "ExitingChild", kExitingChildVariable,
                                         &EndWhileThreadsAreInsideCalls, __FILE__, __LINE__);

// A process that ends while host threads are inside the library's calls
// ends cleanly: nothing the calls use is freed under them.
TEST(ProcessEnd, ExitWhileThreadsAreInsideCallsEndsCleanly) {
  std::vector<pid_t> children;
  for (int i = 0; i < kExitingChildren; ++i) {
    // Each child re-runs this binary with the variable set, selecting the ExitingChild role.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv(kExitingChildVariable, "1", 1);
      ::execl("/proc/self/exe", "exiting", "--gtest_filter=ProcessEnd.ExitingChild",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  // A sanitizer report can stall a child in its runtime: a child that has
  // not ended within the bound is ended and counts as failed.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (const pid_t pid : children) {
    int status = -1;
    pid_t ended = 0;
    // Polled every 10 ms, so a stalled child is noticed without blocking on it.
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < bound)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A child still running at the bound is killed and reaped so it does not linger.
    if (ended == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "child " << pid << " did not end";
      continue;
    }
    // Each child must exit normally with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "child " << pid << " status " << status;
  }
}

}  // namespace
