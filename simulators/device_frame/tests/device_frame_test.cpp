// The shared pieces of the device models: the pty server as a serial peer
// sees it, the USB plug's packets on the simulated bus, the fault script.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/usb/backend.hpp"
#include "platform/usb/sim_bus.h"
#include "simulators/device_frame/device_frame.hpp"

namespace simulators::device_frame {
namespace {

constexpr int kBoundMs = 5000;

// Collects what a sink receives.
struct Collector {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::uint8_t> bytes;

  ByteSink Sink() {
    return [this](std::span<const std::uint8_t> block) {
      std::lock_guard lock(mutex);
      bytes.insert(bytes.end(), block.begin(), block.end());
      arrived.notify_all();
    };
  }
  bool WaitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, std::chrono::milliseconds(kBoundMs),
                            [&] { return bytes.size() >= count; });
  }
};

std::vector<std::uint8_t> ReadPeer(int fd, std::size_t count) {
  std::vector<std::uint8_t> got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  while (got.size() < count && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    std::uint8_t block[256];
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n <= 0) break;
    got.insert(got.end(), block, block + n);
  }
  return got;
}

TEST(PtyServer, CarriesBytesRawBothWaysAndHangsUpThePeerOnClose) {
  Collector collector;
  PtyServer server;
  const std::string path = server.Open(collector.Sink());
  ASSERT_FALSE(path.empty());
  const int peer = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(peer, 0);

  // Bytes a terminal would translate or echo pass unchanged: CR, LF, DLE, ^C, ^D.
  const std::vector<std::uint8_t> toDevice{0x0D, 0x0A, 0x10, 0x03, 0x04, 0x7F, 0x00, 0xFF};
  ASSERT_EQ(::write(peer, toDevice.data(), toDevice.size()), static_cast<ssize_t>(toDevice.size()));
  ASSERT_TRUE(collector.WaitFor(toDevice.size()));
  EXPECT_EQ(collector.bytes, toDevice);

  const std::vector<std::uint8_t> toHost{0x10, 0x02, 0x0D, 0x0A, 0x11, 0x13, 0x1A};
  ASSERT_TRUE(server.Write(toHost));
  EXPECT_EQ(ReadPeer(peer, toHost.size()), toHost);

  // The peer closing and reopening its port does not end the server.
  ::close(peer);
  const int again = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(again, 0);
  ASSERT_TRUE(server.Write(toHost));
  EXPECT_EQ(ReadPeer(again, toHost.size()), toHost);

  server.Close();
  pollfd p{again, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, kBoundMs), 1);
  EXPECT_NE(p.revents & POLLHUP, 0);
  std::uint8_t byte = 0;
  EXPECT_LE(::read(again, &byte, 1), 0);
  EXPECT_FALSE(server.Write(toHost));
  ::close(again);
}

// Code under test may still open a closed model's path (a presence poll):
// it must find nothing there, never a pty another model (of this or another
// test process) got later.
TEST(PtyServer, AClosedPtysPathIsGoneAndNotHandedOutAgain) {
  PtyServer first;
  const std::string closedPath = first.Open(nullptr);
  ASSERT_FALSE(closedPath.empty());
  first.Close();
  errno = 0;
  EXPECT_LT(::open(closedPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK), 0);
  EXPECT_EQ(errno, ENOENT);
  // The kernel hands out the lowest free number: were the closed one free,
  // the next pty would take it.
  for (int i = 0; i < 4; ++i) {
    PtyServer next;
    const std::string path = next.Open(nullptr);
    ASSERT_FALSE(path.empty());
    EXPECT_NE(path, closedPath) << i;
  }
}

// A link named for the pty leads to it while it is open and is gone before
// the master closes; a link left at that place is replaced.
TEST(PtyServer, ALinkToThePtyGoesWithIt) {
  char pattern[] = "/tmp/pty-link-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string link = std::string(pattern) + "/ttyUSB0";
  ASSERT_EQ(::symlink("/nonexistent", link.c_str()), 0);
  PtyServer server;
  const std::string path = server.Open(nullptr, link);
  ASSERT_FALSE(path.empty());
  char target[256] = {};
  ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), path);
  const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::isatty(fd), 1);
  ::close(fd);
  server.Close();
  struct stat st {};
  errno = 0;
  EXPECT_NE(::lstat(link.c_str(), &st), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(::rmdir(pattern), 0);
}

TEST(PtyServer, CloseEndsAWriteBlockedOnAPeerThatDoesNotRead) {
  PtyServer server;
  const std::string path = server.Open(nullptr);
  ASSERT_FALSE(path.empty());
  const int peer = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(peer, 0);
  bool result = true;
  std::thread writer([&] { result = server.Write(std::vector<std::uint8_t>(1 << 20, 0x55)); });
  server.Close();
  writer.join();
  EXPECT_FALSE(result);
  ::close(peer);
}

// Each frame ends a host read: a frame that fills whole packets is followed
// by a zero-length packet.
TEST(UsbPlug, QueuesAFrameAsPacketsWithAZeroLengthPacketAfterWholePackets) {
  struct Row {
    bool highSpeed;
    std::size_t frame;
    std::size_t packets;
  };
  const Row rows[] = {{false, 3, 1},   {false, 63, 1}, {false, 64, 2}, {false, 65, 2},
                      {false, 128, 3}, {true, 64, 1},  {true, 512, 2}, {true, 1000, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "high speed " << row.highSpeed << ", frame " << row.frame);
    UsbPlug plug({0x1209, 0x00F1}, row.highSpeed, nullptr);
    ASSERT_TRUE(plug.Plug(3, {4}));
    ASSERT_TRUE(plug.QueueIn(std::vector<std::uint8_t>(row.frame, 0xA5)));
    EXPECT_EQ(platform_usb_sim_queued_packets(plug.Id(), kBulkIn), row.packets);
  }
}

TEST(UsbPlug, HostSeesTheDeviceSendsOutToTheSinkAndReadsFramesApart) {
  Collector collector;
  UsbPlug plug({0x1209, 0x00F2}, false, collector.Sink());
  ASSERT_TRUE(plug.Plug(3, {5, 2}));
  auto* backend = static_cast<platform::usb::Backend*>(platform_usb_sim_backend());
  ASSERT_NE(backend, nullptr);
  const platform::usb::DeviceId wanted{0x1209, 0x00F2};
  const auto devices = backend->Enumerate(std::span(&wanted, 1));
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].path, "usb:3-5.2");
  std::unique_ptr<platform::usb::DeviceHandle> handle;
  ASSERT_EQ(backend->Open(devices[0].path, handle), 0u);
  ASSERT_EQ(handle->SetConfiguration(1), 0u);
  ASSERT_EQ(handle->ClaimInterface(0), 0u);
  std::vector<std::uint8_t> config;
  ASSERT_EQ(handle->ConfigDescriptor(0, config), 0u);
  EXPECT_EQ(config, plug.ConfigDescriptor());

  std::vector<std::uint8_t> out(100, 0x3C);
  EXPECT_EQ(handle->Transfer(kBulkOut, out, kBoundMs).status, 0u);
  ASSERT_TRUE(collector.WaitFor(out.size()));
  EXPECT_EQ(collector.bytes, out);

  // Two frames back to back: the whole-packet one does not run into the next.
  ASSERT_TRUE(plug.QueueIn(std::vector<std::uint8_t>(64, 1)));
  ASSERT_TRUE(plug.QueueIn(std::vector<std::uint8_t>(5, 2)));
  std::vector<std::uint8_t> in(4096);
  EXPECT_EQ(handle->Transfer(kBulkIn, in, kBoundMs).count, 64u);
  EXPECT_EQ(handle->Transfer(kBulkIn, in, kBoundMs).count, 5u);

  // Unplugged: the host's handle fails, the place is free again for a replug.
  plug.Unplug();
  EXPECT_FALSE(plug.QueueIn(std::vector<std::uint8_t>(5, 2)));
  EXPECT_EQ(handle->Transfer(kBulkIn, in, kBoundMs).status, 1167u);
  ASSERT_TRUE(plug.Replug());
  EXPECT_EQ(backend->Enumerate(std::span(&wanted, 1)).size(), 1u);
}

TEST(FaultScript, TakesTheFirstMatchingFaultAndUsesItUp) {
  FaultScript script;
  script.Add({FaultKind::kDelay, 0x13, -1, 5, 1});
  script.Add({FaultKind::kErrorCode, kAnyCommand, 12, 0, 2});
  script.Add({FaultKind::kNoAnswer, 0x0A, -1, 0, 0});  // every time

  // Row: key taken -> kind expected (nullopt: none).
  struct Row {
    int key;
    std::optional<FaultKind> kind;
  };
  const Row rows[] = {{0x0A, FaultKind::kErrorCode}, {0x13, FaultKind::kDelay},
                      {0x13, FaultKind::kErrorCode}, {0x13, std::nullopt},
                      {0x0A, FaultKind::kNoAnswer},  {0x0A, FaultKind::kNoAnswer}};
  for (const Row& row : rows) {
    const auto fault = script.Take(row.key);
    ASSERT_EQ(fault.has_value(), row.kind.has_value());
    if (fault) {
      EXPECT_EQ(fault->kind, *row.kind);
    }
  }
  EXPECT_EQ(script.Pending(), 1u);
  script.Clear();
  EXPECT_FALSE(script.Take(0x0A));
}

TEST(Worker, RunsJobsInOrderAndStopEndsASleep) {
  Worker worker;
  std::mutex mutex;
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) {
    worker.Post([&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
    });
  }
  bool slept = true;
  std::atomic<bool> started{false};
  worker.Post([&] {
    started.store(true);
    slept = worker.SleepFor(60 * 60 * 1000);
  });
  while (!started.load()) std::this_thread::yield();
  worker.Stop();
  EXPECT_FALSE(slept);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace simulators::device_frame
