// libhx2040 through its C interface only (hx2040.h and the exports), with
// HX2040 device models on ptys (mapped as COM ports through
// SYSTEM_SERIAL_PORTS, so no real port is touched) and on the simulated USB
// bus.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/messages.hpp"
#include "platform/module.hpp"
#include "platform/serial/serial_ports.hpp"
#include "platform/timing.hpp"
#include "platform/usb/backend.hpp"
#include "platform/window.hpp"
#include "simulators/hx2040/hx2040_model.hpp"
#include "spectrometer/hx2040/engine/protocol.hpp"
#include "spectrometer/hx2040/hx2040.h"
#include "spectrometer/hx2040/tests/c_interface_rig.hpp"

namespace {

using namespace hx2040_c_test;

// Every export but HMQ_Init, with what it answers without a manager.
struct NoManagerRow {
  // Printed after a failing row, so the message names the export that answered wrongly.
  const char* name;
  // Called afresh on each check, so the same rows serve both before HMQ_Init and after HMQ_Done.
  std::function<int()> call;
  // kNoManager for most exports. HMQ_Deactivate, HMQ_Register and HMQ_Done answer 0, and
  // HMQ_GetHandleFromSerial answers kNoDevice.
  int expected;
};

// The arguments live in statics. The lambdas capture nothing, yet the pointers they pass still
// point at live storage when the rows are called after this function has returned. The large
// buffers give any write room, although without a manager nothing is expected to be written.
std::vector<NoManagerRow> NoManagerRows() {
  static unsigned u = 0;
  static unsigned short us = 0;
  static double values[4096];
  static unsigned char bytes[4096];
  static float f = 0;
  static char text[64];
  static MeasConfig meas{};
  static DeviceConfig config{};
  static DeviceIdentity id{};
  const unsigned char six[6] = {};
  (void)six;
  // HMQ_GetList is given 75, the size that one DeviceIdentity entry takes in the List test below.
  // Handle 1 is an arbitrary handle, since without a manager no handle is known.
  return {
      {"HMQ_GetNrOfDevices", [] { return HMQ_GetNrOfDevices(); }, kNoManager},
      {"HMQ_GetList", [] { return HMQ_GetList(75, &u, &id); }, kNoManager},
      {"HMQ_Activate", [] { return HMQ_Activate(&id); }, kNoManager},
      {"HMQ_Deactivate", [] { return HMQ_Deactivate(1); }, 0},
      {"HMQ_GetHandleFromSerial", [] { return HMQ_GetHandleFromSerial("SIM000001"); }, kNoDevice},
      {"HMQ_Register", [] { return HMQ_Register(1); }, 0},
      {"HMQ_PrepareMeasure", [] { return HMQ_PrepareMeasure(1, &meas); }, kNoManager},
      {"HMQ_Measure", [] { return HMQ_Measure(1, 0, 1); }, kNoManager},
      {"HMQ_GetLambda", [] { return HMQ_GetLambda(1, values); }, kNoManager},
      {"HMQ_GetNumPixels", [] { return HMQ_GetNumPixels(1, &us); }, kNoManager},
      {"HMQ_GetParameter", [] { return HMQ_GetParameter(1, sizeof config, &u, &config); },
       kNoManager},
      {"HMQ_GetSecure", [] { return HMQ_GetSecure(1, 2044, "x", &u, bytes); }, kNoManager},
      {"HMQ_GetScopeData", [] { return HMQ_GetScopeData(1, &u, values); }, kNoManager},
      {"HMQ_GetSaturatedPixels", [] { return HMQ_GetSaturatedPixels(1, bytes); }, kNoManager},
      {"HMQ_GetAnalogIn", [] { return HMQ_GetAnalogIn(1, 0, &f); }, kNoManager},
      {"HMQ_GetDigIn", [] { return HMQ_GetDigIn(1, 0, bytes); }, kNoManager},
      {"HMQ_GetVersionInfo", [] { return HMQ_GetVersionInfo(1, text, text + 16, text + 32); },
       kNoManager},
      {"HMQ_SaveSpectraToSDCard", [] { return HMQ_SaveSpectraToSDCard(1, 0, 0, bytes, 1); },
       kNoManager},
      {"HMQ_SetParameter", [] { return HMQ_SetParameter(1, &config); }, kNoManager},
      {"HMQ_SetSecure", [] { return HMQ_SetSecure(1, "x", bytes); }, kNoManager},
      {"HMQ_SetAnalogOut", [] { return HMQ_SetAnalogOut(1, 0, 1.0f); }, kNoManager},
      {"HMQ_SetDigOut", [] { return HMQ_SetDigOut(1, 0, 1); }, kNoManager},
      {"HMQ_PollScan", [] { return HMQ_PollScan(1); }, kNoManager},
      {"HMQ_SetPwmOut", [] { return HMQ_SetPwmOut(1, 0, 100, 50); }, kNoManager},
      {"HMQ_StopMeasure", [] { return HMQ_StopMeasure(1); }, kNoManager},
      {"HMQ_SetSyncMode", [] { return HMQ_SetSyncMode(1, 1); }, kNoManager},
      {"HMQ_GetFileSize", [] { return HMQ_GetFileSize(1, "A.TXT", &u); }, kNoManager},
      {"HMQ_GetFile", [] { return HMQ_GetFile(1, "A.TXT", bytes, 3); }, kNoManager},
      {"HMQ_GetFirstFile", [] { return HMQ_GetFirstFile(1, text); }, kNoManager},
      {"HMQ_GetNextFile", [] { return HMQ_GetNextFile(1, "A.TXT", text); }, kNoManager},
      {"HMQ_DeleteFile", [] { return HMQ_DeleteFile(1, "A.TXT"); }, kNoManager},
      {"HMQ_SetPrescanMode", [] { return HMQ_SetPrescanMode(1, 1); }, kNoManager},
      {"HMQ_UseHighResAdc", [] { return HMQ_UseHighResAdc(1, 1); }, kNoManager},
      {"HMQ_GetFirstDirectory", [] { return HMQ_GetFirstDirectory(1, text); }, kNoManager},
      {"HMQ_GetNextDirectory", [] { return HMQ_GetNextDirectory(1, "D", text); }, kNoManager},
      {"HMQ_DeleteDirectory", [] { return HMQ_DeleteDirectory(1, "D"); }, kNoManager},
      {"HMQ_SetDirectory", [] { return HMQ_SetDirectory(1, bytes); }, kNoManager},
      {"HMQ_GetDarkPixelData", [] { return HMQ_GetDarkPixelData(1, values); }, kNoManager},
      {"HMQ_Done", [] { return HMQ_Done(); }, 0},
  };
}

void ExpectNoManagerAnswers(const char* when) {
  // Labels each failure with the phase, so a failure before HMQ_Init can be told from one after
  // HMQ_Done.
  SCOPED_TRACE(when);
  for (const NoManagerRow& row : NoManagerRows()) {
    EXPECT_EQ(row.call(), row.expected) << row.name;
  }
  char version[16] = {};
  EXPECT_EQ(HMQ_GetDLLVersion(version), 0);
  EXPECT_STRNE(version, "0.0.0.0");
}

// An empty port table makes HMQ_Init list nothing. The test then shows that HMQ_Done after a
// failed init leaves the library answering as it did before any init.
TEST(NoManager, BeforeInitAndAfterDoneOnlyTheNeutralAnswers) {
  Rig rig;
  rig.NoSerialPorts();
  ExpectNoManagerAnswers("before HMQ_Init");
  // -2 asks for every serial port; with the table empty none is found, so the answer is
  // kNoneListed.
  EXPECT_EQ(HMQ_Init(-2), kNoneListed);
  EXPECT_EQ(HMQ_Done(), 0);
  ExpectNoManagerAnswers("after HMQ_Done");
}

// The library file is found through the module that holds HMQ_Init. The check therefore reads the
// file the loader actually mapped, not a path guessed from the build.
TEST(Exports, ExactlyTheFortyOneNames) {
  // The file the loader mapped for this process.
  const std::string path =
      platform::ModulePath(platform::ModuleOf(reinterpret_cast<const void*>(&HMQ_Init)));
  ASSERT_FALSE(path.empty());
  // nm -D --defined-only prints the dynamic symbols the file defines, one per line: address, kind
  // letter, name. The path is quoted so that spaces in it survive the shell.
  const std::string command = "nm -D --defined-only '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char address[64], kind[8], name[256];
    // Lines that do not split into three fields are skipped.
    if (std::sscanf(line, "%63s %7s %255s", address, kind, name) != 3) continue;
    if (std::string(kind) == "A") continue;  // version node names
    std::string n = name;
    // A symbol version suffix is cut at the first '@', so a versioned export compares equal to its
    // bare name.
    if (const auto at = n.find('@'); at != std::string::npos) n.resize(at);
    names.insert(n);
  }
  pclose(pipe);
  // Comparing whole sets fails on an extra export as well as on a missing one. There are 41 names
  // here: the 39 rows of NoManagerRows plus HMQ_Init and HMQ_GetDLLVersion.
  const std::set<std::string> expected = {"HMQ_Init",
                                          "HMQ_Done",
                                          "HMQ_GetNrOfDevices",
                                          "HMQ_GetList",
                                          "HMQ_Activate",
                                          "HMQ_Deactivate",
                                          "HMQ_GetHandleFromSerial",
                                          "HMQ_Register",
                                          "HMQ_PrepareMeasure",
                                          "HMQ_Measure",
                                          "HMQ_GetLambda",
                                          "HMQ_GetNumPixels",
                                          "HMQ_GetParameter",
                                          "HMQ_GetSecure",
                                          "HMQ_GetScopeData",
                                          "HMQ_GetSaturatedPixels",
                                          "HMQ_GetAnalogIn",
                                          "HMQ_GetDigIn",
                                          "HMQ_GetDLLVersion",
                                          "HMQ_GetVersionInfo",
                                          "HMQ_SaveSpectraToSDCard",
                                          "HMQ_SetParameter",
                                          "HMQ_SetSecure",
                                          "HMQ_SetAnalogOut",
                                          "HMQ_SetDigOut",
                                          "HMQ_PollScan",
                                          "HMQ_SetPwmOut",
                                          "HMQ_StopMeasure",
                                          "HMQ_SetSyncMode",
                                          "HMQ_GetFileSize",
                                          "HMQ_GetFile",
                                          "HMQ_GetFirstFile",
                                          "HMQ_GetNextFile",
                                          "HMQ_DeleteFile",
                                          "HMQ_SetPrescanMode",
                                          "HMQ_UseHighResAdc",
                                          "HMQ_GetFirstDirectory",
                                          "HMQ_GetNextDirectory",
                                          "HMQ_DeleteDirectory",
                                          "HMQ_SetDirectory",
                                          "HMQ_GetDarkPixelData"};
  // On a mismatch gtest prints both sets, which shows which names differ.
  EXPECT_EQ(names, expected);
}

// Three models: COM5 and COM7 on ptys, and one at place 1 on the simulated bus. The port argument
// picks what is searched: 0 the bus only, a positive number that one COM port, -1 every transport,
// -2 every serial port.
TEST(PortArgument, SelectsTheTransportsAndPorts) {
  Rig rig;
  rig.AddPty(5, "SER000005");
  rig.AddPty(7, "SER000007");
  rig.AddUsb(1, "USB000001");
  struct Case {
    short port;
    std::set<std::string> serials;
  };
  const Case cases[] = {
      {0, {"USB000001"}},
      {5, {"SER000005"}},
      {7, {"SER000007"}},
      {-1, {"USB000001", "SER000005", "SER000007"}},
      {-2, {"SER000005", "SER000007"}},
  };
  // HMQ_Init is called again without HMQ_Done in between. Each expected list holds only the chosen
  // transports, so each init replaces the earlier list rather than adding to it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    // HMQ_Init answers the number of devices it listed.
    EXPECT_EQ(HMQ_Init(c.port), static_cast<int>(c.serials.size()));
    EXPECT_EQ(Serials(), c.serials);
  }
}

TEST(PortArgument, UsbOnlyWithoutADeviceAnswersNoneAndKeepsTheManager) {
  Rig rig;
  rig.AddPty(5, "SER000005");
  // 0 searches only the bus; the model at COM5 is not looked at, so nothing is listed.
  EXPECT_EQ(HMQ_Init(0), kNoneListed);
  // The manager still exists after listing nothing: the count is 0 rather than kNoManager.
  EXPECT_EQ(HMQ_GetNrOfDevices(), 0);
  EXPECT_EQ(HMQ_GetHandleFromSerial("SER000005"), kNoDevice);
  EXPECT_EQ(HMQ_PollScan(1), kUnknownHandle);  // a manager, no such device
}

TEST(List, TooSmallAnswersZeroWithTheSizeAndStatusOneUntilExplicitActivation) {
  Rig rig;
  rig.AddPty(5, "SER000005");
  ASSERT_EQ(HMQ_Init(5), 1);
  unsigned required = 0;
  DeviceIdentity entry{};
  // A buffer one byte short of one entry lists nothing; the call answers 0 and writes the needed
  // size into required.
  EXPECT_EQ(HMQ_GetList(74, &required, &entry), 0);
  EXPECT_EQ(required, 75u);
  required = 0;
  ASSERT_EQ(HMQ_GetList(75, &required, &entry), 1);
  EXPECT_EQ(required, 0u);  // not written when the list fits
  EXPECT_STREQ(entry.SerialNumber, "SER000005");
  EXPECT_STREQ(entry.FriendlyName, "HX2040 SER000005");
  // Status 1: listed but not explicitly activated.
  EXPECT_EQ(entry.Status, 1);

  // Handle 1000 activates the first device, which is still reported as 1.
  unsigned short pixels = 0;
  // kNoDevice (1000) as a handle makes the library pick the first listed device implicitly.
  EXPECT_EQ(HMQ_GetNumPixels(kNoDevice, &pixels), 0);
  EXPECT_EQ(pixels, 256);
  ASSERT_EQ(HMQ_GetList(75, &required, &entry), 1);
  EXPECT_EQ(entry.Status, 1);

  // The explicit activation takes the device over; a second one is refused.
  const int handle = HMQ_Activate(&entry);
  // The explicit activation answers the device's own handle; HMQ_GetHandleFromSerial then gives
  // the same value.
  ASSERT_NE(handle, kNoDevice);
  EXPECT_EQ(HMQ_GetHandleFromSerial("SER000005"), handle);
  ASSERT_EQ(HMQ_GetList(75, &required, &entry), 1);
  // Status 2 marks the explicit activation, and a second HMQ_Activate on the same entry answers
  // kNoDevice.
  EXPECT_EQ(entry.Status, 2);
  EXPECT_EQ(HMQ_Activate(&entry), kNoDevice);
  EXPECT_EQ(HMQ_GetNumPixels(handle, &pixels), 0);
}

TEST(Activation, ActivatingTheSecondEndsTheOneHandleThousandActivated) {
  Rig rig;
  rig.AddPty(5, "SER000005");
  rig.AddPty(7, "SER000007");
  ASSERT_EQ(HMQ_Init(-2), 2);
  const int first = HMQ_GetHandleFromSerial("SER000005");
  const int second = HMQ_GetHandleFromSerial("SER000007");
  ASSERT_NE(first, kNoDevice);
  ASSERT_NE(second, kNoDevice);
  unsigned short pixels = 0;
  // The implicit activation through 1000 takes the first listed device, which is SER000005, so its
  // own handle works as well.
  EXPECT_EQ(HMQ_GetNumPixels(kNoDevice, &pixels), 0);
  EXPECT_EQ(HMQ_GetNumPixels(first, &pixels), 0);
  const DeviceIdentity id = Identity("SER000007");
  // The explicit activation of the second device answers the handle already known from its serial
  // number. It ends the implicit activation of the first, whose handle becomes unknown.
  EXPECT_EQ(HMQ_Activate(&id), second);
  EXPECT_EQ(HMQ_GetNumPixels(first, &pixels), kUnknownHandle);  // ended
  EXPECT_EQ(HMQ_GetNumPixels(second, &pixels), 0);
  const auto list = List();
  ASSERT_EQ(list.size(), 2u);
  // The list keeps its order. The first device is back at status 1; the second, explicitly
  // activated, is at 2.
  EXPECT_EQ(list[0].Status, 1);
  EXPECT_EQ(list[1].Status, 2);
  // The library version is filled also for a handle that is not listed.
  char fpga[16] = {}, firmware[16] = {}, library[16] = {};
  // An unknown handle answers kUnknownHandle but still fills in the library version. That version
  // is compared with HMQ_GetDLLVersion below.
  EXPECT_EQ(HMQ_GetVersionInfo(999, fpga, firmware, library), kUnknownHandle);
  char version[16] = {};
  ASSERT_EQ(HMQ_GetDLLVersion(version), 0);
  EXPECT_STREQ(library, version);
  // Deactivate answers 1 for an activated handle and 0 for an unknown one (999). Afterwards the
  // deactivated handle is unknown too.
  EXPECT_EQ(HMQ_Deactivate(second), 1);
  EXPECT_EQ(HMQ_Deactivate(999), 0);
  EXPECT_EQ(HMQ_GetNumPixels(second, &pixels), kUnknownHandle);
}

TEST(Activation, HandleThousandOnASilentDeviceFailsAndTriesAgainLater) {
  Rig rig;
  model::Hx2040Model& device = rig.AddPty(5, "SER000005");
  ASSERT_EQ(HMQ_Init(5), 1);
  // Closing the pty also removes its link, so the table entry for COM5 leads nowhere.
  device.ClosePty();  // gone silent
  unsigned short pixels = 0;
  // The implicit activation fails with kUnknownHandle and leaves the status at 1. A later call
  // with 1000 therefore tries the device again instead of remembering the failure.
  EXPECT_EQ(HMQ_GetNumPixels(kNoDevice, &pixels), kUnknownHandle);
  EXPECT_EQ(List().at(0).Status, 1);  // status unchanged
  // Without a link, ServePty answers a fresh pty path; the table is pointed straight at it so COM5
  // leads to the live model again.
  const std::string path = device.ServePty();
  ASSERT_FALSE(path.empty());
  // This replaces the rig's table; the Rig destructor unsets the variable as usual.
  setenv(platform::serial::kPortTableVariable, ("COM5=" + path).c_str(), 1);
  EXPECT_EQ(HMQ_GetNumPixels(kNoDevice, &pixels), 0);
  EXPECT_EQ(pixels, 256);
}

TEST(NullArguments, NeutralAnswersNeverACrash) {
  Rig rig;
  rig.AddPty(5, "SER000005");
  ASSERT_EQ(HMQ_Init(5), 1);
  unsigned required = 0;
  // Null required and list pointers answer 0 and list nothing.
  EXPECT_EQ(HMQ_GetList(75, nullptr, nullptr), 0);
  EXPECT_EQ(HMQ_GetList(75, &required, nullptr), 0);
  EXPECT_EQ(HMQ_Activate(nullptr), kNoDevice);
  EXPECT_EQ(HMQ_GetHandleFromSerial(nullptr), kNoDevice);
  // A null version buffer answers -18, not -1 as the handle-based exports below do.
  EXPECT_EQ(HMQ_GetDLLVersion(nullptr), -18);
  char text[16];
  const struct {
    const char* name;
    int result;
  } rows[] = {
      {"HMQ_GetNumPixels", HMQ_GetNumPixels(kNoDevice, nullptr)},
      {"HMQ_GetLambda", HMQ_GetLambda(kNoDevice, nullptr)},
      {"HMQ_GetScopeData", HMQ_GetScopeData(kNoDevice, nullptr, nullptr)},
      {"HMQ_PrepareMeasure", HMQ_PrepareMeasure(kNoDevice, nullptr)},
      {"HMQ_GetParameter", HMQ_GetParameter(kNoDevice, sizeof(DeviceConfig), nullptr, nullptr)},
      {"HMQ_GetSecure", HMQ_GetSecure(kNoDevice, 2044, nullptr, nullptr, nullptr)},
      {"HMQ_SetParameter", HMQ_SetParameter(kNoDevice, nullptr)},
      {"HMQ_SetSecure", HMQ_SetSecure(kNoDevice, nullptr, nullptr)},
      {"HMQ_GetAnalogIn", HMQ_GetAnalogIn(kNoDevice, 0, nullptr)},
      {"HMQ_GetDigIn", HMQ_GetDigIn(kNoDevice, 0, nullptr)},
      {"HMQ_GetVersionInfo", HMQ_GetVersionInfo(kNoDevice, text, nullptr, text)},
      {"HMQ_GetFileSize", HMQ_GetFileSize(kNoDevice, nullptr, nullptr)},
      {"HMQ_GetFile", HMQ_GetFile(kNoDevice, nullptr, nullptr, 0)},
      {"HMQ_GetFirstFile", HMQ_GetFirstFile(kNoDevice, nullptr)},
      {"HMQ_GetNextFile", HMQ_GetNextFile(kNoDevice, nullptr, nullptr)},
      {"HMQ_DeleteFile", HMQ_DeleteFile(kNoDevice, nullptr)},
      {"HMQ_GetFirstDirectory", HMQ_GetFirstDirectory(kNoDevice, nullptr)},
      {"HMQ_GetNextDirectory", HMQ_GetNextDirectory(kNoDevice, nullptr, nullptr)},
      {"HMQ_DeleteDirectory", HMQ_DeleteDirectory(kNoDevice, nullptr)},
      {"HMQ_SetDirectory", HMQ_SetDirectory(kNoDevice, nullptr)},
      {"HMQ_SaveSpectraToSDCard", HMQ_SaveSpectraToSDCard(kNoDevice, 0, 0, nullptr, 1)},
      {"HMQ_GetSaturatedPixels", HMQ_GetSaturatedPixels(kNoDevice, nullptr)},
      {"HMQ_GetDarkPixelData", HMQ_GetDarkPixelData(kNoDevice, nullptr)},
  };
  // All of them must answer -1, the answer for a null argument, and none may crash.
  for (const auto& row : rows) EXPECT_EQ(row.result, -1) << row.name;
}

TEST(Measurement, OneScanThroughTheCInterfaceAndResetNoticesToItsWindow) {
  Rig rig;
  model::Hx2040Model& device = rig.AddPty(5, "SER000005");
  ASSERT_EQ(HMQ_Init(5), 1);
  const DeviceIdentity id = Identity("SER000005");
  const int handle = HMQ_Activate(&id);
  ASSERT_NE(handle, kNoDevice);
  TestWindow window;
  const MeasConfig config = WholeSensor(1.0f);
  ASSERT_EQ(HMQ_PrepareMeasure(handle, &config), 0);
  unsigned char flags[256] = {};
  EXPECT_EQ(HMQ_GetSaturatedPixels(handle, flags), 0);  // no scan yet
  ASSERT_EQ(HMQ_Measure(handle, window.id, 1), 0);
  const auto ready = window.Wait(platform::WM_MEASREADY);
  ASSERT_TRUE(ready.has_value());
  // lParam carries the handle and wParam the result code, which CodeFromWParam extracts.
  EXPECT_EQ(ready->lParam, handle);
  EXPECT_EQ(platform::CodeFromWParam(ready->wParam), 0);
  EXPECT_EQ(HMQ_PollScan(handle), 1);
  EXPECT_EQ(HMQ_PollScan(handle), 0);  // cleared by the read
  unsigned timeLabel = 0;
  std::vector<double> values(256);
  ASSERT_EQ(HMQ_GetScopeData(handle, &timeLabel, values.data()), 0);
  // The time label counts this device's scans from 1; the second scan below carries 2.
  EXPECT_EQ(timeLabel, 1u);
  EXPECT_EQ(HMQ_GetSaturatedPixels(handle, flags), 1);
  // The shutter starts closed: the sensor sees its dark level only, even and
  // odd pixels apart (1000 and 1040 counts, divided by 4).
  const model::LightModel light = Small("SER000005").light;
  ExpectLightModel(values, light, 1.0, false);

  // Shutter open: the continuum and the two lines of the light model.
  ASSERT_EQ(HMQ_SetDigOut(handle, kShutterPort, kShutterOpen), 0);
  // The shutter setting holds for later scans without another HMQ_PrepareMeasure.
  ASSERT_EQ(HMQ_Measure(handle, window.id, 1), 0);
  ASSERT_TRUE(window.Wait(platform::WM_MEASREADY).has_value());
  ASSERT_EQ(HMQ_GetScopeData(handle, &timeLabel, values.data()), 0);
  EXPECT_EQ(timeLabel, 2u);
  ExpectLightModel(values, light, 1.0, true);

  // The first reset reason a presence check reads is kept, a new one is
  // posted to the window of the last measurement with the handle.
  // The model sees a command before it answers it: a reset between the two
  // could land in the first check's answer, which is stored, not posted.  A
  // second check arrives only after the first has ended.
  for (int check = 0; check < 2; ++check) {
    // The log is cleared before each wait, so each wait sees a new reset-reason request, not one
    // logged before.
    device.ClearLog();
    ASSERT_TRUE(device.WaitForCommand(spectrometer::hx2040::REC_GET_RESET_REASON, 5000));
  }
  // The reset happens only after the second request has been seen. By then the first answer, which
  // is stored rather than posted, is past.
  device.Reset(3);
  // The notice goes to the window of the last HMQ_Measure, with the reset reason 3 in wParam and
  // the handle in lParam.
  const auto reset = window.Wait(platform::WM_DEVICERESET);
  ASSERT_TRUE(reset.has_value());
  EXPECT_EQ(reset->wParam, 3u);
  EXPECT_EQ(reset->lParam, handle);
}

// A device that sends each scan in three messages, on a pty and on the
// simulated bus, however it paces them: every HMQ_Measure of one scan is
// answered with one 0 and the light model's values, and nothing else.
TEST(Measurement, ScansInPiecesThroughTheCInterface) {
  using Pieces = model::Hx2040Model::ScanPieces;
  using Pacing = Pieces::Pacing;
  // Several measurements per case, so a piece left over from one scan would show up in the next
  // scan's values or count.
  constexpr int kMeasurements = 5;
  struct Case {
    const char* name;
    bool usb;
    Pacing pacing;
  };
  // Three pacings on the pty, two on the bus; the single-write pacing is tried only on the pty.
  const Case cases[] = {
      {"pty, one write", false, Pacing::kOneWrite},
      {"pty, back to back", false, Pacing::kBackToBack},
      {"pty, spaced as on a 115,200-baud line", false, Pacing::kLine},
      {"simulated bus, back to back", true, Pacing::kBackToBack},
      {"simulated bus, spaced as on a 115,200-baud line", true, Pacing::kLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Rig per case: at the end of each pass its destructor calls HMQ_Done before the model
    // is destroyed.
    Rig rig;
    constexpr char kSerial[] = "PCS000005";
    model::Hx2040Model& device = c.usb ? rig.AddUsb(1, kSerial) : rig.AddPty(5, kSerial);
    // Three messages per scan, sent with the case's pacing.
    device.SetScanPieces({3, c.pacing});
    constexpr short kUsbOnly = 0;
    // 0 lists only the bus, and 5 only COM5, so exactly the one model is found.
    ASSERT_EQ(HMQ_Init(c.usb ? kUsbOnly : 5), 1);
    const DeviceIdentity id = Identity(kSerial);
    const int handle = HMQ_Activate(&id);
    ASSERT_NE(handle, kNoDevice);
    // The shutter is opened once, so every scan carries the continuum and the lines.
    ASSERT_EQ(HMQ_SetDigOut(handle, kShutterPort, kShutterOpen), 0);
    TestWindow window;
    const MeasConfig config = WholeSensor(1.0f);
    ASSERT_EQ(HMQ_PrepareMeasure(handle, &config), 0);
    unsigned previous = 0;
    for (int i = 0; i < kMeasurements; ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(HMQ_Measure(handle, window.id, 1), 0);
      const auto ready = window.Wait(platform::WM_MEASREADY);
      ASSERT_TRUE(ready.has_value());
      ASSERT_EQ(platform::CodeFromWParam(ready->wParam), 0);
      unsigned timeLabel = 0;
      std::vector<double> values(256);
      ASSERT_EQ(HMQ_GetScopeData(handle, &timeLabel, values.data()), 0);
      // Each scan has a later time label than the one before, so no scan is reported twice.
      EXPECT_GT(timeLabel, previous);
      previous = timeLabel;
      ExpectLightModel(values, Small(kSerial).light, 1.0, true);
    }
    // A 300 ms wait with no further WM_MEASREADY shows that the pieces did not cause extra
    // notices.
    EXPECT_FALSE(window.Wait(platform::WM_MEASREADY, 300).has_value());
    // Exactly one scan was sent per HMQ_Measure.
    EXPECT_EQ(device.ScansSent(), static_cast<std::uint32_t>(kMeasurements));
  }
}

TEST(Rebuild, AnActivatedDeviceKeepsItsHandleAndIsNotIdentifiedAgain) {
  Rig rig;
  model::Hx2040Model& first = rig.AddPty(5, "SER000005");
  rig.AddPty(7, "SER000007");
  ASSERT_EQ(HMQ_Init(-2), 2);
  const DeviceIdentity id = Identity("SER000005");
  const int handle = HMQ_Activate(&id);
  ASSERT_NE(handle, kNoDevice);
  // The log is cleared after activation, so it records only the commands of the count taken below.
  first.ClearLog();
  // Taking the count sends the activated device no REC_GET_IDENT but at least one
  // REC_GET_RESET_REASON. The device keeps its handle and status 2.
  EXPECT_EQ(HMQ_GetNrOfDevices(), 2);
  EXPECT_EQ(HMQ_GetHandleFromSerial("SER000005"), handle);
  std::size_t idents = 0, resets = 0;
  for (const auto& c : first.Log()) {
    idents += c.code == spectrometer::hx2040::REC_GET_IDENT ? 1 : 0;
    resets += c.code == spectrometer::hx2040::REC_GET_RESET_REASON ? 1 : 0;
  }
  EXPECT_EQ(idents, 0u);
  EXPECT_GE(resets, 1u);
  const auto list = List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Status, 2);
  unsigned short pixels = 0;
  EXPECT_EQ(HMQ_GetNumPixels(handle, &pixels), 0);
}

TEST(Rebuild, AGoneDeviceAtTheSamePortIsBroughtUpAgainWithItsHandle) {
  Rig rig;
  model::Hx2040Model& device = rig.AddUsb(2, "USB000002");
  ASSERT_EQ(HMQ_Init(0), 1);
  const DeviceIdentity id = Identity("USB000002");
  const int handle = HMQ_Activate(&id);
  ASSERT_NE(handle, kNoDevice);
  // Unplugging and replugging at the same bus place brings the device back as one listed device,
  // with the same handle and a working pixel query.
  device.UnplugUsb();
  ASSERT_TRUE(device.ReplugUsb());
  EXPECT_EQ(HMQ_GetNrOfDevices(), 1);
  EXPECT_EQ(HMQ_GetHandleFromSerial("USB000002"), handle);
  unsigned short pixels = 0;
  EXPECT_EQ(HMQ_GetNumPixels(handle, &pixels), 0);
  EXPECT_EQ(pixels, 256);
}

}  // namespace
