// The debug log of libhx2040 as a user turns it on: the registry level -1
// and SYSTEM_DEBUG_LOG naming a file, with device models on ptys.  One test
// per category reads a few of its lines back; the last one points the log
// at a FIFO, which must not hold the library up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/messages.hpp"
#include "platform/registry/registry_store.hpp"
#include "platform/serial/serial_ports.hpp"
#include "platform/timing.hpp"
#include "simulators/device_frame/device_frame.hpp"
#include "simulators/hx2040/hx2040_model.hpp"
#include "spectrometer/hx2040/hx2040.h"
#include "spectrometer/hx2040/tests/c_interface_rig.hpp"
#include "spectrometer/link/debug_log.hpp"
#include "spectrometer/link/tests/log_file_testing.hpp"

namespace {

using namespace hx2040_c_test;
namespace frame = simulators::device_frame;
using spectrometer::link::testing::CaptureStderr;
using spectrometer::link::testing::CountOf;
using spectrometer::link::testing::ScratchDirectory;
using spectrometer::link::testing::SetRegistryLogLevel;

constexpr char kSerial[] = "LOG000005";
constexpr int kCom = 5;
// A whole-sensor scan of the models' sensor (type 3, 18 extra pixels ahead
// of the 256): 16-bit samples and the 6 header bytes.
constexpr int kScanBytes = 2 * (256 + 18) + 6;
// What a serial message of the library can hold.
constexpr int kSerialMessageCapacity = 65535;

// The log in a fresh file for one test, the level -1 while it runs.
class LogFile {
 public:
  LogFile() {
    UseTestEnvironment();  // the registry of the tests
    char path[] = "/tmp/hx2040-c-log-XXXXXX";
    const int fd = ::mkstemp(path);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    path_ = path;
    ::setenv("SYSTEM_DEBUG_LOG", path_.c_str(), 1);
    SetRegistryLogLevel(-1);
  }
  ~LogFile() {
    SetRegistryLogLevel(0);
    ::unsetenv("SYSTEM_DEBUG_LOG");
    ::unlink(path_.c_str());
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // The messages of the lines, without the "HMQ[hhmmss.cc]: " prefix.
  std::vector<std::string> Messages() const {
    std::ifstream in(path_);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t start = line.find("]: ");
      out.push_back(start == std::string::npos ? line : line.substr(start + 3));
    }
    return out;
  }
  bool Has(const std::string& message) const {
    const auto all = Messages();
    return std::find(all.begin(), all.end(), message) != all.end();
  }
  // The index of the first line `message` at or after `from`; -1 when none.
  long Find(const std::string& message, long from = 0) const {
    const auto all = Messages();
    for (long i = std::max(0L, from); i < static_cast<long>(all.size()); ++i) {
      if (all[static_cast<std::size_t>(i)] == message) return i;
    }
    return -1;
  }

 private:
  std::string path_;
};

// A device on a pty, activated through the library, with a window for its
// messages.
class Session {
  model::Hx2040Model device_;  // first: it outlives the library's end

 public:
  explicit Session(model::DeviceDescription description) : device_(description) {
    const std::string path = device_.ServePty();
    EXPECT_FALSE(path.empty());
    const std::string table = "COM" + std::to_string(kCom) + "=" + path;
    ::setenv(platform::serial::kPortTableVariable, table.c_str(), 1);
    EXPECT_EQ(HMQ_Init(kCom), 1);
    const DeviceIdentity id = Identity(kSerial);
    handle = HMQ_Activate(&id);
    EXPECT_NE(handle, kNoDevice);
  }
  model::Hx2040Model& Model() { return device_; }
  void AddFault(frame::FaultKind kind, int value) {
    frame::Fault fault;
    fault.kind = kind;
    fault.key = model::kScanKey;
    fault.value = value;
    device_.Faults().Add(fault);
  }
  // The code of the next WM_MEASREADY.
  int NextCode() {
    const auto ready = window.Wait(platform::WM_MEASREADY);
    EXPECT_TRUE(ready.has_value());
    return ready ? platform::CodeFromWParam(ready->wParam) : 1;
  }
  // Reads the latest scan; its time label.
  unsigned Read() {
    unsigned label = 0;
    std::vector<double> values(256);
    EXPECT_EQ(HMQ_GetScopeData(handle, &label, values.data()), 0);
    return label;
  }

  Rig rig;  // the environment and the timings; HMQ_Done at the end
  TestWindow window;
  int handle = kNoDevice;
};

model::DeviceDescription Plain() { return Small(kSerial); }

std::string Prefixed(const std::string& text) { return std::string(kSerial) + " " + text; }

// Measurement data (16384): runs started, scans of the right and the wrong
// size, reads with and without a scan; each line with the serial number.
TEST(LogLines, MeasurementLinesCarryTheSerialNumberAndTheirNumbers) {
  LogFile log;
  Session s(Plain());
  const MeasConfig config = WholeSensor(1.0f);
  ASSERT_EQ(HMQ_PrepareMeasure(s.handle, &config), 0);
  unsigned label = 0;
  std::vector<double> values(256);
  EXPECT_EQ(HMQ_GetScopeData(s.handle, &label, values.data()), -8);  // no scan yet
  ASSERT_EQ(HMQ_Measure(s.handle, s.window.id, 2), 0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(s.NextCode(), 0);
    s.Read();
  }
  // The short scan is refused once its further pieces have not come for
  // the bound, shortened here.
  ASSERT_TRUE(platform::SetTimingOverrides(std::string(kTimings) + ";hx2040.scanPieceWait=200"));
  s.AddFault(frame::FaultKind::kShort, kScanBytes - 10);
  ASSERT_EQ(HMQ_Measure(s.handle, s.window.id, 1), 0);
  EXPECT_EQ(s.NextCode(), -8);
  EXPECT_EQ(s.NextCode(), 0);  // the run restarted
  s.Read();

  EXPECT_TRUE(log.Has(Prefixed("GetScopeValues error")));
  EXPECT_TRUE(log.Has(Prefixed("Measure 2")));
  EXPECT_TRUE(log.Has(Prefixed("Measure 1")));
  EXPECT_TRUE(log.Has(Prefixed("HandleMeas ok, len " + std::to_string(kScanBytes))));
  EXPECT_TRUE(log.Has(Prefixed("GetScopeValues")));
  EXPECT_TRUE(log.Has(Prefixed("HandleMeas error invalid size " + std::to_string(kScanBytes - 10) +
                               " Exp. size " + std::to_string(kScanBytes))));
}

// Connection and raw data (32768): a scan whose first message is not a scan
// is shown with its sizes, its first 20 bytes and the last good time label;
// the measurement lines (16384) name its id and the failure.
TEST(LogLines, AForeignFirstMessageIsShownWithItsBytes) {
  struct Case {
    const char* name;
    frame::FaultKind fault;
    int value;
    std::uint8_t id;     // the first byte the device sends
    std::string report;  // the line of an error report, when one
  };
  const Case cases[] = {
      {"wrong id", frame::FaultKind::kWrongId, 0xB3, 0xB3, ""},
      {"error report", frame::FaultKind::kErrorReport, 7, 0xB5, "Device::HandleMeas ErrorResp 7"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogFile log;
    // Only the two categories read here: the lines are read in order, and
    // the lines of other threads (the receive thread reading the following
    // messages, the caller's acknowledgement send) would fall between them.
    SetRegistryLogLevel(spectrometer::link::category::kConnection |
                        spectrometer::link::category::kMeasurement);
    Session s(Plain());
    const MeasConfig config = WholeSensor(1.0f);
    ASSERT_EQ(HMQ_PrepareMeasure(s.handle, &config), 0);
    ASSERT_EQ(HMQ_Measure(s.handle, s.window.id, 2), 0);
    ASSERT_EQ(s.NextCode(), 0);
    s.AddFault(c.fault, c.value);  // the scan the read releases
    const unsigned good = s.Read();
    EXPECT_EQ(s.NextCode(), -16);
    EXPECT_EQ(s.NextCode(), 0);  // restarted for the outstanding scan
    s.Read();

    const auto lines = log.Messages();
    const long unsol = log.Find("HandleMeas error unsol = 1");
    ASSERT_GE(unsol, 0);
    ASSERT_LT(unsol + 6, static_cast<long>(lines.size()));
    const auto at = [&](long i) { return lines[static_cast<std::size_t>(i)]; };
    std::smatch sizes;
    const std::string bytesLine = at(unsol + 1);
    ASSERT_TRUE(std::regex_match(bytesLine, sizes, std::regex("HandleMeas Nr bytes (\\d+) (\\d+)")))
        << bytesLine;
    EXPECT_EQ(std::stoi(sizes[1]), kSerialMessageCapacity);
    const int length = std::stoi(sizes[2]);
    // The dump: the bytes the message has, five a line, at most 20.
    const int shown = std::min(length, 20);
    char first[8];
    std::snprintf(first, sizeof first, "%02x", c.id);
    int dumped = 0;
    long i = unsol + 2;
    for (; dumped < shown; ++i) {
      const std::string dump = at(i);
      const int expected = std::min(5, shown - dumped);
      std::string shape = "[0-9a-f]{2}";
      for (int k = 1; k < expected; ++k) shape += " [0-9a-f]{2}";
      ASSERT_TRUE(std::regex_match(dump, std::regex(shape))) << dump;
      if (dumped == 0) {
        EXPECT_EQ(dump.substr(0, 2), first);
      }
      dumped += expected;
    }
    EXPECT_EQ(at(i), "TimeStamp " + std::to_string(good) + "l");
    if (!c.report.empty()) {
      EXPECT_EQ(log.Find(c.report, i), i + 1);
    }
    char invalid[64];
    std::snprintf(invalid, sizeof invalid, "Device: Invalid msg.id 0x%x len %d", c.id,
                  std::min(length, kScanBytes));
    EXPECT_GT(log.Find(invalid, i), i) << invalid;
    EXPECT_GT(log.Find(Prefixed("HandleMeas error comm."), i), i);
  }
}

// The device protocol engine (4096): the time stamp of every scan and the
// second scan of the saturation correction.
TEST(LogLines, EngineLinesOfScansAndTheSecondScan) {
  LogFile log;
  model::DeviceDescription d = Plain();
  d.light.lineHeight = {100000, 80};  // saturates: a second scan follows
  Session s(d);
  ASSERT_EQ(HMQ_SetDigOut(s.handle, kShutterPort, kShutterOpen), 0);
  MeasConfig config = WholeSensor(10.0f);
  config.SaturationDetection = 2;
  ASSERT_EQ(HMQ_PrepareMeasure(s.handle, &config), 0);
  ASSERT_EQ(HMQ_Measure(s.handle, s.window.id, 1), 0);
  ASSERT_EQ(s.NextCode(), 0);
  const unsigned label = s.Read();
  EXPECT_TRUE(log.Has("Device::UNSOL_MEAS"));
  EXPECT_TRUE(log.Has("Device::special UNSOL_MEAS"));
  EXPECT_TRUE(log.Has("Device: TimeStamp: " + std::to_string(label)));
  // The saturated first scan and the second one: two time stamps, one ok
  // line each, the second scan after the first one's.
  const long special = log.Find("Device::special UNSOL_MEAS");
  EXPECT_GT(log.Find(Prefixed("HandleMeas ok, len " + std::to_string(kScanBytes)), special),
            special);
}

// A run waiting for a scan the device holds until the last one is read:
// the device thread looks at the port twice a second, and a look that
// finds nothing queued writes no line (no empty take, no engine line), at
// every level; the scan then comes as before.
TEST(LogLines, AWaitingRunWritesNoLineOfItsLooksAtThePort) {
  constexpr auto kWait = std::chrono::milliseconds(1500);
  LogFile log;
  Session s(Plain());
  ASSERT_TRUE(platform::SetTimingOverrides(""));  // the library's own timing from here
  const MeasConfig config = WholeSensor(1.0f);
  ASSERT_EQ(HMQ_PrepareMeasure(s.handle, &config), 0);
  ASSERT_EQ(HMQ_Measure(s.handle, s.window.id, 2), 0);
  ASSERT_EQ(s.NextCode(), 0);
  const std::size_t before = log.Messages().size();
  std::this_thread::sleep_for(kWait);
  const auto lines = log.Messages();
  for (std::size_t i = before; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].find("GetUnsol"), std::string::npos) << lines[i];
    EXPECT_EQ(lines[i].find("HandleUnsolData"), std::string::npos) << lines[i];
  }
  s.Read();
  EXPECT_EQ(s.NextCode(), 0);
  s.Read();
}

// The device manager (8192): the rebuild, activation and closing, with the
// serial number.
TEST(LogLines, ManagerLinesNameTheDevice) {
  LogFile log;
  {
    Session s(Plain());
    // The level is read with the first device object, inside the first
    // rebuild: a second one is logged from its start.
    EXPECT_EQ(HMQ_GetNrOfDevices(), 1);
    EXPECT_EQ(HMQ_Deactivate(s.handle), 1);
  }
  EXPECT_TRUE(log.Has("DeviceManager::UpdateDeviceList"));
  EXPECT_TRUE(log.Has(std::string("DeviceManager::Activated ") + kSerial));
  EXPECT_TRUE(log.Has(std::string("DeviceManager::Closed ") + kSerial));
  EXPECT_TRUE(log.Has("DeviceManager::Terminate"));
}

// The log pointed at a FIFO that nobody reads: the library starts, lists
// and ends as without a log, the lines go to stderr with one notice.
TEST(LogLines, AFifoAsTheLogFileHoldsNothingUp) {
  ScratchDirectory dir;
  const std::string fifo = dir / "log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  LogFile log;
  ::setenv("SYSTEM_DEBUG_LOG", fifo.c_str(), 1);
  const std::string err = CaptureStderr([] {
    Session s(Plain());
    EXPECT_NE(s.handle, kNoDevice);
  });
  EXPECT_EQ(CountOf(err, std::string("DeviceManager::Activated ") + kSerial), 1u) << err;
  EXPECT_EQ(CountOf(err, "hx2040: Debug log: "), 1u) << err;
}

}  // namespace
