// A C host of libhx2040 ends its process in every way (return from main,
// exit, exit on another thread, _exit) after HMQ_Done, with a device
// activated and with scans running, without calling HMQ_Done itself: the
// process ends by the way it chose, in time, and (in the sanitizer trees)
// without a report.  The device is a model on a pty served by this process,
// or a model of the simulated bus's module inside the host.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/serial/serial_ports.hpp"
#include "platform/tests/child_process.hpp"
#include "simulators/hx2040/hx2040_model.hpp"

extern char** environ;

namespace {

namespace model = simulators::hx2040;

constexpr char kTimings[] =
    "hx2040.managerPause=1;hx2040.presencePoll=50;hx2040.usbFirstReadPause=1;hx2040.deviceIdleWait="
    "100;"
    "hx2040.openRetryWait=5;hx2040.connectSettle=1;hx2040.REC_GET_IDENT=2000";
constexpr int kPtyPort = 5;
constexpr int kUsbPort = 0;
// The host's statuses for each ending (exit_host.c).
constexpr int kEndingReturn = 3;
constexpr int kEndingExit = 4;
constexpr int kEndingThread = 5;
constexpr int kEndingQuick = 6;
// A sanitized host under load takes a few seconds at most.
constexpr int kBoundMs = 60000;

struct Case {
  const char* state;
  const char* ending;
  int status;
};

constexpr Case kCases[] = {
    {"done", "return", kEndingReturn},      {"done", "exit", kEndingExit},
    {"done", "thread", kEndingThread},      {"done", "_exit", kEndingQuick},
    {"activated", "return", kEndingReturn}, {"activated", "exit", kEndingExit},
    {"activated", "thread", kEndingThread}, {"activated", "_exit", kEndingQuick},
    {"measuring", "return", kEndingReturn}, {"measuring", "exit", kEndingExit},
    {"measuring", "thread", kEndingThread}, {"measuring", "_exit", kEndingQuick},
};

model::DeviceDescription Small(const std::string& serial) {
  model::DeviceDescription d;
  d.serial = serial;
  d.friendlyName = "HX2040 " + serial;
  d.nrPixels = 256;
  return d;
}

// The environment of this process with `changes` laid over it.
std::vector<std::string> Environment(const std::map<std::string, std::string>& changes) {
  std::vector<std::string> result;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (changes.count(name) == 0) result.push_back(entry);
  }
  for (const auto& [name, value] : changes) result.push_back(name + "=" + value);
  return result;
}

// One host process: started at once, read and reaped by Finish.
class Host {
 public:
  Host(int port, const Case& c, const std::map<std::string, std::string>& changes) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(err, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> args = {HX2040_EXIT_HOST, std::to_string(port), c.state, c.ending};
    std::vector<std::string> env = Environment(changes);
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, HX2040_EXIT_HOST, &actions, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Host() {
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Reads both outputs to their end (bounded) and reaps the host: its exit
  // status, -1 when it did not exit normally in time.
  int Finish() {
    if (pid_ < 0) return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (out_ >= 0 || err_ >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
      Drain(fds[0], out_, out);
      Drain(fds[1], err_, err);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    return platform::testing::WaitChild(pid_,
                                        static_cast<int>(std::max<long long>(left.count(), 1)));
  }

  std::string out;
  std::string err;

 private:
  static void Drain(const pollfd& p, int& fd, std::string& into) {
    if (fd < 0 || p.revents == 0) return;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      return;
    }
    ::close(fd);
    fd = -1;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

std::string RegistryRoot() {
  static const std::string root = [] {
    char pattern[] = "/tmp/hx2040-exit-registry-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made != nullptr ? made : "");
  }();
  return root;
}

void ExpectEndedAsChosen(Host& host, const Case& c) {
  const int status = host.Finish();
  EXPECT_EQ(host.out, "ready\n");
  EXPECT_EQ(status, c.status) << host.err;
  // A sanitizer's report, or a runtime error of the undefined-behaviour
  // checks; an ending that waits for ever never gets here (bounded).
  EXPECT_EQ(host.err.find("Sanitizer"), std::string::npos) << host.err;
  EXPECT_EQ(host.err.find("runtime error"), std::string::npos) << host.err;
}

TEST(ProcessEnd, EveryEndingOfAPtyHostIsClean) {
  // One model on its own pty per host; all hosts run at once.
  std::vector<std::unique_ptr<model::Hx2040Model>> models;
  std::vector<std::unique_ptr<Host>> hosts;
  for (const Case& c : kCases) {
    models.push_back(std::make_unique<model::Hx2040Model>(Small("EXT000005")));
    const std::string path = models.back()->ServePty();
    ASSERT_FALSE(path.empty());
    hosts.push_back(
        std::make_unique<Host>(kPtyPort, c,
                               std::map<std::string, std::string>{
                                   {platform::serial::kPortTableVariable, "COM5=" + path},
                                   {"SYSTEM_TIMING", kTimings},
                                   {"SYSTEM_REGISTRY_ROOT", RegistryRoot()},
                                   {"SYSTEM_USB_BACKEND", "sim"},
                               }));
  }
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    SCOPED_TRACE(std::string(kCases[i].state) + " / " + kCases[i].ending);
    ExpectEndedAsChosen(*hosts[i], kCases[i]);
  }
}

TEST(ProcessEnd, EveryEndingOfAUsbHostIsClean) {
  // The simulated bus's module plugs one model inside each host.
  std::vector<std::unique_ptr<Host>> hosts;
  for (const Case& c : kCases) {
    hosts.push_back(std::make_unique<Host>(kUsbPort, c,
                                           std::map<std::string, std::string>{
                                               {platform::serial::kPortTableVariable, ""},
                                               {"SYSTEM_TIMING", kTimings},
                                               {"SYSTEM_REGISTRY_ROOT", RegistryRoot()},
                                               {"SYSTEM_USB_BACKEND", "sim"},
                                               {"SYSTEM_USB_SIM_MODULES", HX2040_SIM_MODULE},
                                               {"SYSTEM_SIM_HX2040", "1:EXT"},
                                           }));
  }
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    SCOPED_TRACE(std::string(kCases[i].state) + " / " + kCases[i].ending);
    ExpectEndedAsChosen(*hosts[i], kCases[i]);
  }
}

}  // namespace
