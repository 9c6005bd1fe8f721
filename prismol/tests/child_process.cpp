/*
 * Runs this test binary again as a child process in a given role, filtered to the single
 * PrismolChild.Role test. Two pipes connect the processes: the child writes lines through the
 * report pipe, which the parent reads with ReadLine, and blocks in HoldUntilReleased on the hold
 * pipe until the parent closes its end through Finish or Kill. The child's environment is the
 * parent's minus PRISMOL_ and GTEST_ entries, plus the role, suffix, argument and both descriptor
 * numbers. With an account, the child is forked and drops to it before execve; otherwise
 * posix_spawn starts it.
 */
#include "prismol/tests/child_process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace prismol::testing {

namespace {
// Used both as the poll timeout of each ReadLine wait and as the count of 1 ms polls in
// WaitBounded.
constexpr int kBoundMs = 20000;  // a child that answers nothing in this time has failed
// Fixed numbers, announced to the child through the environment, under which dup2 installs its
// pipe ends.
constexpr int kChildReportFd = 100;
constexpr int kChildHoldFd = 101;

// Returns the exit status, or -1 for death by signal, a waitpid error or timeout; on timeout the
// child is killed and reaped so no zombie remains.
int WaitBounded(int pid) {
  for (int waited = 0; waited < kBoundMs; ++waited) {
    int status = 0;
    const int done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0) return -1;
    ::poll(nullptr, 0, 1);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}
}  // namespace

Child::Child(const std::string& role, const std::string& suffix, const std::string& argument,
             std::optional<Account> account) {
  int report[2];
  int hold[2];
  // Close-on-exec, so that a later child does not keep this child's pipes
  // open; the child gets its ends at fixed numbers.
  if (::pipe2(report, O_CLOEXEC) != 0) return;
  if (::pipe2(hold, O_CLOEXEC) != 0) {
    ::close(report[0]);
    ::close(report[1]);
    return;
  }
  std::vector<std::string> settings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    // Keeps the parent's own prismol and test settings from reaching the child, which gets only
    // the entries added below.
    if (text.rfind("PRISMOL_", 0) != 0 && text.rfind("GTEST_", 0) != 0) settings.push_back(text);
  }
  settings.push_back(std::string(kRoleVariable) + "=" + role);
  settings.push_back(std::string("PRISMOL_OBJECT_SUFFIX=") + suffix);
  settings.push_back(std::string(kArgumentVariable) + "=" + argument);
  settings.push_back(std::string(kReportFdVariable) + "=" + std::to_string(kChildReportFd));
  settings.push_back(std::string(kHoldFdVariable) + "=" + std::to_string(kChildHoldFd));
  std::vector<char*> envp;
  for (std::string& s : settings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=PrismolChild.Role";
  char* argv[] = {exe.data(), filter.data(), nullptr};

  if (account.has_value()) {
    // Another account: the child gives up this one's groups and ids before
    // it runs the binary again (only async-signal-safe calls after fork).
    // Its /proc entries are not its own after the switch: the binary by
    // its path.
    char path[4096];
    // readlink does not terminate the buffer, so only length bytes are taken; a failure keeps
    // /proc/self/exe.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0) exe.assign(path, static_cast<std::size_t>(length));
    argv[0] = exe.data();
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Groups and the gid are dropped before the uid, since the gid can no longer be changed
      // after setuid. Any failed step ends the child with _exit(127), so it never runs the binary
      // under this account and never runs the parent's exit handlers.
      const bool switched = devNull >= 0 && ::dup2(devNull, STDOUT_FILENO) >= 0 &&
                            ::dup2(report[1], kChildReportFd) >= 0 &&
                            ::dup2(hold[0], kChildHoldFd) >= 0 && ::setgroups(0, nullptr) == 0 &&
                            ::setgid(account->group) == 0 && ::setuid(account->user) == 0;
      if (switched) ::execve(exe.c_str(), argv, envp.data());
      ::_exit(127);
    }
    // A failed fork leaves pid_ unset, so Finish then returns -1.
    if (pid > 0) pid_ = pid;
    if (devNull >= 0) ::close(devNull);
  } else {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Under POSIX, the dup2 copies do not inherit close-on-exec, so these two ends survive the
    // exec while the originals close.
    posix_spawn_file_actions_adddup2(&actions, report[1], kChildReportFd);
    posix_spawn_file_actions_adddup2(&actions, hold[0], kChildHoldFd);
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
  }
  ::close(report[1]);
  ::close(hold[0]);
  // The child's ends are closed above, so ReadLine sees end of file once the child exits, and the
  // child's hold read ends when holdFd_ is closed.
  reportFd_ = report[0];
  holdFd_ = hold[1];
}

Child::~Child() {
  if (pid_ > 0) Finish();
  if (reportFd_ >= 0) ::close(reportFd_);
}

// Keeps partial reads in pending_ and returns one line without its newline. Timeout, end of file
// and a read error all return an empty string, which cannot be told from an empty line.
std::string Child::ReadLine() {
  for (;;) {
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    pollfd item{reportFd_, POLLIN, 0};
    if (::poll(&item, 1, kBoundMs) != 1) return {};
    char buffer[256];
    const ssize_t n = ::read(reportFd_, buffer, sizeof buffer);
    if (n <= 0) return {};
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

int Child::Finish() {
  // The hold pipe closes first, so a child waiting in HoldUntilReleased can return and exit before
  // the bounded wait.
  if (holdFd_ >= 0) ::close(holdFd_);
  holdFd_ = -1;
  const int status = pid_ > 0 ? WaitBounded(pid_) : -1;
  pid_ = -1;
  return status;
}

// Waits without a bound, since SIGKILL cannot be caught or ignored.
void Child::Kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  if (holdFd_ >= 0) ::close(holdFd_);
  holdFd_ = -1;
}

// Does nothing outside a child, where the variable is unset; the write's result is ignored.
void Report(const std::string& line) {
  const char* fd = std::getenv(kReportFdVariable);
  if (fd == nullptr) return;
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(std::atoi(fd), text.data(), text.size());
}

void HoldUntilReleased() {
  const char* fd = std::getenv(kHoldFdVariable);
  if (fd == nullptr) return;
  char c;
  // Returns at end of file or error, that is once the parent closes its hold end or exits.
  while (::read(std::atoi(fd), &c, 1) > 0) {
  }
}

// Splits on any whitespace; an empty or blank line gives no words.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream stream(line);
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

}  // namespace prismol::testing
