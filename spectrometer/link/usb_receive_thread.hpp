// UsbReceiveThread: reads the bulk IN endpoint of one open USB port, cuts the
// stream into frames (usb_frame.hpp) and fills the port's receive queues;
// reports a failed link through the engine's error event.  Both USB
// transports of the HX2040 form use it; they differ only in how the in pipe
// is reset after a silence inside a frame.
//
// Each pass submits one asynchronous read of kUsbReadSize bytes and waits
// for its completion, for the stop event, or (inside a frame) for the
// silence time.
//   - a completion with bytes parses them and clears the error count; one
//     without bytes but with an error counts one error, whatever the status;
//     the 4th in a row puts the thread into the failed state;
//   - a silence cancels the read (the pipe reset), parses the bytes that
//     came before the cancel, and only then delivers the cut frame;
//   - a submission refused at once: 5 (with "Rec. thread ERROR_ACCESS_DENIED"),
//     38 and 233 count one error; 6 reads again; 87 raises the notice "USB:
//     invalid parameter.\nChange transfersize in registry!" and, like every
//     other code (1167 device gone too), fails the link at once.
// The failed state clears the alive flag, sets the error event and waits
// for the stop event.  The first submission (pending or refused) sets the
// ready event; OpenPort reads LastReadError then (997: pending).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/sync.hpp"
#include "platform/thread.hpp"
#include "platform/usb/backend.hpp"
#include "spectrometer/link/form.hpp"
#include "spectrometer/link/receive_queues.hpp"
#include "spectrometer/link/usb_frame.hpp"

namespace spectrometer::link {

// One read asks this much: a multiple of every wMaxPacketSize.
inline constexpr std::size_t kUsbReadSize = 65536;

enum class UsbPipeReset {
  kResetRequest,  // the kernel driver's pipe reset: cancel the endpoint's transfers, clear its halt
  kAbort,         // WinUSB's abort: cancel only
};

// Resets a pipe as the transport does; 0 or the backend's status.
std::uint32_t ResetPipe(platform::usb::DeviceHandle& device, std::uint8_t endpoint,
                        UsbPipeReset kind) noexcept;

class UsbReceiveThread {
 public:
  struct Setup {
    std::shared_ptr<platform::usb::DeviceHandle> device;
    std::uint8_t inEndpoint = 0;
    UsbPipeReset reset = UsbPipeReset::kResetRequest;
    platform::Event* error = nullptr;
    platform::Event* receive = nullptr;
    platform::Event* unsolicited = nullptr;
  };

  UsbReceiveThread(Setup setup, platform::Event& ready);
  // Terminates and joins the thread; the queues go with it.
  ~UsbReceiveThread();
  UsbReceiveThread(const UsbReceiveThread&) = delete;
  UsbReceiveThread& operator=(const UsbReceiveThread&) = delete;

  // Starts the thread (priority above normal); false when it could not start.
  bool Start();
  // Sets the terminate flag and the stop event (ends a pending read).
  void Terminate() noexcept;
  void Join() noexcept;

  ReceiveQueues<Hx2040Form>& Queues() noexcept { return queues_; }
  bool Alive() const noexcept { return alive_.load(); }
  std::uint32_t LastReadError() const noexcept { return lastReadError_.load(); }

 private:
  void Execute();
  void Pass();
  void WaitForRead();
  void TakeBytes(const platform::usb::TransferResult& result);
  void Parse(std::size_t count);
  void CountError();
  void SubmissionRefused(std::uint32_t status);
  void Failed();
  void SignalReadyOnce();

  Setup setup_;
  platform::Event& ready_;
  ReceiveQueues<Hx2040Form> queues_;
  UsbParser<Hx2040Form> parser_;
  std::unique_ptr<platform::usb::AsyncTransfer> transfer_;
  platform::Event readDone_{platform::EventReset::kAuto};
  platform::Event stop_{platform::EventReset::kManual};
  std::mutex resultMutex_;
  platform::usb::TransferResult result_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> alive_{false};
  std::atomic<std::uint32_t> lastReadError_{0};
  bool readySignalled_ = false;
  std::uint8_t errorCount_ = 0;
  platform::Thread thread_;
};

}  // namespace spectrometer::link
