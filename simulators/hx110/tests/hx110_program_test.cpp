// The module plugs its default devices on the simulated bus; the program
// prints its pty path and serves there until SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include "platform/usb/device_ids.hpp"
#include "simulators/hx110/hx110_model.hpp"
#include "simulators/hx110/tests/raw_client.hpp"

// Passed to posix_spawn so the child inherits this process's environment, including the SYSTEM_*
// settings set below.
extern char** environ;

namespace hx110_test {
namespace {

namespace sim = simulators::hx110;

// Before main: the settings hold from the first use of the backend on.
const bool kEnvironmentSet = [] {
  // The lambda runs during static initialization, before main and before any test touches the
  // default backend.
  setenv("SYSTEM_USB_BACKEND", "sim", 1);
  setenv("SYSTEM_USB_SIM_MODULES", HX110_SIM_MODULE, 1);
  // The first test expects exactly two devices to be plugged under this setting.
  setenv("SYSTEM_SIM_HX110", "2", 1);
  return true;
}();

TEST(Hx110Module, PlugsTheDefaultDevicesAtTheHx110Ids) {
  platform::usb::Backend& backend = platform::usb::Default();
  const auto devices = backend.Enumerate(std::span(&platform::usb::kHx110Id, 1));
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].path, "usb:5-1");
  EXPECT_EQ(devices[1].path, "usb:5-2");
  UsbClient client(backend, devices[1].path);
  ASSERT_TRUE(client.Open());
  ASSERT_TRUE(client.Send({0x0F}));
  const std::optional<Bytes> answer = client.Receive();
  ASSERT_TRUE(answer && answer->size() == 327u);
  // Bytes 5 to 13 of the answer, just after the code byte, hold the serial of the second device.
  EXPECT_EQ(std::string(answer->begin() + 5, answer->begin() + 14), "HX1100002");
}

TEST(Hx110Program, PrintsItsPtyAndIdentifiesUntilTerminated) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The child closes the read end, so it keeps only stdout on the pipe.
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // The strings are copied into mutable char arrays because posix_spawn takes argv as char*
  // const[].
  char program[] = HX110_SIM_PROGRAM;
  char serialFlag[] = "--serial";
  char serial[] = "PROG00042";
  char channelsFlag[] = "--channels";
  char channels[] = "2";
  char* argv[] = {program, serialFlag, serial, channelsFlag, channels, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end, so a read returns 0 once the child closes stdout, instead of
  // waiting for data that can never come.
  close(out[1]);

  std::string path;
  pollfd p{out[0], POLLIN, 0};
  char c = 0;
  while (poll(&p, 1, kBoundMs) > 0 && read(out[0], &c, 1) == 1 && c != '\n') path += c;
  close(out[0]);
  // rfind with position 0 only matches at the start, so this checks for the prefix.
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;

  PtyClient client(path);
  ASSERT_TRUE(client.Open());
  ASSERT_TRUE(client.Send({0x0F}));
  const std::optional<Bytes> answer = client.Receive();
  ASSERT_TRUE(answer && answer->size() == 327u);
  EXPECT_EQ((*answer)[0], 0x8F);
  EXPECT_EQ(std::string(answer->begin() + 5, answer->begin() + 14), "PROG00042");
  // Record byte 66 follows the code byte and must equal the value given with --channels.
  EXPECT_EQ((*answer)[1 + 66], 2);

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The program must end normally, with status 0, on SIGTERM.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace hx110_test
