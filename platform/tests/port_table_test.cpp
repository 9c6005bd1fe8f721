// The default COM table: numbers that stay with their devices, kept in the
// registry store under a temporary root, over a directory that stands in
// for /dev with the nodes and the links that udev makes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/registry/registry_store.hpp"
#include "platform/serial/port_assignment.hpp"
#include "platform/serial/serial_ports.hpp"
#include "platform/tests/child_process.hpp"
#include "platform/tests/scoped_variable.hpp"

namespace platform::serial {
namespace {

namespace fs = std::filesystem;
using platform::testing::ScopedVariable;

constexpr const char* kRegistryRootVariable = "SYSTEM_REGISTRY_ROOT";
constexpr const char* kMachineHive = "local_machine.hive";
constexpr const char* kUserHive = "current_user.hive";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// How udev names an adapter: by-id when it has a serial number, by-path
// always (its USB port); a device with neither is known by its node only.
struct Adapter {
  std::string byId;    // empty: no serial number
  std::string byPath;  // empty: no by-path link either
};

Adapter WithSerial(const std::string& serial, const std::string& usbPort) {
  return {"usb-Helmora_USB_Serial_" + serial + "-if00-port0",
          "pci-0000:00:14.0-usb-0:" + usbPort + ":1.0-port0"};
}

// A device directory and a registry root in a sandbox of their own.
class DefaultTable : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/port-table-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    sandbox_ = pattern;
    dev_ = sandbox_ / "dev";
    registry_ = sandbox_ / "registry";
    fs::create_directories(dev_ / "serial" / "by-id");
    fs::create_directories(dev_ / "serial" / "by-path");
    root_.emplace(kRegistryRootVariable, registry_.c_str());
    setting_.emplace(kPortTableVariable, nullptr);
  }
  void TearDown() override {
    setting_.reset();
    root_.reset();
    fs::remove_all(sandbox_);
  }

  // The node appears (a plain file stands in for the device) with the
  // adapter's links, relative as udev makes them.
  void Plug(const std::string& node, const Adapter& adapter) {
    WriteFile(dev_ / node, "");
    if (!adapter.byId.empty())
      fs::create_symlink("../../" + node, dev_ / "serial" / "by-id" / adapter.byId);
    if (!adapter.byPath.empty())
      fs::create_symlink("../../" + node, dev_ / "serial" / "by-path" / adapter.byPath);
  }
  // The node and its links go, as the kernel and udev remove them.
  void Unplug(const std::string& node, const Adapter& adapter) {
    fs::remove(dev_ / node);
    if (!adapter.byId.empty()) fs::remove(dev_ / "serial" / "by-id" / adapter.byId);
    if (!adapter.byPath.empty()) fs::remove(dev_ / "serial" / "by-path" / adapter.byPath);
  }

  // The numbered part of the default table: number to node name.
  std::map<int, std::string> Numbered() { return Numbered(DefaultPortTable(dev_.string())); }
  std::map<int, std::string> Numbered(const PortTable& table) {
    std::map<int, std::string> numbered;
    for (const PortEntry& entry : table) {
      if (entry.number >= kFirstAssignedPortNumber)
        numbered[entry.number] = fs::path(entry.path).filename().string();
    }
    return numbered;
  }

  fs::path sandbox_;
  fs::path dev_;
  fs::path registry_;
  std::optional<ScopedVariable> root_;
  std::optional<ScopedVariable> setting_;
};

using Numbers = std::map<int, std::string>;

// The emulated host of two adapters: whichever goes, the other keeps its
// number; a node handed on to another adapter is that adapter's port; a
// returning adapter gets its number back under any node.
TEST_F(DefaultTable, ANumberStaysWithItsDeviceWhileOthersComeAndGo) {
  const Adapter a = WithSerial("A1", "1");
  const Adapter b = WithSerial("B2", "2");
  const Adapter c = WithSerial("C3", "3");
  Plug("ttyUSB0", b);
  Plug("ttyUSB1", a);
  EXPECT_EQ(Numbered(), (Numbers{{5, "ttyUSB0"}, {6, "ttyUSB1"}}));

  Unplug("ttyUSB0", b);  // the lower node goes: the survivor stays COM6
  EXPECT_EQ(Numbered(), (Numbers{{6, "ttyUSB1"}}));
  Plug("ttyUSB0", c);  // the freed node, another adapter: a new number
  EXPECT_EQ(Numbered(), (Numbers{{6, "ttyUSB1"}, {7, "ttyUSB0"}}));
  Plug("ttyUSB2", b);  // back under a new node
  EXPECT_EQ(Numbered(), (Numbers{{5, "ttyUSB2"}, {6, "ttyUSB1"}, {7, "ttyUSB0"}}));

  Unplug("ttyUSB1", a);  // the higher number goes
  Unplug("ttyUSB0", c);
  EXPECT_EQ(Numbered(), (Numbers{{5, "ttyUSB2"}}));
  Plug("ttyUSB0", a);  // back under another adapter's old node
  EXPECT_EQ(Numbered(), (Numbers{{5, "ttyUSB2"}, {6, "ttyUSB0"}}));

  const PortTable table = DefaultPortTable(dev_.string());
  ASSERT_GE(table.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(table[i].number, i + 1);
    EXPECT_EQ(table[i].path, (dev_ / ("ttyS" + std::to_string(i))).string());
  }
}

// Without a serial number the adapter is known by its USB port; with no
// udev name at all, by its node.  ttyACM devices are numbered as ttyUSB.
TEST_F(DefaultTable, DevicesWithoutSerialNumberAreKnownByPortThenByNode) {
  const Adapter port4{"", "pci-0000:00:14.0-usb-0:4:1.0-port0"};
  const Adapter port5{"", "pci-0000:00:14.0-usb-0:5:1.0-port0"};
  const Adapter bare{"", ""};
  Plug("ttyUSB3", port4);
  Plug("ttyACM0", bare);
  EXPECT_EQ(Numbered(), (Numbers{{5, "ttyACM0"}, {6, "ttyUSB3"}}));
  Unplug("ttyUSB3", port4);
  Plug("ttyUSB7", port5);  // another port: another device
  EXPECT_EQ(Numbered(), (Numbers{{5, "ttyACM0"}, {7, "ttyUSB7"}}));
  Plug("ttyUSB1", port4);  // the same port under a new node: its number
  EXPECT_EQ(Numbered(), (Numbers{{5, "ttyACM0"}, {6, "ttyUSB1"}, {7, "ttyUSB7"}}));
  // A dangling node is no device.
  fs::create_symlink(sandbox_ / "gone", dev_ / "ttyUSB9");
  EXPECT_EQ(Numbered(), (Numbers{{5, "ttyACM0"}, {6, "ttyUSB1"}, {7, "ttyUSB7"}}));
}

// The assignments are kept in the machine's hive: another process, with the
// adapters under swapped nodes, sees the same numbers; a table without a new
// device leaves the hive as it is.
TEST_F(DefaultTable, NumbersHoldAcrossProcessesAndOnlyNewDevicesWrite) {
  const Adapter a = WithSerial("A1", "1");
  const Adapter b = WithSerial("B2", "2");
  Plug("ttyUSB0", a);
  Plug("ttyUSB1", b);
  ASSERT_EQ(Numbered(), (Numbers{{5, "ttyUSB0"}, {6, "ttyUSB1"}}));
  const fs::path hive = registry_ / kMachineHive;
  const std::string written = ReadFile(hive);
  ASSERT_FALSE(written.empty());
  EXPECT_FALSE(fs::exists(registry_ / kUserHive));
  struct stat before {};
  ASSERT_EQ(::stat(hive.c_str(), &before), 0);
  EXPECT_EQ(Numbered(), (Numbers{{5, "ttyUSB0"}, {6, "ttyUSB1"}}));
  struct stat after {};
  ASSERT_EQ(::stat(hive.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // never replaced
  EXPECT_EQ(ReadFile(hive), written);

  Unplug("ttyUSB0", a);
  Unplug("ttyUSB1", b);
  Plug("ttyUSB0", b);
  Plug("ttyUSB1", a);
  const int child = platform::testing::RunInChild([&] {
    return Numbered() == Numbers{{5, "ttyUSB1"}, {6, "ttyUSB0"}} ? 0 : 1;
  });
  EXPECT_EQ(child, 0);
  EXPECT_EQ(ReadFile(hive), written);

  RegistryKey key;
  ASSERT_EQ(
      key.Open(RegistryHive::kLocalMachine,
               "SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter\\Devices", win32::KEY_READ),
      0u);
  RegistryValue value;
  ASSERT_EQ(key.GetValue("COM5", value), 0u);
  EXPECT_EQ(value.type, win32::REG_SZ);
  const std::string identity = "by-id/" + a.byId;
  EXPECT_EQ(std::string(value.data.begin(), value.data.end()), identity + '\0');
}

// Processes that meet new devices at the same moment, each with a device of
// its own and one they share: the shared one gets one number, each other
// one a number of its own.
TEST_F(DefaultTable, ProcessesMeetingNewDevicesAtOnceGiveEachOneNumber) {
  constexpr int kProcesses = 6;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const fs::path dev = sandbox_ / ("dev" + std::to_string(p));
    fs::create_directories(dev / "serial" / "by-id");
    WriteFile(dev / "ttyUSB0", "");
    WriteFile(dev / "ttyUSB1", "");
    fs::create_symlink("../../ttyUSB0", dev / "serial" / "by-id" / "usb-Shared");
    fs::create_symlink("../../ttyUSB1", dev / "serial" / "by-id" / ("usb-Own" + std::to_string(p)));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(go[1]);
      char c;
      [[maybe_unused]] ssize_t r = ::read(go[0], &c, 1);  // until the parent closes
      std::map<std::string, int> numberOf;
      for (const auto& [number, node] : Numbered(DefaultPortTable(dev.string())))
        numberOf[node] = number;
      const std::string text =
          std::to_string(numberOf["ttyUSB0"]) + ";" + std::to_string(numberOf["ttyUSB1"]);
      WriteFile(sandbox_ / ("result" + std::to_string(p)), text);
      ::_exit(0);
    }
    children.push_back(child);
  }
  ::close(go[0]);
  ::close(go[1]);
  for (pid_t child : children) EXPECT_EQ(platform::testing::WaitChild(child), 0);

  std::set<std::string> shared;
  std::set<std::string> own;  // the numbers of the own devices, and the shared one's
  for (int p = 0; p < kProcesses; ++p) {
    const std::string text = ReadFile(sandbox_ / ("result" + std::to_string(p)));
    const std::size_t split = text.find(';');
    ASSERT_NE(split, std::string::npos) << text;
    shared.insert(text.substr(0, split));
    own.insert(text.substr(split + 1));
  }
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(own.size(), static_cast<std::size_t>(kProcesses));
  EXPECT_EQ(own.count(*shared.begin()), 0u);
  own.insert(*shared.begin());
  std::set<std::string> expected;
  for (int n = 0; n <= kProcesses; ++n)
    expected.insert(std::to_string(kFirstAssignedPortNumber + n));
  EXPECT_EQ(own, expected);
  std::vector<std::string> names;
  RegistryKey key;
  ASSERT_EQ(
      key.Open(RegistryHive::kLocalMachine,
               "SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter\\Devices", win32::KEY_READ),
      0u);
  ASSERT_EQ(key.ValueNames(names), 0u);
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kProcesses + 1));
}

// A machine hive that fails to parse is left alone and the user's hive
// takes the numbers; with both damaged, the numbers follow the same rule
// for the life of the process and no file changes.
TEST_F(DefaultTable, WhereTheStoreTakesNothingNumbersStillStayWithTheirDevices) {
  fs::create_directories(registry_);
  const std::string damaged = "not a hive";
  WriteFile(registry_ / kMachineHive, damaged);
  const Adapter first = WithSerial("UserHive1", "1");
  Plug("ttyUSB0", first);
  EXPECT_EQ(Numbered(), (Numbers{{5, "ttyUSB0"}}));
  EXPECT_EQ(ReadFile(registry_ / kMachineHive), damaged);
  EXPECT_NE(ReadFile(registry_ / kUserHive).find("UserHive1"), std::string::npos);
  Unplug("ttyUSB0", first);

  WriteFile(registry_ / kUserHive, damaged);
  // In a process of its own, so that what it keeps in memory stays there:
  // the step that went wrong, 0 when none did.
  const int failedStep = platform::testing::RunInChild([&] {
    const Adapter a = WithSerial("NoStoreA", "1");
    const Adapter b = WithSerial("NoStoreB", "2");
    const Adapter c = WithSerial("NoStoreC", "3");
    Plug("ttyUSB0", a);
    Plug("ttyUSB1", b);
    if (Numbered() != Numbers{{5, "ttyUSB0"}, {6, "ttyUSB1"}}) return 1;
    Unplug("ttyUSB0", a);
    if (Numbered() != Numbers{{6, "ttyUSB1"}}) return 2;
    Plug("ttyUSB0", c);
    if (Numbered() != Numbers{{6, "ttyUSB1"}, {7, "ttyUSB0"}}) return 3;
    Plug("ttyUSB2", a);
    if (Numbered() != Numbers{{5, "ttyUSB2"}, {6, "ttyUSB1"}, {7, "ttyUSB0"}}) return 4;
    return 0;
  });
  EXPECT_EQ(failedStep, 0);
  EXPECT_EQ(ReadFile(registry_ / kMachineHive), damaged);
  EXPECT_EQ(ReadFile(registry_ / kUserHive), damaged);
}

// A process that may not write the machine's hive keeps the numbers in the
// user's; another such process sees them there.  (Needs root, to run the
// processes as another user.)
TEST_F(DefaultTable, WithoutWriteAccessToTheMachineHiveTheUsersHiveKeepsTheNumbers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as nobody";
  fs::create_directories(registry_);
  fs::permissions(sandbox_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(registry_, fs::perms::all);
  // The machine hive's lock file is root's alone: no change of it can begin.
  WriteFile(registry_ / (std::string(kMachineHive) + ".lock"), "");
  fs::permissions(registry_ / (std::string(kMachineHive) + ".lock"), fs::perms::owner_read);
  const Adapter first = WithSerial("User1", "1");
  const Adapter second = WithSerial("User2", "2");
  const auto numberedAsNobody = [&](const Numbers& expected) {
    return platform::testing::RunInChild([&] { return Numbered() == expected ? 0 : 1; },
                                         platform::testing::kNobodyUid);
  };
  Plug("ttyUSB0", first);
  Plug("ttyUSB1", second);
  EXPECT_EQ(numberedAsNobody({{5, "ttyUSB0"}, {6, "ttyUSB1"}}), 0);
  Unplug("ttyUSB0", first);
  Unplug("ttyUSB1", second);
  Plug("ttyUSB0", second);  // swapped nodes: the numbers follow the adapters
  Plug("ttyUSB1", first);
  EXPECT_EQ(numberedAsNobody({{5, "ttyUSB1"}, {6, "ttyUSB0"}}), 0);
  EXPECT_FALSE(fs::exists(registry_ / kMachineHive));
  EXPECT_NE(ReadFile(registry_ / kUserHive).find("User2"), std::string::npos);
}

// The rule alone.
struct RuleCase {
  const char* what;
  PortAssignments known;
  std::vector<std::string> present;
  std::vector<int> numbers;
  PortAssignments added;
};

TEST(PortNumbering, KnownDevicesKeepTheirNumbersNewOnesTakeTheLowestFree) {
  PortAssignments full;
  for (int n = kFirstAssignedPortNumber; n <= kLastPortNumber; ++n)
    full[n] = "d" + std::to_string(n);
  const RuleCase cases[] = {
      {"all new, in order", {}, {"a", "b"}, {5, 6}, {{5, "a"}, {6, "b"}}},
      {"known, whatever the order", {{5, "a"}, {6, "b"}}, {"b", "a"}, {6, 5}, {}},
      {"an absent device keeps its number", {{5, "a"}, {6, "b"}}, {"c", "b"}, {7, 6}, {{7, "c"}}},
      {"the lowest number nobody holds",
       {{6, "b"}, {8, "d"}},
       {"x", "y"},
       {5, 7},
       {{5, "x"}, {7, "y"}}},
      {"no number left", full, {"new", "d9"}, {0, 9}, {}},
      {"an identity twice gets one number", {}, {"a", "a"}, {5, 0}, {{5, "a"}}},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.what);
    PortAssignments added{{99, "stale"}};
    EXPECT_EQ(NumberDevices(c.known, c.present, added), c.numbers);
    EXPECT_EQ(added, c.added);
  }
}

}  // namespace
}  // namespace platform::serial
