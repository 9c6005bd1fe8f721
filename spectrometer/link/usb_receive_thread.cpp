#include "spectrometer/link/usb_receive_thread.hpp"

#include <exception>
#include <string>

#include "platform/error.hpp"
#include "platform/notice.hpp"
#include "spectrometer/link/debug_log.hpp"
#include "spectrometer/link/usb_timing.hpp"

namespace spectrometer::link {

namespace {

namespace win32 = platform::win32;
using Log = Debug<Hx2040Form>;

// Consecutive errors tolerated; one more fails the link.
constexpr std::uint8_t kToleratedErrors = 3;
constexpr char kErrorCaption[] = "Error";
constexpr char kInvalidParameterText[] =
    "USB: invalid parameter.\nChange transfersize in registry!";
constexpr char kExceptionText[] = "Exception: usb_receive_thread: ";

}  // namespace

std::uint32_t ResetPipe(platform::usb::DeviceHandle& device, std::uint8_t endpoint,
                        UsbPipeReset kind) noexcept {
  const std::uint32_t aborted = device.AbortEndpoint(endpoint);
  if (kind == UsbPipeReset::kAbort || aborted != win32::kSuccess) return aborted;
  return device.ClearHalt(endpoint);
}

UsbReceiveThread::UsbReceiveThread(Setup setup, platform::Event& ready)
    : setup_(std::move(setup)),
      ready_(ready),
      queues_(kUsbReceiverPrefix),
      parser_([this](std::unique_ptr<RecMessageBuf> message, std::uint8_t type) {
        queues_.SetReceivedMessage(std::move(message), type);
      }) {
  queues_.SetEvents(setup_.receive, setup_.unsolicited);
}

UsbReceiveThread::~UsbReceiveThread() {
  Terminate();
  Join();
}

bool UsbReceiveThread::Start() {
  platform::ThreadOptions options;
  options.name = "UsbReceive";
  options.priority = platform::ThreadPriority::kAboveNormal;
  return thread_.Start(std::move(options), [this] { Execute(); });
}

void UsbReceiveThread::Terminate() noexcept {
  terminated_.store(true);
  stop_.Set();
}

void UsbReceiveThread::Join() noexcept { thread_.Join(); }

void UsbReceiveThread::Execute() {
  if (!stop_.Wait(kUsbFirstReadPause<Hx2040Form>.Ms())) {
    transfer_ = setup_.device->NewTransfer(
        setup_.inEndpoint, kUsbReadSize,
        [this](platform::usb::AsyncTransfer&, platform::usb::TransferResult r) {
          {
            std::lock_guard lock(resultMutex_);
            result_ = r;
          }
          readDone_.Set();
        });
    if (!transfer_) {
      lastReadError_.store(platform::LastError());
      SignalReadyOnce();
      Failed();
    }
    while (!terminated_.load()) {
      try {
        Pass();
      } catch (const std::exception& e) {
        platform::Notice(Hx2040Form::kLibrary, kErrorCaption,
                         std::string(kExceptionText) + e.what());
      }
    }
    if (transfer_) {
      transfer_->Cancel();
      transfer_->AwaitIdle();
      transfer_.reset();
    }
  }
  Log::DebugLog(category::kError, "UsbReceiveThread end execute");
}

void UsbReceiveThread::Pass() {
  const std::uint32_t status = transfer_->Submit(kUsbReadSize);
  if (status == win32::kSuccess) {
    lastReadError_.store(win32::kIoPending);
    SignalReadyOnce();
    alive_.store(true);
    WaitForRead();
  } else {
    lastReadError_.store(status);
    SignalReadyOnce();
    SubmissionRefused(status);
  }
}

void UsbReceiveThread::WaitForRead() {
  platform::Event* const events[] = {&readDone_, &stop_};
  const std::uint32_t timeout =
      parser_.InsideFrame() ? kUsbFrameSilence<Hx2040Form>.Ms() : platform::kInfinite;
  const std::size_t which = platform::WaitForAny(events, timeout);
  if (which == 0) {
    platform::usb::TransferResult result;
    {
      std::lock_guard lock(resultMutex_);
      result = result_;
    }
    if (result.count > 0) {
      TakeBytes(result);
    } else if (result.status != win32::kSuccess) {
      lastReadError_.store(result.status);
      CountError();
    }
    return;
  }
  if (which == 1) {  // stop
    transfer_->Cancel();
    transfer_->AwaitIdle();
    readDone_.Reset();
    return;
  }
  // Silence inside a frame: the pipe reset ends the read; what it brought
  // before the reset belongs to the frame, so it is parsed before the cut
  // frame is delivered.
  ResetPipe(*setup_.device, setup_.inEndpoint, setup_.reset);
  transfer_->Cancel();
  transfer_->AwaitIdle();
  readDone_.Reset();
  platform::usb::TransferResult result;
  {
    std::lock_guard lock(resultMutex_);
    result = result_;
  }
  if (result.count > 0) TakeBytes(result);
  std::lock_guard parsing(queues_.ParserLock());
  parser_.Silence();
}

void UsbReceiveThread::TakeBytes(const platform::usb::TransferResult& result) {
  errorCount_ = 0;
  Parse(result.count);
}

void UsbReceiveThread::Parse(std::size_t count) {
  std::lock_guard parsing(queues_.ParserLock());
  parser_.Feed(transfer_->Buffer().first(std::min(count, kUsbReadSize)));
}

void UsbReceiveThread::CountError() {
  platform::SetLastError(win32::kSuccess);
  if (++errorCount_ > kToleratedErrors) Failed();
}

void UsbReceiveThread::SubmissionRefused(std::uint32_t status) {
  switch (status) {
    case win32::kAccessDenied:
      Log::DebugLog(category::kConnection, "Rec. thread ERROR_ACCESS_DENIED");
      CountError();
      break;
    case win32::kInvalidHandle:
      break;  // reads again
    case win32::kHandleEof:
    case win32::kPipeNotConnected:
      CountError();
      break;
    case win32::kInvalidParameter:
      platform::Notice(Hx2040Form::kLibrary, kErrorCaption, kInvalidParameterText);
      Failed();
      break;
    default:
      Failed();
      break;
  }
}

void UsbReceiveThread::Failed() {
  alive_.store(false);
  readDone_.Reset();
  if (setup_.error) setup_.error->Set();
  stop_.Wait(platform::kInfinite);
}

void UsbReceiveThread::SignalReadyOnce() {
  if (readySignalled_) return;
  readySignalled_ = true;
  ready_.Set();
}

}  // namespace spectrometer::link
