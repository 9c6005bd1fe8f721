#include "spectrometer/hx110/usb_receive_thread.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "spectrometer/link/debug_log.hpp"

namespace spectrometer::hx110 {

namespace {

namespace win32 = platform::win32;
namespace category = link::category;
using ReceiveLog = link::Debug<link::Hx110Form>;

// Consecutive errors tolerated; one more fails the link.
constexpr std::uint8_t kToleratedErrors = 3;
constexpr std::uint8_t kFirstInterface = 0;
constexpr std::uint8_t kFirstAlternate = 0;
constexpr std::uint8_t kFirstConfiguration = 0;

// The wMaxPacketSize of the in pipe (0 when the descriptor does not tell).
std::uint16_t InPacketSize(platform::usb::DeviceHandle& device, std::uint8_t inEndpoint) {
  std::vector<std::uint8_t> config;
  if (device.ConfigDescriptor(kFirstConfiguration, config) != win32::kSuccess) return 0;
  for (const platform::usb::Endpoint& e :
       platform::usb::EndpointsOf(config, kFirstInterface, kFirstAlternate)) {
    if (e.address == inEndpoint) return e.maxPacketSize;
  }
  return 0;
}

}  // namespace

UsbReceiveThread::UsbReceiveThread(const link::Hx110UsbReceiverSetup& setup)
    : setup_(setup), queues_(link::kUsbReceiverPrefix) {
  if (setup_.device) readRequest_ = UsbReadRequest(InPacketSize(*setup_.device, setup_.inEndpoint));
}

UsbReceiveThread::~UsbReceiveThread() {
  Terminate();
  Join();
}

std::unique_ptr<link::Hx110UsbReceiver> UsbReceiveThread::Create(
    const link::Hx110UsbReceiverSetup& setup) {
  if (!setup.device || !setup.ready) return nullptr;
  try {
    return std::make_unique<UsbReceiveThread>(setup);
  } catch (...) {
    return nullptr;
  }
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
  if (!stop_.Wait(kUsbReceivePause.Ms())) {
    transfer_ = setup_.device->NewTransfer(
        setup_.inEndpoint, readRequest_,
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
        ReceiveLog::DebugLog(category::kError, std::string("UsbReceiveThread ") + e.what());
      }
    }
    if (transfer_) {
      transfer_->Cancel();
      transfer_->AwaitIdle();
      transfer_.reset();
    }
  }
  ReceiveLog::DebugLog(category::kError, "UsbReceiveThread end execute");
}

void UsbReceiveThread::Pass() {
  readDone_.Reset();
  const std::uint32_t status = transfer_->Submit(readRequest_);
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
  const std::size_t which = platform::WaitForAny(events, platform::kInfinite);
  if (which == 0) {
    platform::usb::TransferResult result;
    {
      std::lock_guard lock(resultMutex_);
      result = result_;
    }
    readDone_.Reset();
    if (result.count > 0) {
      errorCount_ = 0;
      ProcessData(result.count);
    } else if (result.status == win32::kDeviceNotConnected) {
      lastReadError_.store(result.status);
      Failed();
    } else if (result.status != win32::kSuccess) {
      lastReadError_.store(result.status);
      CountError();
    }
    return;
  }
  // Stop (or a failed wait): the pending read ends with a cancel.
  transfer_->Cancel();
  transfer_->AwaitIdle();
  readDone_.Reset();
}

void UsbReceiveThread::ProcessData(std::size_t count) {
  std::lock_guard processing(processing_);
  ReceiveLog::DebugLog(category::kReceive, "UsbReceiveThread::ProcessData %d",
                       static_cast<std::int64_t>(count));
  const std::size_t kept = std::min<std::size_t>(count, kUsbMessageCapacity);
  if (kept < count) {
    ReceiveLog::DebugLog(category::kError, "UsbReceiveThread::ProcessData overflow %d",
                         static_cast<std::int64_t>(count - kept));
  }
  ReceiveLog::DebugLog(category::kReceive, "UsbReceiveThread::StartNewMessage");
  std::unique_ptr<link::RecMessageBuf> message;
  try {
    message = std::make_unique<link::RecMessageBuf>(kUsbMessageCapacity);
  } catch (const std::bad_alloc&) {
    ReceiveLog::DebugLog(category::kError, "UsbReceiveThread::StartNewMessage: no memory");
    return;
  }
  message->Append(transfer_->Buffer().first(std::min(kept, transfer_->Buffer().size())));
  queues_.SetReceivedMessage(std::move(message));
}

void UsbReceiveThread::CountError() {
  if (++errorCount_ > kToleratedErrors) Failed();
}

void UsbReceiveThread::SubmissionRefused(std::uint32_t status) {
  switch (status) {
    case win32::kInvalidHandle:
      break;  // reads again
    case win32::kAccessDenied:
    case win32::kHandleEof:
    case win32::kPipeNotConnected:
      CountError();
      break;
    default:
      Failed();
      break;
  }
}

void UsbReceiveThread::Failed() {
  alive_.store(false);
  readDone_.Reset();
  stop_.Wait(platform::kInfinite);
}

void UsbReceiveThread::SignalReadyOnce() {
  if (readySignalled_) return;
  readySignalled_ = true;
  setup_.ready->Set();
}

}  // namespace spectrometer::hx110
