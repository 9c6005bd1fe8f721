// The write loop of the USB transports: the bytes go in attempts, each one
// OUT transfer of the bytes still to write, at most one attempt per byte.
#pragma once

#include <cstdint>
#include <span>

#include "platform/usb/backend.hpp"
#include "spectrometer/link/usb_receive_thread.hpp"

namespace spectrometer::link {

struct UsbSendRules {
  UsbPipeReset reset = UsbPipeReset::kResetRequest;
  // HX2040 form: a time-out ends the send; HX110 form: the loop goes on.
  bool timeoutEndsSend = true;
  // HX2040 form: a first refusal with 233 pauses before the send ends.
  bool pauseAfterPipeNotConnected = true;
  std::uint32_t writeTimeoutMs = 1000;
  std::uint32_t pipeNotConnectedPauseMs = 300;
};

// Failures of an attempt, for the debug log.
enum class UsbSendFailure {
  kShortWrite,  // the transfer completed with fewer bytes (or a failure)
  kTimeout,     // the transfer stayed pending; the pipe was reset
  kRefused,     // the submission was refused at once
};

struct UsbSendOutcome {
  bool allWritten = false;
  std::size_t lastAttemptBytes = 0;
};

// `report(failure, code)` is called for each failed attempt.
template <class Report>
UsbSendOutcome UsbWriteLoop(platform::usb::DeviceHandle& device, std::uint8_t endpoint,
                            std::span<const std::uint8_t> bytes, const UsbSendRules& rules,
                            Report&& report);

}  // namespace spectrometer::link

#include "spectrometer/link/usb_send_impl.hpp"
