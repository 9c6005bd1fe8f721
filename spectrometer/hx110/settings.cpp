// The settings commands on the command skeleton.
#include "spectrometer/hx110/device.hpp"

#include "spectrometer/hx110/timing.hpp"

namespace spectrometer::hx110 {

namespace cat = link::category;

// True only when connected with a usable record, no command is waiting for its answer and no
// measurement runs; most settings refuse to send otherwise.
bool Device::Ready() const noexcept {
  return connection_.load() == connection::kConnected &&
         commandState_.load() == wait_state::kIdle && !measuring_.load();
}

// `bytes` must hold at least the command code, which is bytes[0]; the rest are its parameters. The
// steps are: build, settle the line, send, receive, read the answer into `payload`, note how it
// ended, then return the wait state to idle and stop the timer.
Device::Exchange Device::RunCommand(std::uint8_t waitState, std::vector<std::uint8_t> bytes,
                                    std::uint32_t expected, std::span<std::uint8_t> payload,
                                    std::uint32_t timeoutMs) {
  Exchange exchange;
  CommandMessage message;
  message.SetFlag(kCommandFlag);
  // A message that cannot be built is reported as a failed send; nothing is sent and commandState_
  // is left alone.
  if (!message.BuildCommand(bytes[0], {bytes.data() + 1, bytes.size() - 1})) {
    exchange.sent = SendOutcome::kFailed;
    return exchange;
  }
  // What the device still sends of an ended command must not pass for this
  // command's answer.
  if (LineUnsettled() && !SettleLine()) {
    exchange.sent = SendOutcome::kFailed;
    return exchange;
  }
  exchange.sent = SendCommand(waitState, timeoutMs, message, expected);
  // Returns before the reset below, so the wait state and timer of the command in progress are not
  // cleared.
  if (exchange.sent == SendOutcome::kBusy) return exchange;  // another command owns the state
  if (exchange.sent == SendOutcome::kSent) {
    // Set before ReceiveData so that the receive knows how many answer bytes to collect.
    expected_ = expected;
    ReceiveData();
    exchange.received = received_.load();
    const AnswerRead read = ReadCollectedAnswer(payload, expected);
    exchange.result = read.result;
    // Records whether the full count arrived, whether the answer was the right one, and
    // read.beyond.
    NoteAnswer(
        AnswerEnd{exchange.received >= expected, read.result != result::kWrongAnswer, read.beyond});
  }
  // Reached after a sent command and after a failed send alike, so the next command finds the
  // state idle.
  commandState_ = wait_state::kIdle;
  SetTimer(0);
  return exchange;
}

// True only when the command was sent, something came back and the code was OK; the caller cannot
// tell these failures apart.
bool Device::SimpleCommand(std::uint8_t waitState, std::vector<std::uint8_t> bytes) {
  const Exchange e =
      RunCommand(waitState, std::move(bytes), kCodeOnlyAnswerBytes, {}, kAnswerTimeout.Ms());
  return e.sent == SendOutcome::kSent && e.received != 0 && e.result == result::kOk;
}

// One input byte goes into a local; `value` is written only on success and only when it is
// non-null, so a null `value` still runs the command and returns true.
bool Device::GetDigIn(std::uint8_t* value) {
  std::lock_guard api(apiLock_);
  if (!Ready()) return false;
  Log::DebugLog(cat::kEngine, "Device::start dig. io read");
  std::uint8_t inputs = 0;
  const Exchange e = RunCommand(wait_state::kReadInputs, PlainCommand(command::kReadInputs),
                                kInputsAnswerBytes, {&inputs, 1}, kAnswerTimeout.Ms());
  if (e.sent != SendOutcome::kSent || e.received == 0 || e.result != result::kOk) return false;
  if (value != nullptr) *value = inputs;
  return true;
}

bool Device::SetDigOut(std::uint8_t port, std::uint8_t value) {
  std::lock_guard api(apiLock_);
  if (!Ready()) return false;
  Log::DebugLog(cat::kEngine, "Device::start dig. io send");
  return SimpleCommand(wait_state::kSetOutput, SetOutputCommand(port, value));
}

// The channel, first and last are bounded by the current record. The device gets last minus
// v.tail, while the stored selection keeps the caller's last; for example, with tail 3 and last
// 199, 196 is sent and 199 is stored.
int Device::SetPixelSelection(std::uint8_t channel, std::uint16_t first, std::uint16_t last) {
  std::lock_guard api(apiLock_);
  if (!Ready()) return engine_result::kNotReady;
  const std::uint32_t pixels = Pixels(record_);
  if (channel >= Channels(record_) || first >= pixels || last >= pixels)
    return engine_result::kBadArgument;
  const ChannelValues v = ValuesOfChannel(record_.detectorType, pixels, first, last);
  const auto sentLast = static_cast<std::uint16_t>(last - v.tail);
  Log::DebugLog(cat::kEngine, "Device::start set pixel range");
  const Exchange e =
      RunCommand(wait_state::kPixelRange, PixelRangeCommand(channel, first, sentLast),
                 kCodeOnlyAnswerBytes, {}, kAnswerTimeout.Ms());
  if (e.sent != SendOutcome::kSent || e.received == 0) return engine_result::kNotReady;
  // The local selection changes only when the device accepted it.
  if (e.result == result::kOk) {
    data_.SetSelection(channel, first, last);
    RecomputeNoRealPixels();
  }
  return e.result;
}

bool Device::SetExternalTrigger(bool on) {
  std::lock_guard api(apiLock_);
  // Refused while in store-to-RAM mode; externalTrigger_ follows the device only when the command
  // succeeded.
  if (!Ready() || mode_.load() == mode::kStoreToRam) return false;
  Log::DebugLog(cat::kEngine, "Device:: external trigger mode: %d", on ? 1 : 0);
  const bool good = SimpleCommand(wait_state::kExternalTrigger,
                                  ByteCommand(command::kExternalTrigger, on ? 1 : 0));
  if (good) externalTrigger_ = on;
  return good;
}

bool Device::SetFixedStrobe(bool on) {
  std::lock_guard api(apiLock_);
  if (!Ready()) return false;
  Log::DebugLog(cat::kEngine, "Device:: fixed strobe mode: %d", on ? 1 : 0);
  return SimpleCommand(wait_state::kFixedStrobe, ByteCommand(command::kFixedStrobe, on ? 1 : 0));
}

bool Device::SetStrobeControl(std::uint16_t value) {
  std::lock_guard api(apiLock_);
  if (!Ready()) return false;
  Log::DebugLog(cat::kEngine, "Device:: strobe control: %d", value);
  return SimpleCommand(wait_state::kStrobeControl, WordCommand(command::kStrobeControl, value));
}

int Device::SetIntegrationDelay(std::uint16_t delay) {
  std::lock_guard api(apiLock_);
  if (!Ready()) return engine_result::kNotReady;
  Log::DebugLog(cat::kEngine, "Device:: set integration delay : %d", delay);
  const Exchange e =
      RunCommand(wait_state::kIntegrationDelay, WordCommand(command::kIntegrationDelay, delay),
                 kCodeOnlyAnswerBytes, {}, kAnswerTimeout.Ms());
  if (e.sent != SendOutcome::kSent || e.received == 0) return engine_result::kNotReady;
  return e.result;
}

bool Device::SetSaturationDetection(std::uint8_t saturationMode) {
  std::lock_guard api(apiLock_);
  std::uint8_t level;
  // Off and detect both send the "on" level; correct is allowed only for ILX detectors and sends
  // the "off" level; any other mode fails without a command.
  if (saturationMode == saturation::kOff || saturationMode == saturation::kDetect) {
    level = saturation::kLevelOn;
  } else if (saturationMode == saturation::kCorrect && IsIlx(record_.detectorType)) {
    level = saturation::kLevelOff;
  } else {
    return false;
  }
  // More than kMaxLevelChannels channels forces the "off" level whatever the mode.
  if (Channels(record_) > saturation::kMaxLevelChannels) level = saturation::kLevelOff;
  // Without the firmware flag the mode is only stored, with no command and no Ready check.
  if (!firmwareFlag_.load()) {
    saturationMode_ = saturationMode;
    return true;
  }
  if (!Ready()) return false;
  Log::DebugLog(cat::kEngine, "Device:: saturation detection level: %d", level);
  const bool good =
      SimpleCommand(wait_state::kSaturationLevel, ByteCommand(command::kSaturationLevel, level));
  if (good) saturationMode_ = saturationMode;
  return good;
}

bool Device::CorrectDynamicDark(bool enable, int value) {
  std::lock_guard api(apiLock_);
  if (!IsIlx(record_.detectorType)) return false;
  constexpr float kPercent = 0.01f;
  dynamicDark_ = enable;
  // `value` is a percentage, so 50 gives a factor of 0.5; nothing is sent to the device.
  dynamicDarkFactor_ = static_cast<float>(value) * kPercent;
  return true;
}

int Device::SetSmoothing(std::uint8_t channel, std::uint16_t halfWidth) {
  std::lock_guard api(apiLock_);
  constexpr std::uint32_t kSmoothingDivisor = 3;
  // Half widths above a third of the pixels are refused; with 2048 pixels the limit is 682. This
  // check comes before the channel check, so an oversize width on a bad channel gives kSmoothing.
  if (halfWidth > Pixels(record_) / kSmoothingDivisor) return engine_result::kSmoothing;
  if (!data_.Allocated() || channel >= Channels(record_)) return engine_result::kChannel;
  data_.SetHalfWidth(channel, halfWidth);
  return engine_result::kOk;
}

}  // namespace spectrometer::hx110
