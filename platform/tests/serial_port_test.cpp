// The serial-port service against real pseudo-terminals: the COM table, the
// exclusive open, the probe, raw settings, reads, writes, cancel, purge and
// a vanished peer.
#include "platform/serial/serial_port.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/error.hpp"
#include "platform/serial/serial_ports.hpp"
#include "platform/tests/child_process.hpp"
#include "platform/tests/pty_peer.hpp"
#include "platform/tests/scoped_variable.hpp"

namespace platform::serial {
namespace {

using platform::testing::HoldingChild;
using platform::testing::kNobodyUid;
using platform::testing::PtyPeer;
using platform::testing::RunInChild;
using Bytes = std::vector<std::uint8_t>;

// The only rate the tests configure; the settings test expects both terminal speeds to read back
// as B115200 for it.
constexpr std::uint32_t kBaud = 115200;
// A bound for waits that must end at once in a correct program.
constexpr auto kBound = std::chrono::seconds(10);

// --- The COM table ----------------------------------------------------------

struct TableCase {
  // The text handed to ParsePortTable, which PrintTo also shows as the case's name in failure
  // output.
  const char* setting;
  // The entries the parse should give, in ascending port number, compared field by field.
  PortTable expected;
};

// Cases print as their setting text, not as raw bytes.
void PrintTo(const TableCase& c, std::ostream* os) { *os << '"' << c.setting << '"'; }

class PortTableParse : public ::testing::TestWithParam<TableCase> {};

// The size is asserted first so that the indexed loop never reads past either table; every
// mismatch is reported with the setting text so the failing case is plain.
TEST_P(PortTableParse, KeepsWellFormedEntriesInNumberOrder) {
  const PortTable table = ParsePortTable(GetParam().setting);
  ASSERT_EQ(table.size(), GetParam().expected.size()) << GetParam().setting;
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].number, GetParam().expected[i].number) << GetParam().setting;
    EXPECT_EQ(table[i].path, GetParam().expected[i].path) << GetParam().setting;
  }
}

// The cases pin down the parser's rules: an empty setting gives an empty table, text order does
// not matter (COM12 before com1 still yields 1 then 12), the prefix may be lower case, and empty
// segments are skipped. Port numbers outside 1 to 255, names without a number or with trailing
// letters, entries with no '=' or with an empty or relative path, and a number too large to fit
// are each dropped alone.
INSTANTIATE_TEST_SUITE_P(
    Settings, PortTableParse,
    ::testing::Values(TableCase{"", {}},
                      TableCase{"COM5=/dev/pts/3;COM6=/dev/ttyUSB0",
                                {{5, "/dev/pts/3"}, {6, "/dev/ttyUSB0"}}},
                      TableCase{"COM12=/dev/b;com1=/dev/a;", {{1, "/dev/a"}, {12, "/dev/b"}}},
                      TableCase{"COM1=/dev/a;;COM255=/dev/z", {{1, "/dev/a"}, {255, "/dev/z"}}},
                      // Malformed entries are skipped, the rest kept.
                      TableCase{"COM0=/dev/a;COM256=/dev/b;COM7=/dev/c", {{7, "/dev/c"}}},
                      TableCase{"LPT1=/dev/a;COM=/dev/b;COMx=/dev/c;COM1x=/dev/d", {}},
                      TableCase{"COM3;COM4=;COM5=dev/rel;COM6=/dev/ok", {{6, "/dev/ok"}}},
                      TableCase{"COM99999999999999999999=/dev/a", {}},
                      // A number given twice keeps its first path.
                      TableCase{"COM2=/dev/first;COM2=/dev/second", {{2, "/dev/first"}}}));

// The prefix match ignores case but must start the name and be followed only by digits.
// HighestPortNumber gives 0 for an empty table, and PathOfPort gives nullopt for a number the
// table lacks.
TEST(PortTable, NamesAndHighestNumber) {
  EXPECT_EQ(PortNumberOfName("COM12"), 12);
  EXPECT_EQ(PortNumberOfName("com3"), 3);
  EXPECT_EQ(PortNumberOfName("COM"), std::nullopt);
  EXPECT_EQ(PortNumberOfName("COM1a"), std::nullopt);
  EXPECT_EQ(PortNumberOfName("XCOM1"), std::nullopt);
  const PortTable table = ParsePortTable("COM1=/dev/a;COM12=/dev/b");
  EXPECT_EQ(HighestPortNumber(table), 12);
  EXPECT_EQ(HighestPortNumber({}), 0);
  EXPECT_EQ(PathOfPort(table, 12), "/dev/b");
  EXPECT_EQ(PathOfPort(table, 2), std::nullopt);
}

// The default table under a registry root of its own, so that no test
// writes a real store.
class ScopedRegistryRoot {
 public:
  // The process id in the name keeps parallel test processes apart. dir_ is declared before root_,
  // so it is already built when root_'s initialiser reads dir_.c_str().
  ScopedRegistryRoot()
      : dir_(std::filesystem::temp_directory_path() /
             ("serial_ports_registry_" + std::to_string(::getpid()))),
        root_("SYSTEM_REGISTRY_ROOT", dir_.c_str()) {}
  // The body runs before the members are destroyed, so the directory is removed while
  // SYSTEM_REGISTRY_ROOT still names it; root_ then restores the earlier value.
  ~ScopedRegistryRoot() { std::filesystem::remove_all(dir_); }

 private:
  std::filesystem::path dir_;
  platform::testing::ScopedVariable root_;
};

// New devices met at once are numbered from COM5 in node order; a device
// that goes leaves its number unused and the others keep theirs.
TEST(PortTable, DefaultNumbersFixedPortsThenNewAcmThenUsbDevicesNumerically) {
  // Held for the whole test so that both DefaultPortTable calls run under the same registry root.
  const ScopedRegistryRoot registry;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("serial_ports_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Plain files are enough to stand for device nodes here. ttyS7, ttyACMx and tty match no entry
  // of the expected table, so they show which names the scan ignores.
  for (const char* name :
       {"ttyUSB1", "ttyACM10", "ttyUSB0", "ttyACM2", "ttyS7", "ttyACMx", "tty"}) {
    // The temporary stream creates the file and closes at the end of this statement.
    std::ofstream(dir / name).put('\n');
  }
  const std::string d = dir.string();
  const PortTable table = DefaultPortTable(d);
  // Removes the device that was given COM5 before the table is built again.
  std::filesystem::remove(dir / "ttyACM2");
  const PortTable later = DefaultPortTable(d);
  std::filesystem::remove_all(dir);
  // COM1 to COM4 always name ttyS0 to ttyS3 under the directory, even though no such files were
  // made. ACM devices come next in numeric order (2 before 10, where text order would put 10
  // first), then USB devices.
  const PortTable expected = {{1, d + "/ttyS0"},   {2, d + "/ttyS1"},   {3, d + "/ttyS2"},
                              {4, d + "/ttyS3"},   {5, d + "/ttyACM2"}, {6, d + "/ttyACM10"},
                              {7, d + "/ttyUSB0"}, {8, d + "/ttyUSB1"}};
  ASSERT_EQ(table.size(), expected.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].number, expected[i].number);
    EXPECT_EQ(table[i].path, expected[i].path);
  }
  // One entry fewer. The loop compares later[4..6] with expected[5..7]: COM6 to COM8 keep their
  // numbers and paths, and no entry is COM5.
  ASSERT_EQ(later.size(), expected.size() - 1);
  for (std::size_t i = 4; i < later.size(); ++i) {
    EXPECT_EQ(later[i].number, expected[i + 1].number);
    EXPECT_EQ(later[i].path, expected[i + 1].path);
  }
}

TEST(PortTable, SettingPresentButEmptyMeansNoPortsAbsentMeansDefault) {
  const ScopedRegistryRoot registry;
  {
    // A variable that is present but empty means no ports at all, not the default table.
    const platform::testing::ScopedVariable setting(kPortTableVariable, "");
    EXPECT_TRUE(CurrentPortTable().empty());
  }
  // Removed for the rest of the test, so every table from here on is the default one.
  const platform::testing::ScopedVariable setting(kPortTableVariable, nullptr);
  // Both an unset device directory and a relative one fall back to /dev, as the expected paths
  // show.
  for (const char* directory : {static_cast<const char*>(nullptr), "relative/dev"}) {
    const platform::testing::ScopedVariable devices(kDeviceDirectoryVariable, directory);
    const PortTable table = CurrentPortTable();
    // At least four rather than exactly four, because the real /dev may also hold ACM or USB
    // devices.
    ASSERT_GE(table.size(), 4u);
    EXPECT_EQ(table[0].path, "/dev/ttyS0");
    EXPECT_EQ(table[3].path, "/dev/ttyS3");
  }
  // This directory is never created, so the table holds only the four fixed ports, named under it.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("serial_devices_" + std::to_string(::getpid()));
  const platform::testing::ScopedVariable devices(kDeviceDirectoryVariable, dir.c_str());
  const PortTable table = CurrentPortTable();
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[0].path, (dir / "ttyS0").string());
}

// --- Open, probe and the exclusive hold ---------------------------------------

class SerialPortTest : public ::testing::Test {
 protected:
  // Every test in this fixture needs the pseudo-terminal, so a missing one fails at setup rather
  // than in each test.
  void SetUp() override { ASSERT_TRUE(peer_.Ok()) << "no pseudo-terminal"; }

  // A failed open is recorded but still returns null, so callers assert on the pointer before
  // using it.
  std::unique_ptr<SerialPort> OpenSlave() {
    std::unique_ptr<SerialPort> port;
    EXPECT_EQ(SerialPort::Open(peer_.SlavePath(), port), win32::kSuccess);
    return port;
  }

  // Each test gets a fresh pseudo-terminal; the port under test opens its slave path.
  PtyPeer peer_;
};

TEST_F(SerialPortTest, ProbeAndOpenOfWhatIsNoTerminalGiveTwo) {
  const std::string file =
      std::filesystem::temp_directory_path() / ("serial_plain_" + std::to_string(::getpid()));
  // A one-byte regular file, removed at the end of the test.
  std::ofstream(file).put('x');
  // A regular file, nothing, a directory, a character device that is no
  // terminal.
  for (const std::string& path :
       {file, std::string("/nonexistent/ttyX"), std::string("/tmp"), std::string("/dev/null")}) {
    std::unique_ptr<SerialPort> port;
    // Probe and Open must agree on the code. Open must also set LastError and leave the out
    // pointer null.
    EXPECT_EQ(ProbePort(path), win32::kFileNotFound) << path;
    EXPECT_EQ(SerialPort::Open(path, port), win32::kFileNotFound) << path;
    EXPECT_EQ(LastError(), win32::kFileNotFound);
    EXPECT_EQ(port, nullptr);
  }
  std::filesystem::remove(file);
}

TEST_F(SerialPortTest, SecondOpenInThisProcessFailsWithFiveAndProbeSeesTheHolder) {
  EXPECT_EQ(ProbePort(peer_.SlavePath()), win32::kSuccess);
  auto port = OpenSlave();
  ASSERT_NE(port, nullptr);
  std::unique_ptr<SerialPort> second;
  // The exclusive hold applies inside the holding process as well, not only to other processes.
  EXPECT_EQ(SerialPort::Open(peer_.SlavePath(), second), win32::kAccessDenied);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(ProbePort(peer_.SlavePath()), win32::kAccessDenied);
  // The probe did not disturb the holder: it still reads and writes.
  ASSERT_TRUE(peer_.Write({0x42}));
  Bytes buffer(8);
  // With default read options the one waiting byte is returned.
  const IoResult read = port->Read(buffer, {});
  EXPECT_EQ(read.status, IoStatus::kOk);
  EXPECT_EQ(read.count, 1u);
  // Closing the first port releases the path, so both probe and open succeed again.
  port.reset();
  EXPECT_EQ(ProbePort(peer_.SlavePath()), win32::kSuccess);
  EXPECT_EQ(SerialPort::Open(peer_.SlavePath(), second), win32::kSuccess);
}

TEST_F(SerialPortTest, PortHeldByAnotherProcessIsBusyHere) {
  const std::string path = peer_.SlavePath();
  std::unique_ptr<SerialPort> childPort;
  // The lambda opens the port on the holder's side and returns whether that open worked; Held() is
  // asserted on before anything else is checked.
  HoldingChild holder([&] { return SerialPort::Open(path, childPort) == win32::kSuccess; });
  ASSERT_TRUE(holder.Held());
  EXPECT_EQ(ProbePort(path), win32::kAccessDenied);
  std::unique_ptr<SerialPort> port;
  EXPECT_EQ(SerialPort::Open(path, port), win32::kAccessDenied);
  // Once the holder lets go, the port opens here.
  holder.Release();
  EXPECT_EQ(SerialPort::Open(path, port), win32::kSuccess);
}

TEST_F(SerialPortTest, UnprivilegedUserIsKeptOutWhileHeldAndLetInAfterClose) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to fork a child that drops to user nobody";
  // The slave must be openable by user nobody, so that the denial below comes from the hold and
  // not from the file mode.
  ASSERT_TRUE(peer_.OpenSlaveToAll());
  const std::string path = peer_.SlavePath();
  // Each call runs the open as user nobody in a forked child and returns the code that open gave,
  // as an int.
  const auto openAsNobody = [&] {
    return RunInChild(
        [&] {
          std::unique_ptr<SerialPort> port;
          return static_cast<int>(SerialPort::Open(path, port));
        },
        kNobodyUid);
  };
  auto port = OpenSlave();
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(openAsNobody(), static_cast<int>(win32::kAccessDenied));
  port.reset();
  // Without the cleared mark the kernel would refuse this open (EBUSY).
  EXPECT_EQ(openAsNobody(), static_cast<int>(win32::kSuccess));
}

// --- Settings -----------------------------------------------------------------

struct FlowCase {
  FlowControl flow;
  // Whether CRTSCTS is expected to be set in c_cflag for this flow setting.
  bool rtsCts;
};

void PrintTo(const FlowCase& c, std::ostream* os) {
  *os << (c.rtsCts ? "RTS/CTS" : "no flow control");
}

class SerialPortSettings : public SerialPortTest, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(SerialPortSettings, RawEightNOneAtTheBaudRateWithTheFlowControl) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to look at the settings of a held port";
  auto port = OpenSlave();
  ASSERT_NE(port, nullptr);
  ASSERT_EQ(port->Configure(kBaud, GetParam().flow), win32::kSuccess);
  // Root passes TIOCEXCL; this descriptor only reads the settings.
  const int fd = ::open(peer_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  // Without root the exclusive hold would make this second open fail, hence the skip above.
  ASSERT_GE(fd, 0);
  termios t{};
  ASSERT_EQ(::tcgetattr(fd, &t), 0);
  ::close(fd);
  EXPECT_EQ(::cfgetispeed(&t), B115200);
  EXPECT_EQ(::cfgetospeed(&t), B115200);
  // Eight data bits, no parity and one stop bit. CLOCAL makes the port ignore modem lines, and
  // CREAD turns the receiver on.
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  EXPECT_NE(t.c_cflag & CREAD, 0u);
  EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, GetParam().rtsCts);
  // Raw mode: no line editing, echo or signal characters, no software flow control or CR
  // translation on input, and no output processing.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INPCK | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

INSTANTIATE_TEST_SUITE_P(Flows, SerialPortSettings,
                         ::testing::Values(FlowCase{FlowControl::kNone, false},
                                           FlowCase{FlowControl::kRtsCts, true}));

TEST_F(SerialPortTest, UnsupportedBaudRateIsAParameterError) {
  auto port = OpenSlave();
  ASSERT_NE(port, nullptr);
  // 12345 is not a supported rate, so Configure rejects it with kInvalidParameter.
  EXPECT_EQ(port->Configure(12345, FlowControl::kNone), win32::kInvalidParameter);
}

// --- Reads and writes -------------------------------------------------------------

class OpenSerialPort : public SerialPortTest {
 protected:
  // Each test starts with the port open and in raw mode at kBaud, which the byte-exact tests
  // depend on.
  void SetUp() override {
    SerialPortTest::SetUp();
    port_ = OpenSlave();
    ASSERT_NE(port_, nullptr);
    ASSERT_EQ(port_->Configure(kBaud, FlowControl::kNone), win32::kSuccess);
  }
  std::unique_ptr<SerialPort> port_;
};

TEST_F(OpenSerialPort, BytesTravelUnchangedBothWays) {
  // Every byte value, including those a cooked terminal would change.
  Bytes all(256);
  // All 256 values, including the control characters a cooked terminal would change.
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  const IoResult written = port_->Write(all, 1000);
  EXPECT_EQ(written.status, IoStatus::kOk);
  EXPECT_EQ(written.count, all.size());
  EXPECT_EQ(peer_.Read(all.size()), all);

  ASSERT_TRUE(peer_.Write(all));
  Bytes received;
  Bytes buffer(1024);
  // A read may return only part of what was written, so the loop gathers reads until all 256 bytes
  // have arrived; any status other than kOk stops the test.
  while (received.size() < all.size()) {
    const IoResult read = port_->Read(buffer, {});
    ASSERT_EQ(read.status, IoStatus::kOk);
    received.insert(received.end(), buffer.begin(), buffer.begin() + read.count);
  }
  EXPECT_EQ(received, all);
}

TEST_F(OpenSerialPort, BlockReadEndsWhenTheBufferIsFull) {
  ASSERT_TRUE(peer_.Write(Bytes(10, 0x55)));
  Bytes buffer(4);
  // Ten bytes are waiting and the buffer holds four, so the read returns four at once instead of
  // waiting out the 10-second interval.
  const IoResult read = port_->Read(buffer, {.intervalMs = 10000});
  EXPECT_EQ(read.status, IoStatus::kOk);
  EXPECT_EQ(read.count, 4u);
}

TEST_F(OpenSerialPort, BlockReadEndsAfterTheQuietIntervalWithWhatCame) {
  ASSERT_TRUE(peer_.Write({1, 2, 3}));
  Bytes buffer(2048);
  // After 20 ms with no new byte, the read returns the three bytes that came.
  const IoResult first = port_->Read(buffer, {.intervalMs = 20});
  EXPECT_EQ(first.status, IoStatus::kOk);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + first.count), (Bytes{1, 2, 3}));
  // A lone byte written after the quiet interval is a block of its own.
  ASSERT_TRUE(peer_.Write({0x0A}));
  const IoResult second = port_->Read(buffer, {.intervalMs = 20});
  EXPECT_EQ(second.count, 1u);
  EXPECT_EQ(buffer[0], 0x0A);
}

TEST_F(OpenSerialPort, CancelWakesAPendingReadAndLaterReads) {
  // Nothing has been written, so this read blocks on another thread until Cancel wakes it.
  auto pending = std::async(std::launch::async, [&] {
    Bytes buffer(16);
    return port_->Read(buffer, {}).status;
  });
  // The read is pending (or about to be): nothing was written.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  port_->Cancel();
  ASSERT_EQ(pending.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(pending.get(), IoStatus::kCancelled);
  Bytes buffer(16);
  // Cancel lasts: a later read, even one with an interval, reports kCancelled instead of waiting.
  EXPECT_EQ(port_->Read(buffer, {.intervalMs = 50}).status, IoStatus::kCancelled);
}

TEST_F(OpenSerialPort, PurgeDiscardsPendingInput) {
  ASSERT_TRUE(peer_.Write({9, 9, 9}));
  // Wait (bounded) until the bytes have reached the slave's input queue.
  int pendingInput = 0;
  // At most 1000 tries about 1 ms apart, so the wait ends within about a second.
  for (int i = 0; i < 1000 && pendingInput < 3; ++i) {
    // This second open can fail without root because of the exclusive hold; pendingInput then
    // stays 0 and the test is skipped.
    const int fd = ::open(peer_.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
      ::ioctl(fd, FIONREAD, &pendingInput);
      ::close(fd);
    }
    if (pendingInput < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (pendingInput < 3) GTEST_SKIP() << "cannot see the slave's input queue without root";
  // Purge drops the three 9s, so the next read sees only the 7 written after it.
  EXPECT_EQ(port_->Purge(), win32::kSuccess);
  ASSERT_TRUE(peer_.Write({7}));
  Bytes buffer(16);
  const IoResult read = port_->Read(buffer, {});
  ASSERT_EQ(read.count, 1u);
  EXPECT_EQ(buffer[0], 7);
}

TEST_F(OpenSerialPort, WriteToAPeerThatDoesNotReadEndsAtItsDeadline) {
  // Far more than the terminal buffers hold.
  const Bytes large(1 << 20, 0x33);
  // One MiB with a 30 ms deadline: the write stops at the deadline with only part sent, so the
  // count is above 0 and below the size.
  const IoResult written = port_->Write(large, 30);
  EXPECT_EQ(written.status, IoStatus::kTimedOut);
  EXPECT_GT(written.count, 0u);
  EXPECT_LT(written.count, large.size());
}

TEST_F(OpenSerialPort, VanishedPeerIsReportedByReadsAndWrites) {
  peer_.CloseMaster();
  Bytes buffer(16);
  // With the master closed, a default read, an interval read and a write each report kVanished
  // instead of blocking.
  EXPECT_EQ(port_->Read(buffer, {}).status, IoStatus::kVanished);
  EXPECT_EQ(port_->Read(buffer, {.intervalMs = 50}).status, IoStatus::kVanished);
  EXPECT_EQ(port_->Write(Bytes{1, 2, 3}, 100).status, IoStatus::kVanished);
}

}  // namespace
}  // namespace platform::serial
