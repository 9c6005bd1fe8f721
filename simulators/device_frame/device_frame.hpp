// What the spectrometer device models share: the pty server a model answers
// on, the plug of a model on the process's simulated USB bus, and the fault
// script a model consults for each command it answers.
//
// None of these parse or build a protocol: bytes in go to a sink, bytes out
// come from the model.  A model should hand the bytes of a sink to a worker
// of its own instead of answering on the thread that delivered them (the
// pty reader, or the host thread of an OUT transfer), so that its delays
// and faults never block the host.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.hpp"
#include "platform/usb/backend.hpp"
#include "platform/usb/sim_bus.h"
#include "platform/usb/sim_model.hpp"

namespace simulators::device_frame {

// Receives the bytes that reached the device, in order, one block at a time.
using ByteSink = std::function<void(std::span<const std::uint8_t>)>;

// A pseudo-terminal whose master side the model holds.  The code under test
// opens SlavePath() as its serial port.
//
// Contract:
// - Open(sink) creates the pair (raw mode: no echo, no line editing, no
//   character translation), keeps one slave descriptor of its own open so
//   that the master never sees a hang-up when the peer closes and reopens
//   the port, and starts the reader thread.  Returns the slave path, empty
//   when the pty cannot be made.  Open on an open server closes it first
//   (a new pty, a new path).
// - The reader thread passes every block read from the master to the sink,
//   in order; the sink runs on that thread and must not call Close.
// - Write sends all bytes or fails: false when the server is closed (or
//   closes meanwhile) or the pty reports an error.  While the peer does not
//   read and the pty buffer is full, Write waits (until Close).  Writes of
//   several threads are serialised; one Write's bytes are never interleaved
//   with another's.
// - Close ends the reader thread and closes the master: a peer that holds
//   the slave open sees POLLHUP and its reads fail ("pty close", a vanished
//   serial peer), and the slave path is gone.  The server's own slave
//   descriptor stays open until the process ends, so the kernel never hands
//   the pty's number to another process while this one lives: code under
//   test that opens the old path again (a presence poll, a re-enumeration)
//   finds nothing instead of another test's device.  Idempotent; safe from
//   any thread except the sink.  The destructor closes.
class PtyServer {
 public:
  PtyServer() = default;
  ~PtyServer();
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  // With a `link` path, Open also makes a symbolic link there to the slave
  // (replacing one left there), and Close removes it before it closes the
  // master, as the kernel removes a device's node at an unplug: a caller
  // that names the link never reaches a pty of another server.
  std::string Open(ByteSink sink, std::string link = {});
  bool IsOpen() const { return open_.load(); }
  std::string SlavePath() const;
  bool Write(std::span<const std::uint8_t> bytes);
  void Close();

 private:
  void ReadLoop();
  bool WaitWritable();

  mutable std::mutex stateMutex_;  // path, descriptors, thread (Open/Close)
  std::mutex writeMutex_;          // one Write at a time
  std::string path_;
  std::string link_;
  platform::UniqueFd master_;
  platform::UniqueFd ownSlave_;
  platform::UniqueFd wake_;  // eventfd: ends the reader's and a writer's waits
  std::atomic<bool> open_{false};
  ByteSink sink_;
  std::thread reader_;
};

// Packet sizes of the spectrometers' bulk endpoints.
inline constexpr std::uint16_t kFullSpeedPacket = 64;
inline constexpr std::uint16_t kHighSpeedPacket = 512;
// The spectrometers' interface: bulk IN 0x81, bulk OUT 0x02.
inline constexpr std::uint8_t kBulkIn = 0x81;
inline constexpr std::uint8_t kBulkOut = 0x02;

// A model's presence on USB: on the simulated bus (platform/usb/sim_bus.h)
// of this process (the one every library reaches through the simulated
// backend), or attached to another harness through platform::usb::SimModel
// (e.g. the umockdev bed's AddModel(plug, bus, ports), which drives the
// real libusb backend).
//
// Contract:
// - The constructor builds the device descriptor (the given VID/PID) and
//   configuration 1 with interface 0: bulk IN 0x81 and bulk OUT 0x02 with
//   packets of 64 bytes (full speed) or 512 (high speed).
// - Plug(bus, ports) plugs on the simulated bus at that place (1 to 7
//   ports); false when the place is taken.  Plugging a plugged device
//   unplugs it first.
// - Every OUT transfer on 0x02 is handed to the sink on the host's thread
//   (outside the bus lock; the sink may call QueueIn but must not call
//   Plug, Unplug or Replug, and should not block).  Transfers to other
//   endpoints are accepted and dropped.
// - QueueIn(frame) queues one frame on 0x81 as packets; a frame that fills
//   whole packets is followed by a zero-length packet, so every frame ends
//   a host read.  False when not plugged.
// - Unplug() leaves the bus (or the harness): pending transfers of the host
//   end with 1167, its handles fail.  It waits for sink calls in progress
//   and none starts after it until the next Plug; idempotent.  Replug()
//   plugs on the bus again at the last place.
// - DeviceDescriptor(), ConfigDescriptor() (of SimModel) give the
//   descriptors; DeliverOut(bytes) feeds the sink as an OUT transfer would.
// - The destructor unplugs.
class UsbPlug : public platform::usb::SimModel {
 public:
  UsbPlug(platform::usb::DeviceId id, bool highSpeed, ByteSink sink);
  ~UsbPlug() override;

  bool Plug(std::uint8_t bus, std::vector<std::uint8_t> ports);
  void Unplug();
  bool Replug();

  using SimModel::QueueIn;
  bool QueueIn(std::span<const std::uint8_t> frame);

  platform::usb::DeviceId DeviceIdentity() const { return identity_; }
  void DeliverOut(std::span<const std::uint8_t> bytes);

 protected:
  std::uint32_t OnOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length) override;

 private:
  const platform::usb::DeviceId identity_;
  const std::uint16_t packetSize_;
  ByteSink sink_;
  std::mutex plugMutex_;  // Plug / Unplug
  std::uint8_t bus_ = 0;
  std::vector<std::uint8_t> ports_;
  std::shared_mutex callbacks_;  // shared: a sink call runs; exclusive: unplugging
  bool accepting_ = true;        // under callbacks_
};

// What a scripted fault does to the command (or unsolicited message) it
// applies to.  The model's header says how it reads each kind.
enum class FaultKind {
  kDelay,     // answer `delayMs` late
  kNoAnswer,  // take the command, never answer
  kCorrupt,   // answer with damaged bytes (`value`: the byte index damaged, -1 the model's choice)
  kWrongId,   // answer with message id `value`
  kWrongSequence,  // answer with sequence byte `value`
  kShort,          // answer only the first `value` bytes of the message
  kSplit,          // answer in two frames, the first carrying `value` bytes of the message
  kErrorCode,      // answer the error response with device code `value`
  kErrorReport,    // send an error report (code `value`) in place of the unsolicited data
  kReset,          // reset the device (reset reason `value`) instead of answering
  kUnplug,         // leave the USB bus instead of answering (replug after `delayMs` when not 0)
  kPtyClose,       // close the pty instead of answering
  kCustom,         // answer the messages `custom` returns (none: no answer)
  kLoneByte,       // send the single byte `value` alone, then a silence, then answer as usual
};

// Keys of faults: a command code (0 to 255), any command, or a key a model
// defines above 255 for its unsolicited messages.
inline constexpr int kAnyCommand = -1;

struct Fault {
  FaultKind kind = FaultKind::kNoAnswer;
  int key = kAnyCommand;
  int value = -1;
  std::uint32_t delayMs = 0;  // kDelay; kUnplug: time until the replug (0: none)
  int times = 1;  // matching commands it applies to; 0 or below: every one, until removed
  // kCustom: the command message as received -> the messages to answer.
  std::function<std::vector<std::vector<std::uint8_t>>(std::span<const std::uint8_t>)> custom{};
};

// A thread-safe queue of faults.
//
// Contract:
// - Add appends a fault.  Take(key) returns the first fault whose key is
//   `key` or kAnyCommand and uses it up once (a fault with times 1 goes
//   away with that use; one with times <= 0 stays until Clear); nullopt when
//   none applies.  The test adds, the model takes, from any threads.
// - Pending() counts the faults left; Clear() drops them all.
class FaultScript {
 public:
  void Add(Fault fault);
  std::optional<Fault> Take(int key);
  std::size_t Pending() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::deque<Fault> faults_;
};

// A single worker thread that runs jobs in order: a model hands it the
// bytes of its sinks, so that delays and faults stay off the host's threads.
//
// Contract: Post queues a job (dropped once Stop has begun); Stop runs no
// further job, waits for the running one and joins; the destructor stops.
// SleepFor(ms) waits on the worker up to ms, ending early at Stop (false).
class Worker {
 public:
  Worker();
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void Post(std::function<void()> job);
  void Stop();
  bool SleepFor(std::uint32_t ms);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace simulators::device_frame
