// A pseudo-terminal pair for tests of serial code: the code under test opens
// the slave as its port, the test plays the device on the master.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::testing {

class PtyPeer {
 public:
  PtyPeer() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    char name[128] = {};
    if (::ptsname_r(master_, name, sizeof name) != 0) return;
    slavePath_ = name;
    termios raw{};
    if (::tcgetattr(master_, &raw) == 0) {
      ::cfmakeraw(&raw);
      ::tcsetattr(master_, TCSANOW, &raw);
    }
    // The master stays non-blocking; waits go through poll with a bound.
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~PtyPeer() { CloseMaster(); }
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  bool Ok() const { return master_ >= 0 && !slavePath_.empty(); }
  const std::string& SlavePath() const { return slavePath_; }
  int Master() const { return master_; }

  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Lets any user open the slave (for children that drop root).
  bool OpenSlaveToAll() const { return ::chmod(slavePath_.c_str(), 0666) == 0; }

  // Writes all bytes (waiting for room up to the bound).
  bool Write(const std::vector<std::uint8_t>& bytes, int boundMs = 5000) const {
    std::size_t done = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (!WaitFor(POLLOUT, end)) return false;
    }
    return true;
  }

  // Reads until `count` bytes have come or the bound has passed.
  std::vector<std::uint8_t> Read(std::size_t count, int boundMs = 5000) const {
    std::vector<std::uint8_t> bytes;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    std::uint8_t chunk[4096];
    while (bytes.size() < count) {
      const std::size_t want = std::min(sizeof chunk, count - bytes.size());
      const ssize_t n = ::read(master_, chunk, want);
      if (n > 0) {
        bytes.insert(bytes.end(), chunk, chunk + n);
        continue;
      }
      // EIO: no slave open at the moment; wait and look again.
      if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) break;
      if (!WaitFor(POLLIN, end)) break;
    }
    return bytes;
  }

  // Whatever is there now, without waiting.
  std::vector<std::uint8_t> Drain() const {
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[4096];
    for (;;) {
      const ssize_t n = ::read(master_, chunk, sizeof chunk);
      if (n <= 0) break;
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
  }

 private:
  bool WaitFor(short events, std::chrono::steady_clock::time_point end) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{master_, events, 0};
    // A short poll slice, since a master without an open slave reports
    // POLLHUP at once.
    const int slice = static_cast<int>(std::min<long long>(left.count(), 10));
    if (::poll(&fd, 1, slice) < 0 && errno != EINTR) return false;
    return true;
  }

  int master_ = -1;
  std::string slavePath_;
};

}  // namespace platform::testing
