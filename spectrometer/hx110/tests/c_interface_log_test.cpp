// The debug log of libhx110 as a user turns it on: the registry level -1
// and SYSTEM_DEBUG_LOG naming a file, or a FIFO that must not hold the
// library up, with a device model on the simulated USB bus.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry/registry_store.hpp"
#include "platform/serial/serial_ports.hpp"
#include "platform/timing.hpp"
#include "platform/usb/backend.hpp"
#include "simulators/hx110/hx110_model.hpp"
#include "spectrometer/hx110/hx110.h"
#include "spectrometer/link/tests/log_file_testing.hpp"

namespace {

namespace sim = simulators::hx110;
using spectrometer::link::testing::CaptureStderr;
using spectrometer::link::testing::CountOf;
using spectrometer::link::testing::FileText;
using spectrometer::link::testing::ScratchDirectory;
using spectrometer::link::testing::SetRegistryLogLevel;

constexpr int kNoDevice = 1000;
constexpr std::uint8_t kBus = 3;
constexpr char kSerial[] = "LOGUSB001";
constexpr char kTimings[] = "hx110.usbReceivePause=1;hx110.identifyTimeout=600;hx110.idleWait=100";

void UseTestEnvironment() {
  static const bool done = [] {
    setenv("SYSTEM_USB_BACKEND", "sim", 1);
    platform::usb::SelectBackend(platform::usb::BackendKind::kSim);
    char pattern[] = "/tmp/hx110-c-log-registry-XXXXXX";
    if (const char* root = mkdtemp(pattern)) setenv("SYSTEM_REGISTRY_ROOT", root, 1);
    return true;
  }();
  (void)done;
}

// One model on the bus, the library started and the device activated with
// the level -1 and the log where `log` says; ended in the destructor.
class Session {
  sim::Hx110Model model_;

 public:
  explicit Session(const std::string& log) : model_(Options()) {
    UseTestEnvironment();
    EXPECT_TRUE(platform::SetTimingOverrides(kTimings));
    setenv(platform::serial::kPortTableVariable, "", 1);
    setenv("SYSTEM_DEBUG_LOG", log.c_str(), 1);
    SetRegistryLogLevel(-1);
    EXPECT_TRUE(model_.PlugUsb(kBus, {1}));
    EXPECT_EQ(HMQ_Init(0), 0);
    handle = HMQ_Activate(kSerial);
    EXPECT_NE(handle, kNoDevice);
  }
  ~Session() {
    HMQ_Done();
    SetRegistryLogLevel(0);
    unsetenv("SYSTEM_DEBUG_LOG");
    platform::SetTimingOverrides("");
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  int handle = kNoDevice;

 private:
  static sim::ModelOptions Options() {
    sim::ModelOptions o;
    o.description = sim::DefaultDescription(1);
    o.description.serial = kSerial;
    return o;
  }
};

// A new log file: created 0600, the engine's and the receive thread's
// lines in it, nothing on stderr.
TEST(LogFile, ANewFileGetsTheLinesOfTheEngineAndTheReceiveThread) {
  ScratchDirectory dir;
  const std::string log = dir / "hx110.log";
  const std::string err = CaptureStderr([&] { Session s(log); });
  EXPECT_EQ(CountOf(err, "HMQ["), 0u) << err;
  struct stat st {};
  ASSERT_EQ(::lstat(log.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = FileText(log);
  EXPECT_GT(CountOf(text, "]: Device::enter ReceiveData\n"), 0u) << text;          // 4096
  EXPECT_GT(CountOf(text, "]: UsbReceiveThread::StartNewMessage\n"), 0u) << text;  // 128
  EXPECT_GT(CountOf(text, "]: Device::Terminate\n"), 0u) << text;
}

// A FIFO without a reader, a directory and a symbolic link as the log:
// the library starts, activates and ends as without a log; its lines go to
// stderr with one notice, and the place is left as it was.
TEST(LogFile, AFifoADirectoryOrALinkHoldsNothingUpAndStaysUntouched) {
  struct Case {
    const char* name;
    void (*make)(const ScratchDirectory&, const std::string&);
  };
  const Case cases[] = {
      {"FIFO", [](const ScratchDirectory&,
                  const std::string& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
      {"directory", [](const ScratchDirectory&,
                       const std::string& log) { ASSERT_EQ(::mkdir(log.c_str(), 0700), 0); }},
      {"symbolic link",
       [](const ScratchDirectory& dir, const std::string& log) {
         std::ofstream(dir / "target").close();
         ASSERT_EQ(::chmod((dir / "target").c_str(), 0644), 0);
         ASSERT_EQ(::symlink((dir / "target").c_str(), log.c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    const std::string log = dir / "log";
    c.make(dir, log);
    const std::string err = CaptureStderr([&] { Session s(log); });
    EXPECT_GT(CountOf(err, "]: Device::Terminate\n"), 0u) << err;
    EXPECT_EQ(CountOf(err, "hx110: Debug log: "), 1u) << err;
    if (std::string(c.name) == "symbolic link") {
      struct stat st {};
      ASSERT_EQ(::stat((dir / "target").c_str(), &st), 0);
      EXPECT_EQ(st.st_size, 0);
      EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
  }
}

}  // namespace
