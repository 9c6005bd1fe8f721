// One serial port, held exclusively, with cancellable reads and writes
// bounded by a deadline.
//
// A Windows COM port is opened without sharing; a Linux terminal is shared by
// default, so two processes could drive one device.  A port is therefore opened
// with O_NOCTTY|O_NONBLOCK (it never waits for carrier), locked with
// flock(LOCK_EX|LOCK_NB) and marked TIOCEXCL: a second open, from this process
// or another, fails with kAccessDenied, also for root, whom TIOCEXCL does not
// bind.  Closing clears TIOCEXCL first, since on a pseudo-terminal the mark
// outlives the descriptor while the master is open.  Only terminal character
// devices are opened; anything else gives kFileNotFound.
//
// Reads poll the port together with an eventfd, so that Cancel() wakes a
// pending read (or write) at once.  A vanished peer (hang-up or error on the
// descriptor, EIO, or a read of 0 bytes, which is what a pseudo-terminal
// slave gives once its master has closed) is reported as such, never as
// data.  Results carry Win32 error numbers (platform/error.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform::serial {

// Flow control of the line: none, or RTS/CTS hardware handshake.
enum class FlowControl { kNone, kRtsCts };

enum class IoStatus {
  kOk,         // done: all bytes written, or a read delivered bytes
  kTimedOut,   // a write's deadline passed before all bytes were written
  kCancelled,  // Cancel() was called
  kVanished,   // the peer is gone (hang-up, EIO, end of file)
  kFailed,     // any other failure; `error` holds its Win32 number
};

struct IoResult {
  IoStatus status;
  std::size_t count;    // bytes read or written, also when not kOk
  std::uint32_t error;  // Win32 number, 0 when kOk
};

// Where a read ends.
struct ReadMode {
  // Negative: as soon as bytes are there (what is there, up to the buffer).
  // Otherwise the Windows block: the read waits without limit for the first
  // byte and ends when the buffer is full or the line has been quiet for
  // this many milliseconds.
  int intervalMs = -1;
};

class SerialPort {
 public:
  // Opens and locks the device file.  0 with `port` set, or the Win32 number:
  // kAccessDenied when the port is held, kFileNotFound when it is absent or no
  // terminal.
  static std::uint32_t Open(const std::string& path, std::unique_ptr<SerialPort>& port);

  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  // Clears TIOCEXCL, releases the lock and closes.
  ~SerialPort();

  // Raw mode, the baud rate, 8 data bits, no parity, one stop bit, CLOCAL,
  // the flow control; DTR (and, without flow control, RTS) lowered.
  // Modem-control requests that a pseudo-terminal refuses with ENOTTY are
  // tolerated.  0 or the Win32 number.
  std::uint32_t Configure(std::uint32_t baudRate, FlowControl flow);

  // Discards what is pending in both directions (tcflush).
  std::uint32_t Purge();

  IoResult Read(std::span<std::uint8_t> buffer, ReadMode mode);

  // One write attempt: writes as much as it can until all bytes are written
  // or the deadline (milliseconds from now) has passed.
  IoResult Write(std::span<const std::uint8_t> bytes, std::int64_t timeoutMs);

  // Wakes pending and later reads and writes, which return kCancelled.
  void Cancel() noexcept;

 private:
  SerialPort(int fd, int wakeFd) noexcept : fd_(fd), wakeFd_(wakeFd) {}

  enum class Wait { kReady, kTimedOut, kCancelled, kFailed };
  Wait WaitFor(short events, int timeoutMs, short& revents);
  IoResult ReadSome(std::span<std::uint8_t> buffer);

  int fd_;
  int wakeFd_;
};

// The probe of an enumeration: opens the device, tests the lock and closes it
// again.  kSuccess free, kAccessDenied held, kFileNotFound absent (or no
// terminal).  It never touches TIOCEXCL, so it never disturbs a holder.
std::uint32_t ProbePort(const std::string& path);

}  // namespace platform::serial
