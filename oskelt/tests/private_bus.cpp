/*
 * Starts a private dbus-daemon from the test configuration and a python-dbusmock process loaded
 * with the systemd manager template, then points DBUS_SYSTEM_BUS_ADDRESS at that bus so the code
 * under test uses it as the system bus. The constructor spawns the daemon, reads the bus address
 * from a pipe and exports it. It then spawns the mock and polls until the systemd manager name has
 * an owner; only then does Ready return true. AddUnit and TakeCalls each open their own short
 * connection to the stored address and call the template's org.oskelt.Test interface. The
 * destructor stops the mock, then the daemon, and restores the previous variable.
 */
#include "oskelt/tests/private_bus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/unique_fd.hpp"

extern char** environ;

namespace oskelt::test {
namespace {

// ReadAddress counts a step for every poll, including each one that yields a byte, so the address
// line must arrive within 1500 polls in all.
constexpr int kStartupPollMs = 10;
constexpr int kStartupAttempts = 1500;  // bounded: 15 s at most for both processes
constexpr const char* kServiceName = "org.freedesktop.systemd1";

// Runs arguments[0] by its path (posix_spawn, so there is no PATH search) with the environment as
// it stands at the call. stdout and stderr are redirected only for descriptors >= 0. Returns -1
// when the spawn fails.
pid_t Spawn(const std::vector<std::string>& arguments, int stdoutFd, int stderrFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  if (stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Sends SIGTERM and then reaps the child, so no zombie is left behind. A pid <= 0 means the spawn
// never happened and is skipped.
void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// Reads one byte at a time, so nothing past the first newline is consumed. Returns the line
// without its newline, e.g. "A\n" gives "A". Returns empty on timeout, end of file or a read
// error.
std::string ReadAddress(int fd) {
  std::string line;
  for (int i = 0; i < kStartupAttempts; ++i) {
    pollfd p{fd, POLLIN, 0};
    // A poll that times out or fails just uses up one attempt.
    if (poll(&p, 1, kStartupPollMs) <= 0) continue;
    char c = 0;
    // A result of 0 means the daemon closed its end before writing a full line, so the loop stops
    // instead of spinning.
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return {};
}

// Connects to the given address, not the default system bus, so it does not depend on the
// environment. Any failure releases the half-built bus and returns null.
sd_bus* Connect(const std::string& address) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

// Asks the bus driver whether the systemd manager name is owned, which happens once the mock has
// registered. A failed call leaves has at 0, so the result is false.
bool HasOwner(sd_bus* bus) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int has = 0;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                         kServiceName) >= 0) {
    sd_bus_message_read(reply, "b", &has);
  }
  // sd-bus unref functions accept null, so this cleanup also holds on the failure path.
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return has != 0;
}

// Appends an array of strings to a message.
void AppendStrings(sd_bus_message* message, const std::vector<std::string>& strings) {
  // An empty vector still produces an empty array, so the AddUnit signature stays ss as as tt.
  sd_bus_message_open_container(message, 'a', "s");
  for (const std::string& s : strings) sd_bus_message_append(message, "s", s.c_str());
  sd_bus_message_close_container(message);
}

}  // namespace

PrivateSystemBus::PrivateSystemBus() {
  // The old value is saved before anything can fail, so the destructor can restore it even after a
  // partial startup.
  if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))
    oldAddress_ = old, hadOldAddress_ = true;
  int pipeFds[2];
  // Without a pipe nothing is started, and Ready stays false.
  if (pipe(pipeFds) != 0) return;
  // Both log on their outputs (the daemon that it may not raise its file
  // limit, the stand-in every call): not into the test's.
  platform::UniqueFd quiet(open("/dev/null", O_WRONLY | O_CLOEXEC));
  // --print-address=1 writes the address to the daemon's descriptor 1, which Spawn has replaced
  // with the pipe's write end.
  daemon_ = Spawn({"/usr/bin/dbus-daemon", "--config-file=" OSKELT_TEST_DBUS "/system-bus.conf",
                   "--nofork", "--print-address=1"},
                  pipeFds[1], quiet.Get());
  // The parent's copy of the write end must be closed. Otherwise the read end never sees end of
  // file if the daemon dies, and ReadAddress would wait its full bound.
  close(pipeFds[1]);
  address_ = daemon_ > 0 ? ReadAddress(pipeFds[0]) : std::string();
  close(pipeFds[0]);
  if (address_.empty()) return;
  // This is set before the mock is spawned because Spawn passes environ, and the mock must take
  // this bus as its system bus.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  mock_ = Spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "-t",
                 OSKELT_TEST_DBUS "/systemd_manager.py"},
                quiet.Get(), -1);
  if (mock_ <= 0) return;
  sd_bus* bus = Connect(address_);
  if (bus == nullptr) return;
  // Checks for the manager name up to 1500 times, sleeping 10 ms after each miss. If every check
  // misses, ready_ stays false.
  for (int i = 0; i < kStartupAttempts && !ready_; ++i) {
    ready_ = HasOwner(bus);
    if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(kStartupPollMs));
  }
  sd_bus_flush_close_unref(bus);
}

PrivateSystemBus::~PrivateSystemBus() {
  // Stop skips pids that never started, so this also holds after a partial startup.
  Stop(mock_);
  Stop(daemon_);
  if (hadOldAddress_) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", oldAddress_.c_str(), 1);
  } else {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

// The call is built by hand because two string arrays follow the two strings. Only success of the
// call is reported, and the reply body is dropped.
bool PrivateSystemBus::AddUnit(const std::string& name, const std::string& state,
                               const std::vector<std::string>& startSteps,
                               const std::vector<std::string>& stopSteps,
                               std::uint64_t startTimeoutUsec, std::uint64_t stopTimeoutUsec) {
  sd_bus* bus = Connect(address_);
  if (bus == nullptr) return false;
  sd_bus_message* call = nullptr;
  sd_bus_message_new_method_call(bus, &call, kServiceName, "/org/freedesktop/systemd1",
                                 "org.oskelt.Test", "AddUnit");
  sd_bus_message_append(call, "ss", name.c_str(), state.c_str());
  AppendStrings(call, startSteps);
  AppendStrings(call, stopSteps);
  sd_bus_message_append(call, "tt", startTimeoutUsec, stopTimeoutUsec);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // A timeout of 0 selects the sd-bus default.
  int result = sd_bus_call(bus, call, 0, &error, &reply);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return result >= 0;
}

// Returns an empty list when connecting fails, the call fails or the reply has no array. Otherwise
// it returns every string in reply order.
std::vector<std::string> PrivateSystemBus::TakeCalls() {
  std::vector<std::string> calls;
  sd_bus* bus = Connect(address_);
  if (bus == nullptr) return calls;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, kServiceName, "/org/freedesktop/systemd1", "org.oskelt.Test",
                         "TakeCalls", &error, &reply, "") >= 0 &&
      sd_bus_message_enter_container(reply, 'a', "s") > 0) {
    const char* call = nullptr;
    while (sd_bus_message_read(reply, "s", &call) > 0) calls.emplace_back(call);
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return calls;
}

}  // namespace oskelt::test
