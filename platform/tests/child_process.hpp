// Small helpers for tests that need a second process: a child that runs a
// function and exits with its result, optionally as another user, and a
// child that holds something until the parent lets it go.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

namespace platform::testing {

// The unprivileged user that children drop to.
inline constexpr uid_t kNobodyUid = 65534;
inline constexpr gid_t kNobodyGid = 65534;

// Waits at most boundMs for the child; kills it after that.  Its exit
// status, or -1 when it did not exit normally in time.
inline int WaitChild(pid_t child, int boundMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > end) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Runs `body` in a child (as `uid` when it is not -1) and returns its exit
// status (the body's result, 0..255), -1 on failure.
inline int RunInChild(const std::function<int()>& body, uid_t uid = static_cast<uid_t>(-1)) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (uid != static_cast<uid_t>(-1) && (::setgid(kNobodyGid) != 0 || ::setuid(uid) != 0)) {
      ::_exit(255);
    }
    ::_exit(body() & 0xFF);
  }
  return WaitChild(child);
}

// A child that runs `hold` (which returns true when it holds what it
// should), tells the parent, and keeps holding until Release().
class HoldingChild {
 public:
  explicit HoldingChild(const std::function<bool()>& hold) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0) return;
    if (::pipe(release) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const char held = hold() ? 1 : 0;
      [[maybe_unused]] ssize_t w = ::write(ready[1], &held, 1);
      char c;
      [[maybe_unused]] ssize_t r = ::read(release[0], &c, 1);  // until the parent closes
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    releaseFd_ = release[1];
    char held = 0;
    held_ = pid_ > 0 && ::read(ready[0], &held, 1) == 1 && held == 1;
    ::close(ready[0]);
  }
  ~HoldingChild() { Release(); }
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;

  bool Held() const { return held_; }

  void Release() {
    if (releaseFd_ >= 0) ::close(releaseFd_);
    releaseFd_ = -1;
    if (pid_ > 0) WaitChild(pid_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int releaseFd_ = -1;
  bool held_ = false;
};

}  // namespace platform::testing
