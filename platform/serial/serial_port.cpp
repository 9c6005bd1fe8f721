// Exclusive, cancellable serial ports on Linux terminals.
#include "platform/serial/serial_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "platform/error.hpp"

namespace platform::serial {
namespace {

// O_NONBLOCK lets open return without waiting for carrier and makes read and write return EAGAIN
// instead of blocking; all waiting is done by poll in WaitFor. O_NOCTTY keeps the port from
// becoming the process's controlling terminal, and O_CLOEXEC keeps the descriptor out of child
// programs.
constexpr int kOpenFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
constexpr int kWaitWithoutLimit = -1;

struct BaudRate {
  std::uint32_t bitsPerSecond;
  speed_t speed;
};
// Configure accepts only these rates; any other value, for example 14400, gives kInvalidParameter.
constexpr BaudRate kBaudRates[] = {
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// Open failures as a caller of a COM port sees them: in use or not allowed
// is 5, anything else means there is no such port.
std::uint32_t OpenFailure(int errnoValue) {
  // EBUSY is what a TIOCEXCL mark held by another descriptor gives a non-root open, so it counts
  // as a port in use, like a permission refusal.
  switch (errnoValue) {
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK:
      return win32::kAccessDenied;
    default:
      return win32::kFileNotFound;
  }
}

// Opens the device file and checks that it is a terminal character device.
// The descriptor, or -1 with `error` set.
int OpenTerminal(const std::string& path, std::uint32_t& error) {
  const int fd = ::open(path.c_str(), kOpenFlags);
  if (fd < 0) {
    error = OpenFailure(errno);
    return -1;
  }
  // Regular files and directories fail S_ISCHR, and character devices that are no terminal fail
  // isatty. Both are reported like a missing port.
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || !::isatty(fd)) {
    ::close(fd);
    error = win32::kFileNotFound;
    return -1;
  }
  return fd;
}

// Sets the thread's last error as well as returning the number, so a caller that checks either one
// sees the same value.
std::uint32_t Fail(std::uint32_t error) {
  SetLastError(error);
  return error;
}

// A modem-control request; ENOTTY (a pseudo-terminal has no modem lines)
// counts as done.
bool ModemControl(int fd, unsigned long request, int bits) {
  // TIOCMBIC and TIOCMBIS take a pointer to an int bit mask, which is why `bits` is passed by
  // address.
  return ::ioctl(fd, request, &bits) == 0 || errno == ENOTTY;
}

std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::uint32_t SerialPort::Open(const std::string& path, std::unique_ptr<SerialPort>& port) {
  // Cleared first, so `port` is null after every failure below.
  port.reset();
  std::uint32_t error = 0;
  const int fd = OpenTerminal(path, error);
  if (fd < 0) return Fail(error);
  // The lock binds root as well; TIOCEXCL keeps other users from opening.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // With LOCK_NB, EWOULDBLOCK means another descriptor holds the lock, so the port is in use.
    error = errno == EWOULDBLOCK ? win32::kAccessDenied : Win32FromErrno(errno);
    ::close(fd);
    return Fail(error);
  }
  if (::ioctl(fd, TIOCEXCL) != 0) {
    error = Win32FromErrno(errno);
    ::close(fd);
    return Fail(error);
  }
  // Non-blocking, so the write in Cancel can never block.
  const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) {
    error = Win32FromErrno(errno);
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    return Fail(error);
  }
  // The constructor is private, so the port is built with new here rather than by a helper outside
  // the class.
  port.reset(new SerialPort(fd, wakeFd));
  return win32::kSuccess;
}

SerialPort::~SerialPort() {
  // The mark would outlive this descriptor on a pseudo-terminal whose
  // master stays open, and lock out the next user although nobody holds it.
  ::ioctl(fd_, TIOCNXCL);
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  ::close(wakeFd_);
}

std::uint32_t SerialPort::Configure(std::uint32_t baudRate, FlowControl flow) {
  const BaudRate* rate = nullptr;
  for (const BaudRate& candidate : kBaudRates) {
    // A failed tcsetattr or cfset call below leaves the earlier terminal settings in force.
    if (candidate.bitsPerSecond == baudRate) rate = &candidate;
  }
  if (rate == nullptr) return Fail(win32::kInvalidParameter);
  termios settings{};
  if (::tcgetattr(fd_, &settings) != 0) return Fail(Win32FromErrno(errno));
  ::cfmakeraw(&settings);
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | PARMRK);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  if (flow == FlowControl::kRtsCts) settings.c_cflag |= CRTSCTS;
  // Both are zero so that a read returns whatever is there at once; Read does all the waiting
  // through poll.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  if (::cfsetispeed(&settings, rate->speed) != 0 || ::cfsetospeed(&settings, rate->speed) != 0 ||
      ::tcsetattr(fd_, TCSANOW, &settings) != 0) {
    return Fail(Win32FromErrno(errno));
  }
  // DTR is not driven; RTS is left to the handshake when there is one.
  const int lowered = flow == FlowControl::kRtsCts ? TIOCM_DTR : (TIOCM_DTR | TIOCM_RTS);
  if (!ModemControl(fd_, TIOCMBIC, lowered)) return Fail(Win32FromErrno(errno));
  if (flow == FlowControl::kRtsCts && !ModemControl(fd_, TIOCMBIS, TIOCM_RTS)) {
    return Fail(Win32FromErrno(errno));
  }
  return win32::kSuccess;
}

std::uint32_t SerialPort::Purge() {
  if (::tcflush(fd_, TCIOFLUSH) != 0) return Fail(Win32FromErrno(errno));
  return win32::kSuccess;
}

void SerialPort::Cancel() noexcept {
  const std::uint64_t one = 1;
  // The counter is never read back, so the eventfd stays readable and every later WaitFor returns
  // kCancelled. A failed write is ignored because it can only fail when the counter is already
  // nonzero.
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

SerialPort::Wait SerialPort::WaitFor(short events, int timeoutMs, short& revents) {
  pollfd fds[2] = {{fd_, events, 0}, {wakeFd_, POLLIN, 0}};
  // The deadline is fixed once, so restarts after EINTR do not lengthen the wait. With a negative
  // timeout the deadline is unused and poll waits without limit.
  const std::int64_t deadline = timeoutMs < 0 ? 0 : NowMs() + timeoutMs;
  for (;;) {
    int wait = kWaitWithoutLimit;
    // Example: with timeoutMs 50 and a signal after 30 ms, the next poll waits 20 ms. A deadline
    // already passed polls once with 0.
    if (timeoutMs >= 0) wait = static_cast<int>(std::max<std::int64_t>(0, deadline - NowMs()));
    const int ready = ::poll(fds, 2, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno();
      return Wait::kFailed;
    }
    // Cancellation is checked before readiness, so a cancelled port reports kCancelled even when
    // data is waiting.
    if (fds[1].revents != 0) return Wait::kCancelled;
    if (ready == 0) return Wait::kTimedOut;
    revents = fds[0].revents;
    return Wait::kReady;
  }
}

IoResult SerialPort::ReadSome(std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n > 0) return {IoStatus::kOk, static_cast<std::size_t>(n), 0};
    if (n == 0) return {IoStatus::kVanished, 0, win32::kDeviceNotConnected};
    if (errno == EINTR) continue;
    // Nothing is there just now. The caller sees kOk with 0 bytes and decides whether to wait
    // again.
    if (errno == EAGAIN) return {IoStatus::kOk, 0, 0};
    if (errno == EIO) return {IoStatus::kVanished, 0, win32::kDeviceNotConnected};
    return {IoStatus::kFailed, 0, Win32FromErrno(errno)};
  }
}

IoResult SerialPort::Read(std::span<std::uint8_t> buffer, ReadMode mode) {
  // Returns without waiting, so an empty read neither blocks nor reacts to Cancel.
  if (buffer.empty()) return {IoStatus::kOk, 0, 0};
  std::size_t count = 0;
  // The first byte is waited for without limit.
  while (count == 0) {
    short revents = 0;
    switch (WaitFor(POLLIN, kWaitWithoutLimit, revents)) {
      case Wait::kCancelled:
        return {IoStatus::kCancelled, 0, win32::kOperationAborted};
      case Wait::kFailed:
        return {IoStatus::kFailed, 0, LastError()};
      case Wait::kTimedOut:
        // The wait has no limit, so a timeout cannot occur; the loop only keeps the switch
        // complete.
        continue;
      case Wait::kReady:
        break;
    }
    IoResult some = ReadSome(buffer);
    if (some.status != IoStatus::kOk) return some;
    // A hang-up or error with nothing read ends the read as vanished. Otherwise poll would report
    // POLLHUP again at once and the loop would spin.
    if (some.count == 0 && (revents & (POLLHUP | POLLERR)) != 0) {
      return {IoStatus::kVanished, 0, win32::kDeviceNotConnected};
    }
    // A count of 0 without a hang-up (the wake-up brought no bytes) goes back to waiting for the
    // first byte.
    count = some.count;
  }
  if (mode.intervalMs < 0) return {IoStatus::kOk, count, 0};
  // The block goes on while bytes keep coming within the interval; what
  // ends it early is reported with the next read.
  while (count < buffer.size()) {
    short revents = 0;
    // Example: with a 64-byte buffer and intervalMs 10, bytes arriving 3 ms apart keep the block
    // going until 64 bytes are in; 10 ms of silence returns the count so far.
    const Wait wait = WaitFor(POLLIN, mode.intervalMs, revents);
    if (wait == Wait::kCancelled) return {IoStatus::kCancelled, count, win32::kOperationAborted};
    if (wait != Wait::kReady) break;
    const IoResult some = ReadSome(buffer.subspan(count));
    if (some.status != IoStatus::kOk || some.count == 0) break;
    count += some.count;
  }
  return {IoStatus::kOk, count, 0};
}

IoResult SerialPort::Write(std::span<const std::uint8_t> bytes, std::int64_t timeoutMs) {
  // A negative timeout counts as 0: the write goes out once, and if not everything fits the result
  // is kTimedOut with the partial count.
  const std::int64_t deadline = NowMs() + std::max<std::int64_t>(0, timeoutMs);
  std::size_t count = 0;
  while (count < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + count, bytes.size() - count);
    if (n > 0) {
      count += static_cast<std::size_t>(n);
      continue;
    }
    // A write of 0 bytes falls through to the deadline check and the wait, like EAGAIN.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EIO) return {IoStatus::kVanished, count, win32::kDeviceNotConnected};
    if (n < 0 && errno != EAGAIN) return {IoStatus::kFailed, count, Win32FromErrno(errno)};
    const std::int64_t left = deadline - NowMs();
    if (left <= 0) return {IoStatus::kTimedOut, count, win32::kTimeout};
    short revents = 0;
    // The remaining time can exceed what poll's int timeout holds, so it is clamped.
    switch (WaitFor(POLLOUT, static_cast<int>(std::min<std::int64_t>(left, INT32_MAX)), revents)) {
      case Wait::kCancelled:
        return {IoStatus::kCancelled, count, win32::kOperationAborted};
      case Wait::kFailed:
        return {IoStatus::kFailed, count, LastError()};
      case Wait::kTimedOut:
        return {IoStatus::kTimedOut, count, win32::kTimeout};
      case Wait::kReady:
        // A hang-up that still allows output goes back to write, which reports EIO if the device
        // is really gone.
        if ((revents & (POLLHUP | POLLERR)) != 0 && (revents & POLLOUT) == 0) {
          return {IoStatus::kVanished, count, win32::kDeviceNotConnected};
        }
        break;
    }
  }
  return {IoStatus::kOk, count, 0};
}

std::uint32_t ProbePort(const std::string& path) {
  std::uint32_t error = 0;
  // Unlike Open, the probe never sets TIOCEXCL. A port held by a SerialPort already fails this
  // open with EBUSY for non-root callers; for root the flock test below catches it.
  const int fd = OpenTerminal(path, error);
  if (fd < 0) return error;
  std::uint32_t result = win32::kSuccess;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    result = win32::kAccessDenied;
  } else {
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return result;
}

}  // namespace platform::serial
