// The serial transport of both forms through real pseudo-terminals: the
// test maps COM numbers to pty slaves and plays the device on the masters.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.hpp"
#include "platform/serial/serial_port.hpp"
#include "platform/serial/serial_ports.hpp"
#include "platform/sync.hpp"
#include "platform/tests/child_process.hpp"
#include "platform/tests/pty_peer.hpp"
#include "platform/timing.hpp"
#include "spectrometer/link/debug_log.hpp"
#include "spectrometer/link/rs232_interface.hpp"
#include "spectrometer/link/rs232_network.hpp"
#include "spectrometer/link/serial_frame.hpp"
#include "spectrometer/link/serial_parser.hpp"

namespace spectrometer::link {
namespace {

using platform::Event;
using platform::EventReset;
using platform::testing::HoldingChild;
using platform::testing::PtyPeer;
using platform::testing::RunInChild;
using Bytes = std::vector<std::uint8_t>;
namespace win32 = platform::win32;

// Upper bound for every wait on the threads and the pty, both in milliseconds and as a duration.
constexpr std::uint32_t kBoundMs = 10000;
constexpr auto kBound = std::chrono::milliseconds(kBoundMs);
// Mask with every category bit set, so every debug line reaches the file.
constexpr std::uint32_t kAllCategories = 0xFFFFFFFFu;

// --- The test's surroundings ------------------------------------------------------

// The debug log of this test process, in a file of its own.
std::string LogPath() {
  // The name carries the process id, so test processes running side by side keep separate logs.
  // SetUpTestSuite points kDebugLogFileVariable at this path.
  return (std::filesystem::temp_directory_path() /
          ("rs232_test_" + std::to_string(::getpid()) + ".log"))
      .string();
}

// The prefix of each line, up to and including "]: ", is dropped so tests compare the message text
// alone. Lines without that marker are kept whole.
std::vector<std::string> LogLines() {
  std::vector<std::string> lines;
  std::ifstream in(LogPath());
  for (std::string line; std::getline(in, line);) {
    const auto text = line.find("]: ");
    lines.push_back(text == std::string::npos ? line : line.substr(text + 3));
  }
  return lines;
}

std::size_t CountLines(std::string_view text) {
  std::size_t n = 0;
  // Counts exact matches only, not lines that merely contain the text.
  for (const std::string& line : LogLines()) n += line == text ? 1 : 0;
  return n;
}

// Waits (bounded) until the log holds `count` lines `text`.
bool WaitForLines(std::string_view text, std::size_t count) {
  // Rereads the whole file every millisecond until the count is reached or kBound has passed.
  const auto end = std::chrono::steady_clock::now() + kBound;
  while (CountLines(text) < count) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Opening and sending in the form's own way.
struct Hx2040Port {
  using Form = Hx2040Form;
  // The newer form takes its three events at OpenPort. The receive and unsolicited events are
  // manual-reset; the error event is auto-reset, so one successful Wait clears it.
  Event receive{EventReset::kManual};
  Event unsolicited{EventReset::kManual};
  Event error{EventReset::kAuto};
  std::uint32_t Open(RS232NetworkInterface<Form>& port) {
    return port.OpenPort(&receive, &unsolicited, &error);
  }
  bool Send(RS232NetworkInterface<Form>& port, Message* m) { return port.SendMsg(m); }
};
struct Hx110Port {
  using Form = Hx110Form;
  // The older form opens with no events and hands its receive event over with each send.
  Event receive{EventReset::kManual};
  std::uint32_t Open(RS232NetworkInterface<Form>& port) { return port.OpenPort(); }
  bool Send(RS232NetworkInterface<Form>& port, Message* m) { return port.SendMsg(&receive, m); }
};

// A message whose bytes are exactly `payload` (two bytes at least).
std::unique_ptr<SendMessageBuf> MessageOf(const Bytes& payload, std::uint8_t flag = 1) {
  // The first two payload bytes become Build's first two arguments and the rest its data, so the
  // message bytes equal the payload.
  auto m = std::make_unique<SendMessageBuf>();
  EXPECT_TRUE(m->Build(payload[0], payload[1], {payload.data() + 2, payload.size() - 2}));
  m->SetFlag(flag);
  return m;
}

// Ports COM<n> on pty slaves, the log in a file, shortened timings.
class SerialLink : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::setenv(kDebugLogFileVariable, LogPath().c_str(), 1); }
  static void TearDownTestSuite() { std::filesystem::remove(LogPath()); }

  // Each test starts with an empty log file, both masks at 0, ready waits of 5000 ms and a 20 ms
  // read interval for the older form, unless the test overrides them.
  void SetUp() override {
    std::filesystem::remove(LogPath());
    Debug<Hx2040Form>::SetMask(0);
    Debug<Hx110Form>::SetMask(0);
    ASSERT_TRUE(
        platform::SetTimingOverrides("hx2040.serialReadyWait=5000;hx110.serialReadyWait=5000;"
                                     "hx110.serialReadInterval=20"));
  }
  void TearDown() override {
    platform::SetTimingOverrides("");
    ::unsetenv(platform::serial::kPortTableVariable);
  }

  // Maps each number to a new pty and returns the peers.
  void MapPorts(std::initializer_list<int> numbers) {
    std::string table;
    for (int n : numbers) {
      peers_[n] = std::make_unique<PtyPeer>();
      ASSERT_TRUE(peers_[n]->Ok());
      // Builds the port table as COM<n>=<slave path>, with each entry ended by a semicolon.
      table += "COM" + std::to_string(n) + "=" + peers_[n]->SlavePath() + ";";
    }
    ::setenv(platform::serial::kPortTableVariable, table.c_str(), 1);
  }
  PtyPeer& Peer(int n) { return *peers_.at(n); }

  // A port of the form on a new pty COM<n>, opened.
  template <class P>
  struct Link {
    // The port is named by SerialPortName(n); the holder P supplies the form and its events.
    explicit Link(int n) : port(SerialPortName(n)) {}
    P h;
    RS232NetworkInterface<typename P::Form> port;
  };
  template <class P>
  std::unique_ptr<Link<P>> OpenLink(int n) {
    MapPorts({n});
    auto link = std::make_unique<Link<P>>(n);
    // A failed open is reported, but the link is still returned, so the test's later steps run.
    EXPECT_EQ(link->h.Open(link->port), win32::kSuccess) << "COM" << n;
    return link;
  }

  std::map<int, std::unique_ptr<PtyPeer>> peers_;
};

// --- Frames leaving through the pty -------------------------------------------------

TEST_F(SerialLink, FramesLeaveByteForByteWithTheSequenceRestartedByEachOpen) {
  auto link = OpenLink<Hx2040Port>(5);
  auto& [h, port] = *link;
  const Bytes payload = {0x10, 0x02, 0x10, 0x03};
  ASSERT_TRUE(port.SendMsg(MessageOf(payload).get()));
  // The frame as the peer reads it. 10 02 opens it, followed by type 0x20, sequence 0, 01 matching
  // the flag MessageOf sets, a 00 byte and the length 4 as two little-endian bytes. Each 0x10 of
  // the payload goes out doubled, and 10 03 closes the frame.
  const Bytes first = {0x10, 0x02, 0x20, 0x00, 0x01, 0x00, 0x04, 0x00,
                       0x10, 0x10, 0x02, 0x10, 0x10, 0x03, 0x10, 0x03};
  EXPECT_EQ(Peer(5).Read(first.size()), first);
  ASSERT_TRUE(port.SendAckMsg(MessageOf(payload).get()));
  Bytes second = first;
  // The acknowledged send's frame differs only in type 0x21 and in taking the next sequence
  // number.
  second[2] = 0x21;  // acknowledgement
  second[3] = 0x01;  // the next sequence number
  EXPECT_EQ(Peer(5).Read(second.size()), second);

  // Sequence numbers 2 .. 16: the last is 0x10 and goes out doubled.
  for (int s = 2; s < 0x10; ++s) {
    ASSERT_TRUE(port.SendMsg(MessageOf({0xAA, 0xBB}).get()));
    // A two-byte payload gives twelve bytes: the sixteen above, less two payload bytes and their
    // two stuffing bytes. Byte 3 is the sequence number.
    EXPECT_EQ(Peer(5).Read(12)[3], s);
  }
  ASSERT_TRUE(port.SendMsg(MessageOf({0xAA, 0xBB}).get()));
  EXPECT_EQ(Peer(5).Read(13),
            (Bytes{0x10, 0x02, 0x20, 0x10, 0x10, 0x01, 0x00, 0x02, 0x00, 0xAA, 0xBB, 0x10, 0x03}));

  // Reopening restarts the sequence at 0, so the same payload gives the first frame again.
  port.ClosePort();
  ASSERT_EQ(h.Open(port), win32::kSuccess);
  ASSERT_TRUE(port.SendMsg(MessageOf(payload).get()));
  EXPECT_EQ(Peer(5).Read(first.size()), first);
}

TEST_F(SerialLink, OlderFormFrameLeavesWithoutTypeAndReservedByte) {
  auto link = OpenLink<Hx110Port>(2);
  auto& [h, port] = *link;
  ASSERT_TRUE(h.Send(port, MessageOf({0x10, 0x02, 0x0A}).get()));
  // The older frame is 10 02, sequence 0, 01, the length 3 as 03 00, the payload with its 0x10
  // doubled, and 10 03. Its header is two bytes shorter than the newer form's.
  const Bytes frame = {0x10, 0x02, 0x00, 0x01, 0x03, 0x00, 0x10, 0x10, 0x02, 0x0A, 0x10, 0x03};
  EXPECT_EQ(Peer(2).Read(frame.size()), frame);
}

TEST_F(SerialLink, SendsReleaseTheMessageAndFailOnAClosedPort) {
  MapPorts({5});
  RS232NetworkInterface<Hx2040Form> port(SerialPortName(5));
  auto m = MessageOf({1, 2, 3});
  // A send on a port never opened fails and still releases the message's storage, as the zero
  // length shows. The older form behaves the same way below.
  EXPECT_FALSE(port.SendMsg(m.get()));
  EXPECT_EQ(m->Length(), 0u);
  EXPECT_FALSE(port.SendMsg(nullptr));
  Hx110Port h;
  RS232NetworkInterface<Hx110Form> older(SerialPortName(5));
  auto o = MessageOf({1, 2, 3});
  EXPECT_FALSE(h.Send(older, o.get()));
  EXPECT_EQ(o->Length(), 0u);
}

// --- Frames entering through the pty ------------------------------------------------

TEST_F(SerialLink, ResponsesAndUnsolicitedDataLandInTheirQueues) {
  auto link = OpenLink<Hx2040Port>(5);
  auto& [h, port] = *link;
  // These are the frames a device would send, built with the same framing the port parses.
  const Bytes response = serial_frame::Build<Hx2040Form>(Bytes{1, 0x10, 3}, kFrameCommand, 7, 1);
  const Bytes unsolicited = serial_frame::Build<Hx2040Form>(Bytes{9, 8}, kFrameUnsolicited, 8, 1);
  // The response split across two writes.
  ASSERT_TRUE(Peer(5).Write(Bytes(response.begin(), response.begin() + 5)));
  ASSERT_TRUE(Peer(5).Write(Bytes(response.begin() + 5, response.end())));
  ASSERT_TRUE(h.receive.Wait(kBoundMs));
  EXPECT_TRUE(port.HasReceivedMsg());
  auto m = port.GetReceivedMsg();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(Bytes(m->Bytes().begin(), m->Bytes().end()), (Bytes{1, 0x10, 3}));
  // The take that emptied the response queue reset its event.
  EXPECT_FALSE(h.receive.IsSet());

  ASSERT_TRUE(Peer(5).Write(unsolicited));
  ASSERT_TRUE(h.unsolicited.Wait(kBoundMs));
  // The unsolicited frame sets only its own event and stays out of the response queue.
  EXPECT_FALSE(port.HasReceivedMsg());
  auto u = port.GetUnsolMsg();
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(Bytes(u->Bytes().begin(), u->Bytes().end()), (Bytes{9, 8}));
  EXPECT_EQ(port.GetReceivedMsg(), nullptr);
}

TEST_F(SerialLink, OlderFormFrameWrittenByteByByteArrivesWholeWithItsLineFeeds) {
  // Gaps far below the read interval: one block, 0x0A bytes kept.
  ASSERT_TRUE(platform::SetTimingOverrides("hx110.serialReadInterval=500"));
  auto link = OpenLink<Hx110Port>(3);
  auto& [h, port] = *link;
  ASSERT_FALSE(port.HasReceivedMsg());
  ASSERT_TRUE(h.Send(port, MessageOf({0x01, 0x00}).get()));  // hands over the event
  // The ten-byte frame of that send is read off, so it does not stay in the pty.
  Peer(3).Read(10);
  const Bytes payload = {0x0A, 0x41, 0x0A, 0x0A, 0x10, 0x0A};
  // Each byte is written alone with 1 ms gaps, yet one message arrives with its 0x0A payload bytes
  // intact.
  for (std::uint8_t b : serial_frame::Build<Hx110Form>(payload, 0, 1, 1)) {
    ASSERT_TRUE(Peer(3).Write({b}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(h.receive.Wait(kBoundMs));
  auto m = port.GetReceivedMsg();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(Bytes(m->Bytes().begin(), m->Bytes().end()), payload);
}

TEST_F(SerialLink, OlderFormIgnoresALoneLineFeedBlock) {
  // With every category on, the receive thread's lines can be waited for.
  Debug<Hx110Form>::SetMask(kAllCategories);
  auto link = OpenLink<Hx110Port>(3);
  auto& [h, port] = *link;
  ASSERT_TRUE(h.Send(port, MessageOf({0x01, 0x00}).get()));
  Peer(3).Read(10);
  // The frame's head, a lone 0x0A after the line went quiet, then the rest.
  ASSERT_TRUE(Peer(3).Write({0x10, 0x02, 0x05, 0x01, 0x02, 0x00, 0x41}));
  // Waiting for the line on 7 processed bytes ensures the head was handled as one block before the
  // lone 0x0A is written.
  ASSERT_TRUE(WaitForLines("ReceiveThread::ProcessData 7", 1));
  ASSERT_TRUE(Peer(3).Write({0x0A}));
  // Waiting again keeps the lone 0x0A apart from the rest of the frame. The message then holds
  // only 41 42, and no one-byte block reached ProcessData.
  ASSERT_TRUE(WaitForLines("GetOverlapped 1", 1));
  ASSERT_TRUE(Peer(3).Write({0x42, 0x10, 0x03}));
  ASSERT_TRUE(h.receive.Wait(kBoundMs));
  auto m = port.GetReceivedMsg();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(Bytes(m->Bytes().begin(), m->Bytes().end()), (Bytes{0x41, 0x42}));
  EXPECT_EQ(CountLines("ReceiveThread::ProcessData 1"), 0u);
}

// --- Ports ----------------------------------------------------------------------------

TEST_F(SerialLink, EnumerateProbesTheGivenPortOrOneToTheHighestNumber) {
  // Given a number, Enumerate probes only that COM port; given -1, it probes every number from 1
  // to the highest in the table. It returns how many answered, and Names lists them in device
  // form.
  MapPorts({1, 3, 12});
  RS232Network<Hx2040Form> network;
  EXPECT_EQ(network.Enumerate(3), 1);
  EXPECT_EQ(network.Names(), (std::vector<std::string>{"\\\\.\\COM3"}));
  EXPECT_EQ(network.Enumerate(2), 0);
  EXPECT_EQ(network.Enumerate(-1), 3);
  EXPECT_EQ(network.Names(),
            (std::vector<std::string>{"\\\\.\\COM1", "\\\\.\\COM3", "\\\\.\\COM12"}));
  // Indices follow Names: 2 is the third port found, and 3 lies past the end.
  EXPECT_NE(network.CreateInterface(2), nullptr);
  EXPECT_EQ(network.CreateInterface(3), nullptr);
  EXPECT_TRUE(network.RegisterNotification(0));

  // A table of COM1 and COM12: 1 to 12 are candidates, the two are found.
  ::setenv(platform::serial::kPortTableVariable,
           ("COM1=" + Peer(1).SlavePath() + ";COM12=" + Peer(12).SlavePath()).c_str(), 1);
  EXPECT_EQ(network.Enumerate(-1), 2);
  EXPECT_EQ(network.Names(), (std::vector<std::string>{"\\\\.\\COM1", "\\\\.\\COM12"}));
  EXPECT_EQ(network.Enumerate(12), 1);

  // A listed path that is no terminal does not count.
  ::setenv(platform::serial::kPortTableVariable,
           ("COM1=" + Peer(1).SlavePath() + ";COM12=/nonexistent/tty").c_str(), 1);
  EXPECT_EQ(network.Enumerate(-1), 1);
  ::setenv(platform::serial::kPortTableVariable, "", 1);
  // An empty table gives no candidates and clears Names.
  EXPECT_EQ(network.Enumerate(-1), 0);
  EXPECT_TRUE(network.Names().empty());
}

TEST_F(SerialLink, OlderFormEnumerationProbesComOneToFour) {
  // Given 0, the older form probes only COM1 to COM4, so COM5 is found only when asked for by
  // number.
  MapPorts({1, 4, 5});
  RS232Network<Hx110Form> network;
  EXPECT_EQ(network.Enumerate(0), 2);
  EXPECT_EQ(network.Names(), (std::vector<std::string>{"\\\\.\\COM1", "\\\\.\\COM4"}));
  EXPECT_EQ(network.Enumerate(5), 1);
}

TEST_F(SerialLink, PortHeldByAChildProcessIsCountedAndCannotBeOpened) {
  MapPorts({7});
  const std::string path = Peer(7).SlavePath();
  std::unique_ptr<platform::serial::SerialPort> held;
  // The child opens the slave and holds it until Release. A port held elsewhere still counts in
  // Enumerate, but OpenPort gives kAccessDenied until it is released.
  HoldingChild child([&] { return platform::serial::SerialPort::Open(path, held) == 0; });
  ASSERT_TRUE(child.Held());
  RS232Network<Hx2040Form> network;
  EXPECT_EQ(network.Enumerate(7), 1);
  Hx2040Port h;
  RS232NetworkInterface<Hx2040Form> port(SerialPortName(7));
  EXPECT_EQ(h.Open(port), win32::kAccessDenied);
  child.Release();
  EXPECT_EQ(h.Open(port), win32::kSuccess);
}

TEST_F(SerialLink, OpenTwiceGivesAlreadyOpenAndThePortStaysOpen) {
  MapPorts({12});
  Hx2040Port h;
  RS232NetworkInterface<Hx2040Form> port(SerialPortName(12));
  // The port number is 0 until an open succeeds and is then taken from the name.
  EXPECT_EQ(port.GetPortNumber(), 0);
  ASSERT_EQ(h.Open(port), win32::kSuccess);
  EXPECT_EQ(port.GetPortNumber(), 12);
  // A second open reports kAlreadyExists and leaves the first open working, as the send after it
  // shows.
  EXPECT_EQ(h.Open(port), win32::kAlreadyExists);
  EXPECT_TRUE(port.SendMsg(MessageOf({0x55, 0x66}).get()));
  EXPECT_EQ(Peer(12).Read(12).size(), 12u);
  EXPECT_EQ(port.ResetPort(), 0);
  // Closing twice is allowed; ResetPort on the closed port returns kInvalidHandle as an int.
  port.ClosePort();
  port.ClosePort();
  EXPECT_EQ(port.ResetPort(), static_cast<int>(win32::kInvalidHandle));
}

TEST_F(SerialLink, OpenOfAPortThatIsNotThereGivesTwo) {
  MapPorts({1});
  Hx2040Port h;
  RS232NetworkInterface<Hx2040Form> port(SerialPortName(9));
  // An unmapped COM number gives kFileNotFound, and sends on the port then fail.
  EXPECT_EQ(h.Open(port), win32::kFileNotFound);
  EXPECT_FALSE(port.SendMsg(MessageOf({1, 2}).get()));
}

TEST_F(SerialLink, ClosePortEndsAPendingReadPromptly) {
  auto link = OpenLink<Hx2040Port>(5);
  auto& [h, port] = *link;
  // ClosePort runs on its own thread, so a hang fails the bounded wait instead of stalling the
  // run. Afterwards the slave probes as free.
  auto closed = std::async(std::launch::async, [&] { port.ClosePort(); });
  ASSERT_EQ(closed.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(port.GetReceivedMsg(), nullptr);
  EXPECT_EQ(platform::serial::ProbePort(Peer(5).SlavePath()), win32::kSuccess);
}

TEST_F(SerialLink, AfterClosePortAnUnprivilegedProcessOpensThePort) {
  // Skipped unless run as root, because the child must drop to user nobody.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to fork a child that drops to user nobody";
  MapPorts({5});
  ASSERT_TRUE(Peer(5).OpenSlaveToAll());
  {
    Hx2040Port h;
    RS232NetworkInterface<Hx2040Form> port(SerialPortName(5));
    ASSERT_EQ(h.Open(port), win32::kSuccess);
    port.ClosePort();
  }
  const std::string path = Peer(5).SlavePath();
  // After ClosePort, an unprivileged process must be able to open the slave. RunInChild returns
  // the child's result, and 0 means the open succeeded.
  EXPECT_EQ(RunInChild(
                [&] {
                  std::unique_ptr<platform::serial::SerialPort> p;
                  return static_cast<int>(platform::serial::SerialPort::Open(path, p));
                },
                platform::testing::kNobodyUid),
            0);
}

// --- A vanished peer, a peer that stops reading, one that reads slowly ------------

TEST_F(SerialLink, VanishedPeerIsOneErrorLineALostLinkAndTheErrorEventOnce) {
  // With every category on, the read loop's lines are written and can be counted.
  Debug<Hx2040Form>::SetMask(kAllCategories);
  auto link = OpenLink<Hx2040Port>(5);
  auto& [h, port] = *link;
  EXPECT_TRUE(port.IsLinkAlive());
  Peer(5).CloseMaster();
  // Closing the master makes the receive thread fail. The auto-reset error event is set once, so a
  // second Wait with zero timeout finds it clear.
  ASSERT_TRUE(h.error.Wait(kBoundMs));
  EXPECT_FALSE(port.IsLinkAlive());
  // This count must not grow afterwards: after the failure the thread makes no further reads.
  const std::size_t reads = CountLines("RecThread: for ReadFile");
  EXPECT_FALSE(h.error.Wait(0));
  port.ClosePort();
  // The read error and the close each write their line exactly once.
  EXPECT_EQ(CountLines("ReadFile error 1167"), 1u);
  EXPECT_EQ(CountLines("RecThread: for ReadFile"), reads);
  EXPECT_EQ(CountLines("RS232NetworkInterface::comport closed"), 1u);
}

TEST_F(SerialLink, OlderFormVanishedPeerIsALostLink) {
  auto link = OpenLink<Hx110Port>(2);
  auto& [h, port] = *link;
  Debug<Hx110Form>::SetMask(kAllCategories);
  Peer(2).CloseMaster();
  ASSERT_TRUE(WaitForLines("ReadFile error 1167", 1));
  EXPECT_FALSE(port.IsLinkAlive());
  port.ClosePort();
}

TEST_F(SerialLink, LargeSendToAPeerThatStopsReadingFails) {
  // The write deadline has no per-byte part and a 30 ms constant, so writing to a peer that never
  // reads soon runs out of time.
  ASSERT_TRUE(
      platform::SetTimingOverrides("hx2040.serialWriteMsPerByte=0;hx2040.serialWriteConstant=30"));
  auto link = OpenLink<Hx2040Port>(5);
  Debug<Hx2040Form>::SetMask(kAllCategories);
  auto& [h, port] = *link;
  // Every byte a DLE: the frame is twice the payload, far beyond the
  // terminal's buffers.
  auto sent = std::async(std::launch::async,
                         [&] { return port.SendMsg(MessageOf(Bytes(65533, 0x10)).get()); });
  ASSERT_EQ(sent.wait_for(kBound), std::future_status::ready);
  // The send fails, yet the link still counts as alive.
  EXPECT_FALSE(sent.get());
  // The send ended with an attempt that wrote nothing by its deadline.
  EXPECT_EQ(CountLines("RS232NetworkInterface::WriteFile 0"), 1u);
  EXPECT_TRUE(port.IsLinkAlive());
}

TEST_F(SerialLink, LargeSendToAPeerThatReadsSlowlySucceeds) {
  // A 2000 ms constant leaves the slow reader time between its pieces.
  ASSERT_TRUE(platform::SetTimingOverrides(
      "hx2040.serialWriteMsPerByte=0;hx2040.serialWriteConstant=2000"));
  auto link = OpenLink<Hx2040Port>(5);
  auto& [h, port] = *link;
  Bytes payload(65533);
  // Multiplying by 7 spreads the bytes over all values, 0x10 included, so the frame carries
  // stuffing.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  const Bytes frame = serial_frame::Build<Hx2040Form>(payload, kFrameCommand, 0, 1);
  std::atomic<bool> sendDone{false};
  Bytes got;
  std::thread reader([&] {
    // Small pieces with pauses; after the send has ended, what is left in
    // the terminal's buffers is still read.
    for (;;) {
      // Reads at most 1024 bytes with a 100 ms limit. An empty read after the send has ended means
      // nothing more is coming.
      const Bytes piece = Peer(5).Read(std::min<std::size_t>(1024, frame.size() - got.size()), 100);
      got.insert(got.end(), piece.begin(), piece.end());
      if (got.size() == frame.size() || (piece.empty() && sendDone.load())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_TRUE(port.SendMsg(MessageOf(payload).get()));
  sendDone.store(true);
  reader.join();
  // The peer must have received the whole frame byte for byte.
  EXPECT_EQ(got, frame);
}

// Sends of both kinds, the receive thread and ClosePort at the same time.
TEST_F(SerialLink, SendsReceptionAndCloseRunConcurrently) {
  // A peer thread keeps writing unsolicited frames and draining what the port sends, while two
  // threads send and poll. ClosePort runs once the first unsolicited frame has arrived.
  auto link = OpenLink<Hx2040Port>(5);
  auto& [h, port] = *link;
  std::atomic<bool> stop{false};
  std::thread peer([&] {
    const Bytes frame = serial_frame::Build<Hx2040Form>(Bytes{1, 2, 3}, kFrameUnsolicited, 0, 1);
    while (!stop.load()) {
      Peer(5).Drain();
      Peer(5).Write(frame, 50);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread sender([&] {
    // Results of sends are not checked, since some run after the close; the test requires only
    // that every thread finishes.
    for (int i = 0; i < 200; ++i) port.SendMsg(MessageOf({0x31, 0x32, 0x10}).get());
  });
  std::thread acker([&] {
    for (int i = 0; i < 200; ++i) {
      port.SendAckMsg(MessageOf({0x41, 0x42}).get());
      port.GetUnsolMsg();
      port.HasReceivedMsg();
      port.IsLinkAlive();
    }
  });
  ASSERT_TRUE(h.unsolicited.Wait(kBoundMs));
  port.ClosePort();
  sender.join();
  acker.join();
  stop.store(true);
  peer.join();
  // After the close, no unsolicited message is left to take.
  EXPECT_EQ(port.GetUnsolMsg(), nullptr);
}

}  // namespace
}  // namespace spectrometer::link
