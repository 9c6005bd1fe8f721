// The receive thread of an open HX110 USB port: the link's USB receive
// thread (spectrometer/link/usb_receive_thread.hpp) with the HX110 reads.
// One read of the in pipe is one received message: there is no frame, the
// bytes of each completed read (at most a message's capacity of 4102) are
// queued as they came.
//
// Each read asks for the message capacity rounded up to a multiple of the
// in pipe's wMaxPacketSize, so a read never ends in the middle of a packet,
// and is awaited without limit.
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

#include <cstdint>
#include <exception>
#include <memory>
#include <span>

#include "platform/timing.hpp"
#include "spectrometer/hx110/timing.hpp"
#include "spectrometer/link/receive_queues.hpp"
#include "spectrometer/link/usb_hx110_receiver.hpp"
#include "spectrometer/link/usb_receive_thread.hpp"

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

// The reads of the HX110 port: each one message, awaited without limit;
// exceptions are lines of the debug log.
class UsbMessageReads {
 public:
  using Form = link::Hx110Form;
  static constexpr const platform::Timing& kFirstReadPause = kUsbReceivePause;
  static constexpr bool kRemovedDeviceEndsLink = true;

  explicit UsbMessageReads(link::ReceiveQueues<Form>& queues) noexcept : queues_(queues) {}
  static std::uint32_t ReadWait() noexcept { return platform::kInfinite; }
  void Received(std::span<const std::uint8_t> bytes);
  static void Silence() noexcept {}  // no wait runs out
  static void Refused(std::uint32_t) noexcept {}
  static void PassFailed(const std::exception& e);

 private:
  link::ReceiveQueues<Form>& queues_;
};

}  // namespace spectrometer::hx110

extern template class spectrometer::link::UsbReceiveThread<spectrometer::hx110::UsbMessageReads>;

namespace spectrometer::hx110 {

class UsbReceiveThread final : public link::Hx110UsbReceiver {
 public:
  // `setup.ready` is set with the first read.
  explicit UsbReceiveThread(const link::Hx110UsbReceiverSetup& setup);
  UsbReceiveThread(const UsbReceiveThread&) = delete;
  UsbReceiveThread& operator=(const UsbReceiveThread&) = delete;

  bool Start() override { return thread_.Start(); }
  void Terminate() noexcept override { thread_.Terminate(); }
  void Join() noexcept override { thread_.Join(); }
  link::ReceiveQueues<link::Hx110Form>& Queues() noexcept override { return thread_.Queues(); }
  bool Alive() const noexcept override { return thread_.Alive(); }
  std::uint32_t LastReadError() const noexcept override { return thread_.LastReadError(); }

  // The request of each read.
  std::size_t ReadRequest() const noexcept { return thread_.ReadRequest(); }

  // The factory the USB port starts the thread through.
  static std::unique_ptr<link::Hx110UsbReceiver> Create(const link::Hx110UsbReceiverSetup& setup);

 private:
  link::UsbReceiveThread<UsbMessageReads> thread_;
};

}  // namespace spectrometer::hx110
