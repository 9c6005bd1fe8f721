// UsbReceiveThread: reads the bulk IN endpoint of one open USB port and fills
// the port's receive queues; reports a failed link through the engine's
// error event.  One thread serves both forms; what it makes of the bytes is
// its `Reads` parameter: `UsbFrameReads` (below) cuts the HX2040 form's
// stream into frames (usb_frame.hpp), the HX110 library's reads make one
// message of each read.
//
// Each pass submits one asynchronous read of the setup's read request and
// waits for its completion, for the stop event, or for the time the reads
// allow (`Reads::ReadWait`: inside a frame the silence time).  The codes
// named are those of `platform::win32`.
//   - a completion with bytes hands them to the reads and clears the error
//     count; one without bytes but with an error counts one error, a
//     removed device (kDeviceNotConnected) too unless
//     `Reads::kRemovedDeviceEndsLink` fails the link at once; the 4th error
//     in a row puts the thread into the failed state;
//   - a silence resets the pipe and cancels the read, hands the reads the
//     bytes that came before the cancel, and only then tells them of the
//     silence (the HX2040 form delivers the cut frame);
//   - a submission refused at once is told to the reads first
//     (`Reads::Refused`: the HX2040 form writes "Rec. thread
//     ERROR_ACCESS_DENIED" for kAccessDenied and raises the notice "USB:
//     invalid parameter.\nChange transfersize in registry!" for
//     kInvalidParameter); kAccessDenied, kHandleEof and kPipeNotConnected
//     count one error; kInvalidHandle reads again; every other code
//     (kInvalidParameter and kDeviceNotConnected too) fails the link at
//     once;
//   - an exception out of a pass is told to the reads (`Reads::PassFailed`)
//     and the next pass follows.
// The failed state clears the alive flag, sets the error event (when there
// is one) and waits for the stop event.  The first submission (pending or
// refused) sets the ready event; OpenPort reads LastReadError then
// (kIoPending: pending).
//
// `Reads` is a class with
//   using Form = ...;                       the link form of the queues and the log
//   static constexpr const platform::Timing& kFirstReadPause;  the pause before the first read
//   static constexpr bool kRemovedDeviceEndsLink;
//   explicit Reads(ReceiveQueues<Form>& queues);
//   std::uint32_t ReadWait() const noexcept;   how long a pending read is awaited
//   void Received(std::span<const std::uint8_t> bytes);  the bytes of one read
//   void Silence();                         the wait for a read ran out
//   static void Refused(std::uint32_t status) noexcept;
//   static void PassFailed(const std::exception& e);
// Received and Silence run under the queues' parser lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>

#include "platform/sync.hpp"
#include "platform/thread.hpp"
#include "platform/timing.hpp"
#include "platform/usb/backend.hpp"
#include "spectrometer/link/form.hpp"
#include "spectrometer/link/receive_queues.hpp"
#include "spectrometer/link/usb_frame.hpp"
#include "spectrometer/link/usb_timing.hpp"

namespace spectrometer::link {

// One read of the HX2040 form asks this much: a multiple of every
// wMaxPacketSize.
inline constexpr std::size_t kUsbReadSize = 65536;

enum class UsbPipeReset {
  kResetRequest,  // the kernel driver's pipe reset: cancel the endpoint's transfers, clear its halt
  kAbort,         // WinUSB's abort: cancel only
};

// Resets a pipe as the transport does; 0 or the backend's status.
std::uint32_t ResetPipe(platform::usb::DeviceHandle& device, std::uint8_t endpoint,
                        UsbPipeReset kind) noexcept;

struct UsbReceiveSetup {
  std::shared_ptr<platform::usb::DeviceHandle> device;
  std::uint8_t inEndpoint = 0;
  // How the in pipe is reset after a silence.
  UsbPipeReset reset = UsbPipeReset::kResetRequest;
  // The engine's events (null: none).  The receive and unsolicited events
  // go to the queues of a form with an unsolicited queue.
  platform::Event* error = nullptr;
  platform::Event* receive = nullptr;
  platform::Event* unsolicited = nullptr;
  // The bytes each read asks for (at most what the transfer's buffer holds).
  std::size_t readRequest = kUsbReadSize;
};

template <class Reads>
class UsbReceiveThread {
 public:
  using Form = typename Reads::Form;
  using Setup = UsbReceiveSetup;

  UsbReceiveThread(Setup setup, platform::Event& ready);
  // Terminates and joins the thread; the queues go with it.
  ~UsbReceiveThread() {
    Terminate();
    Join();
  }
  UsbReceiveThread(const UsbReceiveThread&) = delete;
  UsbReceiveThread& operator=(const UsbReceiveThread&) = delete;

  // Starts the thread (priority above normal); false when it could not start.
  bool Start();
  // Sets the terminate flag and the stop event (ends a pending read).
  void Terminate() noexcept {
    terminated_.store(true);
    stop_.Set();
  }
  void Join() noexcept { thread_.Join(); }

  ReceiveQueues<Form>& Queues() noexcept { return queues_; }
  bool Alive() const noexcept { return alive_.load(); }
  std::uint32_t LastReadError() const noexcept { return lastReadError_.load(); }
  // The request of each read.
  std::size_t ReadRequest() const noexcept { return setup_.readRequest; }
  // What the reads have counted lost so far (reads that count losses).
  LossCount Losses() const noexcept requires requires(const Reads& reads) { reads.Losses(); }
  { return reads_.Losses(); }
  // When the reads last left a frame unfinished that no message carries
  // (monotonic ms; 0: none; reads that tell it).
  std::uint64_t UnfinishedFrameSince() const noexcept requires requires(const Reads& reads) {
    reads.UnfinishedFrameSince();
  }
  { return reads_.UnfinishedFrameSince(); }

 private:
  void Execute();
  void Pass();
  void WaitForRead();
  platform::usb::TransferResult TakenResult();
  void TakeBytes(const platform::usb::TransferResult& result);
  void CountError();
  void SubmissionRefused(std::uint32_t status);
  void Failed();
  void SignalReadyOnce();

  Setup setup_;
  platform::Event& ready_;
  ReceiveQueues<Form> queues_;
  Reads reads_;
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

// The reads of the HX2040 form: frames over any number of reads, cut after
// the silence time inside a frame; the thread waits without limit between
// frames.  Exceptions are notices of the library.
class UsbFrameReads {
 public:
  using Form = Hx2040Form;
  static constexpr const platform::Timing& kFirstReadPause = kUsbFirstReadPause<Form>;
  // A byteless read counts one error whatever its status.
  static constexpr bool kRemovedDeviceEndsLink = false;

  explicit UsbFrameReads(ReceiveQueues<Form>& queues);
  std::uint32_t ReadWait() const noexcept;
  void Received(std::span<const std::uint8_t> bytes) {
    parser_.Feed(bytes);
    NoteUnfinished();
  }
  void Silence() {
    parser_.Silence();
    NoteUnfinished();
  }
  static void Refused(std::uint32_t status) noexcept;
  static void PassFailed(const std::exception& e);
  LossCount Losses() const noexcept { return parser_.Losses(); }
  // When the parser was last seen holding a frame cut in its length with
  // nothing begun after it (monotonic ms; 0: none).
  std::uint64_t UnfinishedFrameSince() const noexcept { return unfinishedSince_.load(); }

 private:
  void NoteUnfinished() noexcept;

  UsbParser<Form> parser_;
  std::atomic<std::uint64_t> unfinishedSince_{0};
};

using UsbFrameReceiveThread = UsbReceiveThread<UsbFrameReads>;
extern template class UsbReceiveThread<UsbFrameReads>;

}  // namespace spectrometer::link

#include "spectrometer/link/usb_receive_thread_impl.hpp"
