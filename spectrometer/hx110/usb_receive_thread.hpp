// The receive thread of an open HX110 USB port.  One read of the in pipe is
// one received message: there is no frame, the bytes of each completed read
// (at most a message's capacity of 4102) are queued as they came.
//
// Each pass submits one asynchronous read (the message capacity rounded up
// to a multiple of the in pipe's wMaxPacketSize, so a read never ends in
// the middle of a packet) and waits for its completion or the stop event.
//   - bytes: queued as one message, the error count cleared; a read that
//     brought more than the capacity keeps the capacity's first bytes and
//     logs the overflow;
//   - a completion without bytes but with an error counts one error; the
//     4th in a row puts the thread into the failed state; a removed device
//     (1167) fails it at once;
//   - a submission refused with 5, 38 or 233 counts one error; 6 reads
//     again; any other refusal fails the link at once;
//   - the stop event cancels the pending read.
// The failed state clears the alive flag and waits for the stop event.  The
// first submission (pending or refused) sets the ready event; the port
// reads LastReadError then (997: pending).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/sync.hpp"
#include "platform/thread.hpp"
#include "platform/timing.hpp"
#include "platform/usb/backend.hpp"
#include "spectrometer/hx110/timing.hpp"
#include "spectrometer/link/message.hpp"
#include "spectrometer/link/usb_hx110_receiver.hpp"

namespace spectrometer::hx110 {

// The receive thread's pause before its first read.
inline constexpr platform::Timing kUsbReceivePause{kTimingLibrary, "usbReceivePause", 1000};

// The bytes one received message holds.
inline constexpr std::uint32_t kUsbMessageCapacity = link::Hx110Form::kUsbMessageCapacity;

// The read request for a pipe of `maxPacketSize`: the capacity rounded up
// to whole packets (the capacity itself when the size is unknown).
constexpr std::size_t UsbReadRequest(std::uint16_t maxPacketSize) {
  if (maxPacketSize == 0) return kUsbMessageCapacity;
  return (kUsbMessageCapacity + maxPacketSize - 1) / maxPacketSize * maxPacketSize;
}

class UsbReceiveThread final : public link::Hx110UsbReceiver {
 public:
  explicit UsbReceiveThread(const link::Hx110UsbReceiverSetup& setup);
  ~UsbReceiveThread() override;
  UsbReceiveThread(const UsbReceiveThread&) = delete;
  UsbReceiveThread& operator=(const UsbReceiveThread&) = delete;

  bool Start() override;
  void Terminate() noexcept override;
  void Join() noexcept override;
  link::ReceiveQueues<link::Hx110Form>& Queues() noexcept override { return queues_; }
  bool Alive() const noexcept override { return alive_.load(); }
  std::uint32_t LastReadError() const noexcept override { return lastReadError_.load(); }

  // The request of each read.
  std::size_t ReadRequest() const noexcept { return readRequest_; }

  // The factory the USB port starts the thread through.
  static std::unique_ptr<link::Hx110UsbReceiver> Create(const link::Hx110UsbReceiverSetup& setup);

 private:
  void Execute();
  void Pass();
  void WaitForRead();
  void ProcessData(std::size_t count);
  void CountError();
  void SubmissionRefused(std::uint32_t status);
  void Failed();
  void SignalReadyOnce();

  link::Hx110UsbReceiverSetup setup_;
  std::size_t readRequest_ = kUsbMessageCapacity;
  link::ReceiveQueues<link::Hx110Form> queues_;
  std::unique_ptr<platform::usb::AsyncTransfer> transfer_;
  platform::Event readDone_{platform::EventReset::kManual};
  platform::Event stop_{platform::EventReset::kManual};
  std::mutex resultMutex_;
  platform::usb::TransferResult result_;
  std::mutex processing_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> alive_{false};
  std::atomic<std::uint32_t> lastReadError_{0};
  bool readySignalled_ = false;
  std::uint8_t errorCount_ = 0;
  platform::Thread thread_;
};

}  // namespace spectrometer::hx110
