// The two ways the model is served outside a test's own process state: the
// program hx2040-sim on a pty, and the module the simulated bus loads
// (this binary runs with SYSTEM_USB_SIM_MODULES naming it).
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "simulators/hx2040/tests/host_client.hpp"

// The child inherits this process's environment through this declaration, which is passed to
// posix_spawn.
extern char** environ;

namespace simulators::hx2040 {
namespace {

using testing::Bytes;

// Reads the first line of the child's stdout, bounded.
std::string FirstLine(int fd) {
  // Collects reads until a newline arrives. Each poll waits up to kBoundMs, and a timeout, an
  // error or end of file stops it early, so the result may be partial or empty.
  std::string line;
  while (line.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, testing::kBoundMs) <= 0) break;
    char block[256];
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n <= 0) break;
    line.append(block, static_cast<std::size_t>(n));
  }
  // With no newline, find gives npos and substr returns everything read. Any bytes after the first
  // newline are dropped.
  return line.substr(0, line.find('\n'));
}

TEST(Hx2040SimProgram, PrintsItsPtyAndServesTheDeviceAskedFor) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout becomes the pipe's write end, and its copy of the read end is closed.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const char* argv[] = {HX2040_SIM_PROGRAM, "--serial", "PROG00077", "--sensor-type", "5",
                        "--pixels",         "1024",     nullptr};
  pid_t child = 0;
  ASSERT_EQ(
      posix_spawn(&child, HX2040_SIM_PROGRAM, &actions, nullptr, const_cast<char**>(argv), environ),
      0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  const std::string path = FirstLine(out[0]);
  // rfind at position 0 only matches a prefix, so this checks that the path starts with /dev/pts/.
  EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  testing::PtyClient client(path);
  ASSERT_TRUE(client.Ok());
  const Bytes ident = client.Ask(wire::REC_GET_IDENT);
  ASSERT_EQ(ident.size(), 87u);
  EXPECT_EQ(ident[0], 0x93);
  // Bytes 14 to 22 of the identity answer hold the nine-character serial given with --serial.
  EXPECT_EQ(std::string(ident.begin() + 14, ident.begin() + 23), "PROG00077");
  const Bytes config = client.Ask(wire::REC_GET_DEVICE_CONFIG);
  // The configuration answer carries 2 bytes before the configuration body, so every codec offset
  // below is shifted by 2.
  ASSERT_EQ(config.size(), 2 + wire::kDeviceConfigSize);
  EXPECT_EQ(config[2 + codec::kConfigSensorType], 5);
  EXPECT_EQ(codec::GetU16(config, 2 + codec::kConfigNrPixels), 1024);

  // The program must end on SIGTERM with a normal exit and status 0.
  ASSERT_EQ(::kill(child, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(out[0]);
}

TEST(Hx2040SimModule, PlugsTheDevicesTheEnvironmentAsksFor) {
  auto* backend = static_cast<platform::usb::Backend*>(platform_usb_sim_backend());
  const platform::usb::DeviceId id{0x1209, 0x0001};
  // The test expects the environment to make the module plug exactly two devices with this id.
  const auto devices = backend->Enumerate(std::span(&id, 1));
  ASSERT_EQ(devices.size(), 2u);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    EXPECT_EQ(devices[i].path, "usb:6-" + std::to_string(i + 1));
    testing::UsbClient client(devices[i].path);
    ASSERT_TRUE(client.Ok());
    const Bytes ident = client.Ask(wire::REC_GET_IDENT);
    ASSERT_EQ(ident.size(), 87u);
    EXPECT_EQ(std::string(ident.begin() + 14, ident.begin() + 23),
              "ABC00000" + std::to_string(i + 1));
  }
}

}  // namespace
}  // namespace simulators::hx2040
