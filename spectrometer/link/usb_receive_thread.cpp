/*
 * Holds the non-template parts of the USB receive thread and the HX2040 form's reads, and
 * instantiates the thread for those reads. ResetPipe cancels an endpoint's transfers and, for the
 * kernel-driver kind, then clears its halt. UsbFrameReads feeds each read and each silence to a
 * frame parser whose finished messages go to the receive queues. After each of these calls it
 * records whether the parser holds an unfinished frame. Its ReadWait makes the thread wait without
 * limit between frames and only the silence time inside one.
 */
#include "spectrometer/link/usb_receive_thread.hpp"

#include <algorithm>
#include <string>

#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/notice.hpp"
#include "spectrometer/link/debug_log.hpp"

namespace spectrometer::link {

namespace {

namespace win32 = platform::win32;
using Log = Debug<Hx2040Form>;

constexpr char kErrorCaption[] = "Error";
constexpr char kInvalidParameterText[] =
    "USB: invalid parameter.\nChange transfersize in registry!";
constexpr char kExceptionText[] = "Exception: usb_receive_thread: ";

}  // namespace

std::uint32_t ResetPipe(platform::usb::DeviceHandle& device, std::uint8_t endpoint,
                        UsbPipeReset kind) noexcept {
  const std::uint32_t aborted = device.AbortEndpoint(endpoint);
  // When the abort fails, the halt is not cleared and the abort's status is returned as it is.
  if (kind == UsbPipeReset::kAbort || aborted != win32::kSuccess) return aborted;
  return device.ClearHalt(endpoint);
}

UsbFrameReads::UsbFrameReads(ReceiveQueues<Form>& queues)
    : parser_([&queues](std::unique_ptr<RecMessageBuf> message, std::uint8_t type) {
        queues.SetReceivedMessage(std::move(message), type);
      }) {}

void UsbFrameReads::NoteUnfinished() noexcept {
  // The clock value is raised to at least 1 because 0 means no unfinished frame. The time is
  // stamped again on every call while the frame stays unfinished.
  unfinishedSince_.store(
      parser_.UnfinishedFrame() ? std::max<std::uint64_t>(platform::MonotonicMs(), 1) : 0);
}

std::uint32_t UsbFrameReads::ReadWait() const noexcept {
  return parser_.InsideFrame() ? kUsbFrameSilence<Form>.Ms() : platform::kInfinite;
}

void UsbFrameReads::Refused(std::uint32_t status) noexcept {
  // Only these two codes get a log line or a notice; other refusals pass silently here.
  if (status == win32::kAccessDenied) {
    Log::DebugLog(category::kConnection, "Rec. thread ERROR_ACCESS_DENIED");
  } else if (status == win32::kInvalidParameter) {
    platform::Notice(Form::kLibrary, kErrorCaption, kInvalidParameterText);
  }
}

void UsbFrameReads::PassFailed(const std::exception& e) {
  platform::Notice(Form::kLibrary, kErrorCaption, std::string(kExceptionText) + e.what());
}

template class UsbReceiveThread<UsbFrameReads>;

}  // namespace spectrometer::link
