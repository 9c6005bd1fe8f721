// libhx2040 on an emulated host without SYSTEM_SERIAL_PORTS, at the default
// timing: a /dev of its own (a private mount, else a directory the table is
// pointed at) with ttyUSB nodes that lead to device models on ptys and the
// serial/by-id and serial/by-path links that udev makes, the registry store
// under a root of its own.  Adapters come and go
// as on a lab bench; each keeps its COM port number, so the other stays
// listed and measuring, and a returning one gets its number back.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/serial/serial_ports.hpp"
#include "spectrometer/hx2040/tests/c_interface_rig.hpp"

namespace {

using namespace hx2040_c_test;
namespace fs = std::filesystem;

constexpr short kEverySerialPort = -2;
constexpr unsigned short kScans = 5;
// The second process: the port numbers to look at, separated by ','.
constexpr const char* kLookerVariable = "HX2040_SERIAL_PORTS_TEST_LOOK";

// An adapter with a device model behind it and the names udev gives it.
struct Adapter {
  explicit Adapter(const std::string& serial, const std::string& usbPort, bool hasSerial = true)
      : model(std::make_unique<model::Hx2040Model>(Small(serial))),
        serial(serial),
        byId(hasSerial ? "usb-FTDI_FT232R_USB_UART_" + serial + "-if00-port0" : ""),
        byPath("pci-0000:00:14.0-usb-0:" + usbPort + ":1.0-port0") {}
  std::unique_ptr<model::Hx2040Model> model;
  std::string serial;
  std::string byId;  // empty: the adapter has no serial number
  std::string byPath;
  std::string node;  // while plugged
};

// The device files that a private /dev keeps of the host's: the ptys' own
// (ptmx then leads into them) and the null device.
constexpr const char* kKeptDeviceFiles[] = {"pts", "null"};

// The bench: the device directory, the registry root, no port setting.
// Where the platform allows a private mount namespace, the directory is
// mounted over /dev for this process (and the processes it starts), so the
// table reads /dev itself; else the table is pointed at the directory.
class Bench {
 public:
  Bench() {
    UseTestEnvironment();
    char pattern[] = "/tmp/hx2040-serial-ports-XXXXXX";
    if (mkdtemp(pattern) != nullptr) sandbox_ = pattern;
    dev_ = sandbox_ / "dev";
    fs::create_directories(dev_ / "serial" / "by-id");
    fs::create_directories(dev_ / "serial" / "by-path");
    if (const char* root = getenv("SYSTEM_REGISTRY_ROOT")) savedRoot_ = root;
    setenv("SYSTEM_REGISTRY_ROOT", (sandbox_ / "registry").c_str(), 1);
    unsetenv(platform::serial::kPortTableVariable);
    mounted_ = MountOverDev();
    if (!mounted_) setenv(platform::serial::kDeviceDirectoryVariable, dev_.c_str(), 1);
    std::printf("device files: %s\n", mounted_ ? "a private /dev" : "SYSTEM_DEVICE_DIR");
  }
  ~Bench() {
    HMQ_Done();
    unsetenv(platform::serial::kDeviceDirectoryVariable);
    setenv("SYSTEM_REGISTRY_ROOT", savedRoot_.c_str(), 1);
    // Nothing of the host is removed: the sandbox goes only once nothing
    // is mounted in it.
    bool unmounted = !mounted_ || ::umount2("/dev", MNT_DETACH) == 0;
    for (const char* name : kKeptDeviceFiles) {
      const fs::path kept = dev_ / name;
      if (fs::exists(kept) && ::umount2(kept.c_str(), MNT_DETACH) != 0 && errno != EINVAL)
        unmounted = false;
    }
    std::error_code ignored;
    if (unmounted) fs::remove_all(sandbox_, ignored);
  }

  bool Mounted() const { return mounted_; }

  // The adapter's node appears for its pty, then udev's links.
  void Plug(Adapter& adapter, const std::string& node) {
    const std::string pty = adapter.model->ServePty();
    ASSERT_FALSE(pty.empty());
    adapter.node = node;
    fs::create_symlink(pty, dev_ / node);
    if (!adapter.byId.empty())
      fs::create_symlink("../../" + node, dev_ / "serial" / "by-id" / adapter.byId);
    fs::create_symlink("../../" + node, dev_ / "serial" / "by-path" / adapter.byPath);
  }
  // The node and its links go with the device, as the kernel and udev
  // remove them.
  void Unplug(Adapter& adapter) {
    if (!adapter.byId.empty()) fs::remove(dev_ / "serial" / "by-id" / adapter.byId);
    fs::remove(dev_ / "serial" / "by-path" / adapter.byPath);
    fs::remove(dev_ / adapter.node);
    adapter.model->ClosePty();
    adapter.node.clear();
  }

  // The numbers from COM5 on: number to node.
  std::map<int, std::string> Numbered() const {
    std::map<int, std::string> numbered;
    for (const auto& entry : platform::serial::CurrentPortTable()) {
      if (entry.number >= 5) numbered[entry.number] = fs::path(entry.path).filename().string();
    }
    return numbered;
  }

 private:
  // The ptys' files and the null device bound into the directory, then the
  // directory over /dev, in a mount namespace of this process's own.
  bool MountOverDev() {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return false;
    }
    for (const char* name : kKeptDeviceFiles) {
      const fs::path host = fs::path("/dev") / name;
      const fs::path kept = dev_ / name;
      if (fs::is_directory(host)) {
        fs::create_directory(kept);
      } else {
        std::FILE* file = std::fopen(kept.c_str(), "w");
        if (file == nullptr) return false;
        std::fclose(file);
      }
      if (::mount(host.c_str(), kept.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    }
    std::error_code error;
    fs::create_symlink("pts/ptmx", dev_ / "ptmx", error);
    return !error && ::mount(dev_.c_str(), "/dev", nullptr, MS_BIND | MS_REC, nullptr) == 0;
  }

  fs::path sandbox_;
  fs::path dev_;
  std::string savedRoot_;
  bool mounted_ = false;
};

std::map<std::string, int> StatusBySerial() {
  std::map<std::string, int> status;
  for (const DeviceIdentity& d : List()) status[d.SerialNumber] = d.Status;
  return status;
}

// Activates the listed adapter for whole-sensor scans of 1 ms.
int Activate(const Adapter& adapter) {
  const DeviceIdentity id = Identity(adapter.serial.c_str());
  const int handle = HMQ_Activate(&id);
  const MeasConfig config = WholeSensor(1.0f);
  EXPECT_NE(handle, kNoDevice) << adapter.serial;
  EXPECT_EQ(HMQ_PrepareMeasure(handle, &config), 0) << adapter.serial;
  return handle;
}

// Measures kScans scans and reads them; how many came, all from the
// adapter's own model with the values of its light model.
int MeasuredScans(int handle, const Adapter& adapter) {
  TestWindow window;
  const std::uint32_t sentBefore = adapter.model->ScansSent();
  if (HMQ_Measure(handle, window.id, kScans) != 0) return 0;
  int read = 0;
  std::vector<double> values(256);
  unsigned timeLabel = 0;
  while (read < kScans) {
    const auto ready = window.Wait(platform::WM_MEASREADY);
    if (!ready || static_cast<int>(ready->lParam) != handle ||
        platform::CodeFromWParam(ready->wParam) != 0 ||
        HMQ_GetScopeData(handle, &timeLabel, values.data()) != 0) {
      break;
    }
    ExpectLightModel(values, Small(adapter.serial).light, 1.0, false);
    ++read;
  }
  EXPECT_EQ(adapter.model->ScansSent() - sentBefore, static_cast<std::uint32_t>(read));
  return read;
}

// The second process: for each port number of the variable, the serial
// number that HMQ_Init with that port lists ("-" for none), one line.
[[noreturn]] void LookAtPorts(const std::string& numbers) {
  std::string line;
  std::size_t start = 0;
  while (start < numbers.size()) {
    const std::size_t comma = numbers.find(',', start);
    const int port = std::stoi(numbers.substr(start, comma - start));
    const int listed = HMQ_Init(static_cast<short>(port));
    const auto list = List();
    line += std::to_string(port) + "=" +
            (listed == 1 && list.size() == 1 ? std::string(list[0].SerialNumber) : "-") + ";";
    HMQ_Done();
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  _exit(0);
}

const bool kLookerChecked = [] {
  if (const char* numbers = getenv(kLookerVariable)) LookAtPorts(numbers);
  return true;
}();

// Runs the second process and returns its line.
std::string LookInAnotherProcess(const std::string& numbers) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  setenv(kLookerVariable, numbers.c_str(), 1);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t looker = 0;
  const int spawned = posix_spawn(&looker, self, &actions, nullptr, argv, environ);
  unsetenv(kLookerVariable);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string line;
  if (spawned == 0) {
    for (;;) {
      pollfd p{out[0], POLLIN, 0};
      char c = 0;
      if (::poll(&p, 1, 30000) <= 0 || ::read(out[0], &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    int status = -1;
    ::waitpid(looker, &status, 0);
  }
  ::close(out[0]);
  return line;
}

using Numbers = std::map<int, std::string>;
using Statuses = std::map<std::string, int>;

TEST(SerialPortNumbers, EachAdapterKeepsItsNumberWhileOthersComeAndGo) {
  ASSERT_TRUE(kLookerChecked);
  Bench bench;
  Adapter a("ADP00000A", "1");
  Adapter b("ADP00000B", "2");
  Adapter c("ADP00000C", "3", false);  // no serial number: known by its USB port
  bench.Plug(b, "ttyUSB0");
  bench.Plug(a, "ttyUSB1");
  ASSERT_EQ(HMQ_Init(kEverySerialPort), 2);
  EXPECT_EQ(bench.Numbered(), (Numbers{{5, "ttyUSB0"}, {6, "ttyUSB1"}}));
  const int handleA = Activate(a);
  Activate(b);

  // The lower-numbered adapter goes: the other stays listed and measures.
  bench.Unplug(b);
  EXPECT_EQ(HMQ_GetNrOfDevices(), 1);
  EXPECT_EQ(StatusBySerial(), (Statuses{{a.serial, 2}}));
  EXPECT_EQ(MeasuredScans(handleA, a), kScans);

  // A third adapter takes the freed node, and a number of its own.
  bench.Plug(c, "ttyUSB0");
  EXPECT_EQ(HMQ_GetNrOfDevices(), 2);
  EXPECT_EQ(StatusBySerial(), (Statuses{{a.serial, 2}, {c.serial, 1}}));
  EXPECT_EQ(bench.Numbered(), (Numbers{{6, "ttyUSB1"}, {7, "ttyUSB0"}}));

  // The lost one returns under a new node with its old number.
  bench.Plug(b, "ttyUSB2");
  EXPECT_EQ(HMQ_GetNrOfDevices(), 3);
  EXPECT_EQ(bench.Numbered(), (Numbers{{5, "ttyUSB2"}, {6, "ttyUSB1"}, {7, "ttyUSB0"}}));
  const int handleB = Activate(b);

  // The higher-numbered adapter goes: the other measures on.
  bench.Unplug(a);
  EXPECT_EQ(HMQ_GetNrOfDevices(), 2);
  EXPECT_EQ(StatusBySerial(), (Statuses{{b.serial, 2}, {c.serial, 1}}));
  EXPECT_EQ(MeasuredScans(handleB, b), kScans);

  // It returns under its old node with its old number.
  bench.Plug(a, "ttyUSB1");
  EXPECT_EQ(HMQ_GetNrOfDevices(), 3);
  EXPECT_EQ(bench.Numbered(), (Numbers{{5, "ttyUSB2"}, {6, "ttyUSB1"}, {7, "ttyUSB0"}}));

  // Another process finds each adapter under the same number.
  HMQ_Done();
  EXPECT_EQ(LookInAnotherProcess("5,6,7"),
            "5=" + b.serial + ";6=" + a.serial + ";7=" + c.serial + ";");
}

}  // namespace
