// A connection to one instrument: opens a device instance, configures it,
// learns the packet sizes of its three data endpoints, opens pipes on
// demand and moves bytes between five byte queues and the device.
//
// Pipe types index the endpoints, the pipe slots and the queues:
//   0 bulk IN (0x84)   bytes read and not yet taken
//   1 bulk OUT (0x03)  bytes waiting for a flush
//   2 interrupt IN (0x82)  bytes of the interrupt reader
//   3 control OUT      header and data of the next vendor request
//   4 control IN       bytes received by vendor IN requests
//
// The queues have their own locks, the pipe slots one lock of the
// connection: a call holds the pipe it uses by shared ownership, so a
// ClosePipe on another thread empties the slot without pulling the pipe
// from under a running transfer.  Open, Close and the configuration belong
// to the caller (the connection table opens under its open lock and closes
// only when no call is inside).
//
// The bulk streams keep their byte order under threads: one OUT lock is
// held across taking a chunk from queue 1 and writing it, one IN lock
// across a bulk IN transfer and the append of its bytes to queue 0.  Both
// are innermost: while one is held only a queue's own lock is taken, and
// the cancellation is looked at after taking it.  CancelTransfers takes
// neither, so a removal ends a blocked transfer at once and the callers
// waiting for the lock then see the cancellation.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "fennick/byte_queue.hpp"
#include "fennick/driver.hpp"
#include "fennick/interrupt_reader.hpp"
#include "platform/sync.hpp"

namespace fennick {

inline constexpr int kPipeBulkIn = 0;
inline constexpr int kPipeBulkOut = 1;
inline constexpr int kPipeInterruptIn = 2;
inline constexpr int kPipeControlOut = 3;
inline constexpr int kPipeControlIn = 4;
inline constexpr int kPipeTypes = 5;

inline constexpr std::uint8_t kDefaultBulkIn = 0x84;
inline constexpr std::uint8_t kDefaultBulkOut = 0x03;
inline constexpr std::uint8_t kDefaultInterruptIn = 0x82;

// Header sizes of the vendor requests in queue 3: request, wValue (high,
// low), wIndex (high, low); for an IN request also a 32-bit length, high
// byte first.
inline constexpr std::size_t kVendorOutHeader = 5;
inline constexpr std::size_t kVendorInHeader = 9;
inline constexpr std::size_t kMaxControlData = 0xFFFF;

class UsbConnection {
 public:
  explicit UsbConnection(int instance);
  UsbConnection(int instance, std::uint8_t bulkIn, std::uint8_t bulkOut, std::uint8_t interruptIn);
  ~UsbConnection();
  UsbConnection(const UsbConnection&) = delete;
  UsbConnection& operator=(const UsbConnection&) = delete;

  // The event the interrupt reader sets after each delivery (null: none);
  // set before the interrupt pipe is opened.
  void SetDataEvent(platform::Event* event) noexcept { dataEvent_ = event; }
  // The most the interrupt queue holds (default kInterruptQueueLimit).
  void SetInterruptQueueLimit(std::size_t bytes) { queues_[kPipeInterruptIn].SetLimit(bytes); }

  bool Open();
  void Close();
  bool IsOpen() const noexcept { return device_.IsOpen(); }

  // Refuses every new transfer and request (for a connection that is being
  // removed) and, with abortInFlight, ends the bulk transfers in flight:
  // only for an open connection that no call is opening.
  void CancelTransfers(bool abortInFlight) noexcept;
  bool Cancelled() const noexcept { return cancelled_.load(); }

  bool HasPipe(int type) const noexcept;
  bool OpenPipe(int type);
  void ClosePipe(int type) noexcept;
  void CloseAllPipes() noexcept;

  // Writes queue 1 to bulk OUT in chunks of the packet size, each taken and
  // written under the OUT lock; a chunk whose write fails is lost.
  bool Flush();
  // One bulk IN transfer appended to queue 0, under the IN lock.  With
  // kWhenEmpty a caller that finds bytes in queue 0 once it has the lock
  // (another reader's transfer brought them) starts none and succeeds.
  enum class BulkRead { kAlways, kWhenEmpty };
  bool ReadBulk(BulkRead mode = BulkRead::kAlways);
  bool VendorOut();
  bool VendorIn();

  // The queue of a type; null outside 0 to 4.
  ByteQueue* Queue(int type) noexcept;

  int Instance() const noexcept { return instance_; }
  // The packet size of types 0 to 2 (0 until configured or when missing).
  std::uint16_t MaxPacketSize(int type) const noexcept;
  // Whether the interrupt reader still reads (false once it gave up).
  bool InterruptReaderRunning() const noexcept;

 private:
  bool Configure();
  std::shared_ptr<driver::Pipe> BulkPipe(int type) const;

  std::array<std::uint8_t, kPipeTypes> endpoints_{};
  std::array<std::uint16_t, 3> maxPackets_{};
  int instance_;
  std::array<ByteQueue, kPipeTypes> queues_;
  driver::Device device_;                                   // outlives the pipes bound to it
  mutable std::mutex slots_;                                // the three slots
  std::array<std::shared_ptr<driver::Pipe>, 2> bulkPipes_;  // types 0 and 1
  std::shared_ptr<InterruptReader> interruptReader_;        // type 2
  platform::Event* dataEvent_ = nullptr;
  std::atomic<bool> cancelled_{false};
  std::mutex outLock_;  // taking a chunk of queue 1 and writing it
  std::mutex inLock_;   // a bulk IN transfer and its append to queue 0
};

}  // namespace fennick
