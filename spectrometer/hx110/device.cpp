#include "spectrometer/hx110/device.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "spectrometer/hx110/timing.hpp"

namespace spectrometer::hx110 {

namespace cat = link::category;

namespace {

// The flag byte of every command message.
constexpr std::uint8_t kCommandFlag = 1;

}  // namespace

// The wavelength table of the accepted record.
struct Device::Arrays {
  std::uint32_t pixels = 0;
  std::uint32_t channels = 0;
  std::vector<double> wavelengths;
};

Device::Device() {
  Log::ReadLogLevel();
  thread_.Start({"hx110-device"}, [this] { Execute(); });
}

Device::~Device() {
  Terminate();
  thread_.Join();
  if (Port* port = port_.load()) port->ClosePort();
  ClearData();
}

// --- The thread -------------------------------------------------------------

void Device::Execute() {
  link::LogLevelRefresh<link::Hx110Form> refresh(platform::MonotonicMs());
  platform::Event* const events[] = {&close_, &receive_, &timerChange_};
  while (!terminate_.load()) {
    refresh.Poll(platform::MonotonicMs());
    const std::uint32_t timer = timer_.load();
    const std::size_t woke = platform::WaitForAny(events, timer == 0 ? kIdleWait.Ms() : timer);
    if (terminate_.load()) break;
    if (woke == 0) {
      Log::DebugLog(cat::kEngine, "CLOSE EVENT");
      continue;
    }
    if (woke == 2) continue;  // wait again with the new timer
    const bool timedOut = woke == platform::kWaitTimeout;
    if (woke == 1) {
      receive_.Reset();
      Log::DebugLog(cat::kEngine, "Device reset m_hReceiveEvent");
    }
    switch (commandState_.load()) {
      case wait_state::kIdle:
        DropPortMessages();
        receive_.Reset();
        break;
      case wait_state::kMeasureData:
        MeasurementReceiveStep();
        break;
      case wait_state::kMeasurePause:
        MeasurementPauseEnd();
        break;
      default:
        if (timedOut) Log::DebugLog(cat::kEngine, "Device WAIT_TIMEOUT");
        Log::DebugLog(cat::kEngine, "Device set m_hApplEvent");
        appl_.Set();
        break;
    }
  }
}

void Device::DropPortMessages() {
  Port* port = port_.load();
  if (port == nullptr) return;
  while (port->HasReceivedMsg()) {
    const std::unique_ptr<link::RecMessageBuf> message = port->GetReceivedMsg();
    if (message == nullptr) break;
    // An owed inputs answer that comes between commands is owed no more.
    TakeOwedAnswer(*message);
  }
}

bool Device::TakeOwedAnswer(const link::RecMessageBuf& message) {
  if (!IsInputsAnswer(message.Bytes())) return false;
  std::uint32_t owed = owedInputs_.load();
  while (owed > 0 && !owedInputs_.compare_exchange_weak(owed, owed - 1)) {
  }
  return owed > 0;
}

std::uint32_t Device::CollectMessages() {
  Port* port = port_.load();
  std::uint32_t bytes = 0;
  if (port == nullptr) return 0;
  while (port->HasReceivedMsg()) {
    std::unique_ptr<link::RecMessageBuf> message = port->GetReceivedMsg();
    if (message == nullptr) break;
    // An owed inputs answer ahead of another command's answer is owed no
    // more, and it is no part of that answer.
    if (sentCode_.load() != command::kReadInputs && TakeOwedAnswer(*message)) continue;
    const std::uint32_t length = message->Length();
    {
      std::lock_guard lock(answersLock_);
      try {
        answers_.push_back(std::move(message));
      } catch (const std::bad_alloc&) {
        break;  // the answer stays short and fails as such
      }
    }
    bytes += length;
  }
  received_ += bytes;
  return bytes;
}

// --- Exchange -----------------------------------------------------------------

Device::SendOutcome Device::SendCommand(std::uint8_t waitState, std::uint32_t timeoutMs,
                                        CommandMessage& message) {
  std::uint8_t idle = wait_state::kIdle;
  if (!commandState_.compare_exchange_strong(idle, waitState)) {
    message.ReleaseStorage();
    return SendOutcome::kBusy;
  }
  // The answer of this command starts an empty list: nothing left from an
  // answer that was cut short or came too late counts for it.
  ClearData();
  DropPortMessages();
  receive_.Reset();
  sentCode_ = static_cast<std::uint8_t>(message.Command());
  SetTimer(timeoutMs);
  Port* port = port_.load();
  const bool sent = port != nullptr && port->SendMsg(&receive_, &message);
  message.ReleaseStorage();
  if (!sent && port != nullptr && !port->IsLinkAlive()) Disconnect();
  return sent ? SendOutcome::kSent : SendOutcome::kFailed;
}

bool Device::Send(std::uint8_t waitState, std::uint32_t timeoutMs, CommandMessage& message) {
  return SendCommand(waitState, timeoutMs, message) == SendOutcome::kSent;
}

bool Device::ReceiveData() {
  Log::DebugLog(cat::kEngine, "Device::enter ReceiveData");
  received_ = 0;
  const bool complete = CollectUntil([this] { return received_.load() >= expected_.load(); }, true);
  Log::DebugLog(cat::kEngine, "Device::ReceiveData m_NrExpectedBytes = %d, m_NrReceivedBytes = %d",
                expected_.load(), received_.load());
  return complete;
}

bool Device::CollectUntil(const std::function<bool()>& complete, bool logged) {
  // Each wait lasts at most the timer from the last bytes that came; a wake
  // that brings nothing before then (an event left from an earlier answer)
  // does not end the collection.
  std::uint64_t last = platform::MonotonicMs();
  for (;;) {
    const std::uint32_t timer = timer_.load();
    std::uint32_t wait = timer;
    if (timer != platform::kInfinite) {
      const std::uint64_t passed = platform::MonotonicMs() - last;
      wait = passed >= timer ? 0 : static_cast<std::uint32_t>(timer - passed);
    }
    const bool woke = appl_.Wait(wait);
    if (logged)
      Log::DebugLog(cat::kEngine, "Device::ReceiveData object %d",
                    woke ? kWaitObject0 : kWaitTimedOut);
    const std::uint32_t took = CollectMessages();
    if (logged) Log::DebugLog(cat::kEngine, "Device::ReceiveData Len %d", took);
    if (complete()) return true;
    if (took != 0) {
      last = platform::MonotonicMs();
      continue;
    }
    if (!woke || terminate_.load() ||
        (timer != platform::kInfinite && platform::MonotonicMs() - last >= timer))
      return false;
  }
}

Device::SettleScan Device::ScanSettle() {
  SettleScan scan;
  scan.needed = owedInputs_.load() + 1;
  std::lock_guard lock(answersLock_);
  for (const auto& m : answers_) {
    const std::span<const std::uint8_t> b = m->Bytes();
    scan.bytes += static_cast<std::uint32_t>(b.size());
    if (IsInputsAnswer(b) && ++scan.answers == scan.needed) {
      scan.complete = true;
      break;
    }
  }
  return scan;
}

bool Device::EndSettling(const SettleScan& scan) {
  if (scan.complete) {
    Log::DebugLog(cat::kEngine, "Device::late answers dropped %d", scan.bytes);
    owedInputs_ = 0;
    unsettled_ = false;
    ClearData();
    return true;
  }
  // Ended at its time-out: the answers that did not come, this read's
  // included, are still owed, and the next settling waits for them too.
  const std::uint32_t owed = scan.needed - scan.answers;
  owedInputs_ = owed;
  ClearData();
  // With one answer missing after others came, nothing but that one read
  // (the last, or one the device lost) can still be on its way, and its
  // answer is taken off the owed count wherever it comes: the line is
  // settled for the next command.
  if (scan.answers > 0 && owed == 1) {
    Log::DebugLog(cat::kEngine, "Device::late answers dropped %d", scan.bytes);
    unsettled_ = false;
    return true;
  }
  return false;
}

bool Device::SettleLine() {
  Log::DebugLog(cat::kEngine, "Device::wait for late answers");
  CommandMessage message;
  message.SetFlag(kCommandFlag);
  message.BuildCommand(command::kReadInputs);
  const SendOutcome sent = SendCommand(wait_state::kReadInputs, kAnswerTimeout.Ms(), message);
  if (sent == SendOutcome::kBusy) return false;
  bool settled = false;
  if (sent == SendOutcome::kSent) {
    SettleScan scan;
    if (!CollectUntil([&] { return (scan = ScanSettle()).complete; }, false)) scan = ScanSettle();
    settled = EndSettling(scan);
  }
  commandState_ = wait_state::kIdle;
  SetTimer(0);
  return settled;
}

int Device::HandleData(std::span<std::uint8_t> buffer, std::uint32_t expectedBytes) {
  int result;
  {
    std::lock_guard lock(answersLock_);
    std::vector<const link::Message*> messages;
    messages.reserve(answers_.size());
    for (const auto& m : answers_) messages.push_back(m.get());
    result = ReadAnswer(messages, AnswerCode(sentCode_.load()), expectedBytes, buffer).result;
    // Messages behind the answer's own: the device sent more than this
    // answer, so the line is settled before the next command.
    if (MessagesBeyondAnswer(messages, expectedBytes)) unsettled_ = true;
  }
  ClearData();
  return result;
}

void Device::ClearData() {
  Log::DebugLog(cat::kEngine, "Device::enter ClearData");
  std::lock_guard lock(answersLock_);
  answers_.clear();
}

void Device::SetTimer(std::uint32_t ms) {
  timer_ = ms;
  Log::DebugLog(cat::kEngine, "Device::SetTimer %d", static_cast<std::int64_t>(ms));
  timerChange_.Set();
}

// --- Connection ---------------------------------------------------------------

int Device::Connect(Port* port) {
  std::lock_guard api(apiLock_);
  Disconnect();
  mode_ = mode::kNormal;
  storedScans_ = 0;
  firmwareFlag_ = false;
  port_ = port;
  if (port == nullptr) return static_cast<int>(platform::win32::kInvalidHandle);
  const std::uint32_t opened = port->OpenPort();
  if (opened != 0) return static_cast<int>(opened);

  int result = engine_result::kOk;
  constexpr int kTries = 2;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    appl_.Reset();
    connection_ = connection::kConnecting;
    const bool old = identifyOld_.load();
    CommandMessage message;
    message.SetFlag(kCommandFlag);
    message.BuildCommand(old ? command::kIdentifyOld : command::kIdentify);
    if (!old) Log::DebugLog(cat::kEngine, "Device::enter g_Network.Send");
    expected_ = kIdentifyAnswerBytes;
    const SendOutcome sent = SendCommand(old ? wait_state::kIdentifyOld : wait_state::kIdentify,
                                         kIdentifyTimeout.Ms(), message);
    if (sent == SendOutcome::kSent) {
      if (ReceiveData()) connection_ = connection::kConnected;
    } else {
      port->ClosePort();
      ClearData();
    }
    if (connection_.load() != connection::kConnected) {
      if (sent != SendOutcome::kBusy) commandState_ = wait_state::kIdle;
      connection_ = connection::kNotConnected;
      result = engine_result::kNoAnswer;
      break;
    }
    std::array<std::uint8_t, kRecordBytes> bytes{};
    if (HandleData(bytes, kIdentifyAnswerBytes) != result::kOk) {
      commandState_ = wait_state::kIdle;
      connection_ = connection::kNotConnected;
      result = engine_result::kBadIdentification;
      if (attempt == kTries) {
        port->ClosePort();
        ClearData();
      }
      continue;
    }
    result = engine_result::kOk;
    const DeviceRecord record = DecodeRecord(bytes);
    record_ = record;
    if (CheckRecord(record) != RecordCheck::kValid) {
      connection_ = connection::kInvalidRecord;
    } else if (!AdoptRecord(record)) {
      connection_ = connection::kNotConnected;
      result = static_cast<int>(platform::win32::kNotEnoughMemory);
    }
    ClearData();
    break;
  }
  commandState_ = wait_state::kIdle;
  SetTimer(0);
  SetSaturationDetection(saturation::kDetect);
  if (result != engine_result::kOk) port->ClosePort();
  mode_ = mode::kNormal;
  return result;
}

bool Device::AdoptRecord(const DeviceRecord& record) {
  const std::uint32_t pixels = Pixels(record);
  const std::uint32_t channels = Channels(record);
  std::unique_ptr<Arrays> arrays;
  try {
    arrays = std::make_unique<Arrays>();
    arrays->wavelengths.assign(static_cast<std::size_t>(pixels) * channels, 0.0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // A record written while store-to-RAM is armed keeps room for the
  // granted scans.
  const std::uint32_t stored = mode_.load() == mode::kStoreToRam ? storedScans_.load() : 0;
  if (!data_.Allocate(record.detectorType, pixels, channels, stored)) return false;
  arrays->pixels = pixels;
  arrays->channels = channels;
  for (std::uint32_t c = 0; c < channels; ++c) {
    long double coefficient[kCoefficients];
    for (std::size_t k = 0; k < kCoefficients; ++k)
      coefficient[k] = GetFloat(record.channel[c].coefficients[k]);
    for (std::uint32_t i = 0; i < pixels; ++i) {
      const long double x = i;
      long double y = coefficient[kCoefficients - 1];
      for (std::size_t k = kCoefficients - 1; k-- > 0;) y = y * x + coefficient[k];
      arrays->wavelengths[static_cast<std::size_t>(c) * pixels + i] = static_cast<double>(y);
    }
  }
  for (std::uint8_t c = 0; c < kMaxChannels; ++c) {
    data_.SetSelection(c, StartPixel(record, c), StopPixel(record, c));
    data_.SetHalfWidth(c, 0);
  }
  {
    std::lock_guard lock(arraysLock_);
    arrays_ = std::move(arrays);
  }
  RecomputeNoRealPixels();
  firmwareFlag_ = HasAveragingFirmware(record);
  return true;
}

void Device::RecomputeNoRealPixels() { noRealPixels_ = !data_.AnyRealPixels(); }

void Device::FreeArrays() {
  std::unique_ptr<Arrays> freed;
  {
    std::lock_guard lock(arraysLock_);
    freed.swap(arrays_);
  }
}

void Device::Disconnect() {
  std::lock_guard lock(disconnectLock_);
  // A device with an invalid record holds its port open as well.
  const std::uint8_t state = connection_.load();
  if (state == connection::kConnected || state == connection::kInvalidRecord) {
    connection_ = connection::kClosing;
    if (Port* port = port_.load()) port->ClosePort();
    connection_ = connection::kNotConnected;
  }
  data_.Free();
  FreeArrays();
  if (measuring_.load()) {
    // The measurement's own step ends it: the receive step finds no answer
    // (-1011), a pause or the next pass finds the device gone (-1000).
    receive_.Set();
    return;
  }
  commandState_ = wait_state::kIdle;
}

void Device::Terminate() {
  Log::DebugLog(cat::kEngine, "Device::Terminate");
  interval_ = 0;
  terminate_ = true;
  close_.Set();
  appl_.Set();  // a caller waiting for an answer without limit stops waiting
  // The thread leaves its loop at once, before a receive step that would end
  // a running measurement: its end is posted now.
  EndForTermination();
}

// --- The command skeleton ------------------------------------------------------

bool Device::Ready() const noexcept {
  return connection_.load() == connection::kConnected &&
         commandState_.load() == wait_state::kIdle && !measuring_.load();
}

Device::Exchange Device::RunCommand(std::uint8_t waitState, std::vector<std::uint8_t> bytes,
                                    std::uint32_t expected, std::span<std::uint8_t> payload,
                                    std::uint32_t timeoutMs) {
  Exchange exchange;
  CommandMessage message;
  message.SetFlag(kCommandFlag);
  if (!message.BuildCommand(bytes[0], {bytes.data() + 1, bytes.size() - 1})) {
    exchange.sent = SendOutcome::kFailed;
    return exchange;
  }
  // What the device still sends of an ended command must not pass for this
  // command's answer.
  if (unsettled_.load() && !SettleLine()) {
    exchange.sent = SendOutcome::kFailed;
    return exchange;
  }
  exchange.sent = SendCommand(waitState, timeoutMs, message);
  if (exchange.sent == SendOutcome::kBusy) return exchange;  // another command owns the state
  if (exchange.sent == SendOutcome::kSent) {
    expected_ = expected;
    ReceiveData();
    exchange.received = received_.load();
    exchange.result = HandleData(payload, expected);
    // An answer that did not come whole, or another command's answer in its
    // place: what the device still sends must not pass for a measurement's.
    if (exchange.received < expected || exchange.result == result::kWrongAnswer) {
      unsettled_ = true;
      if (bytes[0] == command::kReadInputs) ++owedInputs_;
    }
  }
  commandState_ = wait_state::kIdle;
  SetTimer(0);
  return exchange;
}

bool Device::SimpleCommand(std::uint8_t waitState, std::vector<std::uint8_t> bytes) {
  const Exchange e =
      RunCommand(waitState, std::move(bytes), kCodeOnlyAnswerBytes, {}, kAnswerTimeout.Ms());
  return e.sent == SendOutcome::kSent && e.received != 0 && e.result == result::kOk;
}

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
  if (e.result == result::kOk) {
    data_.SetSelection(channel, first, last);
    RecomputeNoRealPixels();
  }
  return e.result;
}

bool Device::SetExternalTrigger(bool on) {
  std::lock_guard api(apiLock_);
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
  if (saturationMode == saturation::kOff || saturationMode == saturation::kDetect) {
    level = saturation::kLevelOn;
  } else if (saturationMode == saturation::kCorrect && IsIlx(record_.detectorType)) {
    level = saturation::kLevelOff;
  } else {
    return false;
  }
  if (Channels(record_) > saturation::kMaxLevelChannels) level = saturation::kLevelOff;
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
  dynamicDarkFactor_ = static_cast<float>(value) * kPercent;
  return true;
}

int Device::SetSmoothing(std::uint8_t channel, std::uint16_t halfWidth) {
  std::lock_guard api(apiLock_);
  constexpr std::uint32_t kSmoothingDivisor = 3;
  if (halfWidth > Pixels(record_) / kSmoothingDivisor) return engine_result::kSmoothing;
  if (!data_.Allocated() || channel >= Channels(record_)) return engine_result::kChannel;
  data_.SetHalfWidth(channel, halfWidth);
  return engine_result::kOk;
}

// --- The device record ----------------------------------------------------------

int Device::WriteDeviceData(std::string_view text, const DeviceRecord& record) {
  std::lock_guard api(apiLock_);
  const std::uint8_t state = connection_.load();
  if (state != connection::kConnected && state != connection::kInvalidRecord)
    return engine_result::kNotReady;
  // A record write frees the arrays a running measurement fills.
  if (measuring_.load()) return engine_result::kNotReady;
  if (CheckRecord(record) != RecordCheck::kValid) {
    connection_ = connection::kInvalidRecord;
    return engine_result::kBadArgument;
  }
  const std::array<std::uint8_t, kRecordBytes> bytes = EncodeRecord(record);
  Log::DebugLog(cat::kEngine, "Device::start send device data with stoppix = %d",
                StopPixel(record, 0));
  const Exchange e = RunCommand(wait_state::kWriteRecord, WriteRecordCommand(text, bytes),
                                kCodeOnlyAnswerBytes, {}, kWriteRecordTimeout.Ms());
  if (e.sent != SendOutcome::kSent || e.received == 0) return engine_result::kNotReady;
  if (e.result != result::kOk) return e.result;
  record_ = record;
  if (!AdoptRecord(record)) {
    data_.Free();
    FreeArrays();
    connection_ = connection::kInvalidRecord;
    return engine_result::kNotReady;
  }
  connection_ = connection::kConnected;
  return engine_result::kOk;
}

int Device::ChangeRecord(std::uint8_t channel, bool channelField, std::string_view text,
                         void (*change)(DeviceRecord&, std::uint8_t, const void*),
                         const void* value) {
  if (!Ready()) return engine_result::kNotReady;
  std::lock_guard api(apiLock_);
  if (channelField && channel >= kMaxChannels) return engine_result::kChannel;
  DeviceRecord copy = record_;
  change(copy, channel, value);
  return WriteDeviceData(text, copy);
}

int Device::SetGain(std::uint8_t channel, std::int32_t gain, std::string_view text) {
  return ChangeRecord(
      channel, true, text,
      [](DeviceRecord& r, std::uint8_t c, const void* v) {
        PutI32(r.channel[c].gain, *static_cast<const std::int32_t*>(v));
      },
      &gain);
}

int Device::SetOffset(std::uint8_t channel, std::int32_t offset, std::string_view text) {
  return ChangeRecord(
      channel, true, text,
      [](DeviceRecord& r, std::uint8_t c, const void* v) {
        PutI32(r.channel[c].offset, *static_cast<const std::int32_t*>(v));
      },
      &offset);
}

int Device::SetWLCoef(std::uint8_t channel, std::span<const float, kCoefficients> coefficients,
                      std::string_view text) {
  return ChangeRecord(
      channel, true, text,
      [](DeviceRecord& r, std::uint8_t c, const void* v) {
        const float* k = static_cast<const float*>(v);
        for (std::size_t i = 0; i < kCoefficients; ++i)
          PutFloat(r.channel[c].coefficients[i], k[i]);
      },
      coefficients.data());
}

int Device::SetStartStopPixel(std::uint8_t channel, std::int16_t start, std::int16_t stop,
                              std::string_view text) {
  const std::int16_t pair[] = {start, stop};
  return ChangeRecord(
      channel, true, text,
      [](DeviceRecord& r, std::uint8_t c, const void* v) {
        const std::int16_t* p = static_cast<const std::int16_t*>(v);
        PutU16(r.channel[c].startPixel, static_cast<std::uint16_t>(p[0]));
        PutU16(r.channel[c].stopPixel, static_cast<std::uint16_t>(p[1]));
      },
      pair);
}

int Device::SetNumChannels(std::uint8_t channels, std::string_view text) {
  return ChangeRecord(
      0, false, text,
      [](DeviceRecord& r, std::uint8_t, const void* v) {
        r.channels = *static_cast<const std::uint8_t*>(v);
      },
      &channels);
}

// --- Getters ------------------------------------------------------------------------

namespace {

template <std::size_t N>
void CopyText(std::span<char, N> out, const char* text, std::size_t length) {
  static_assert(N >= 1);
  const std::size_t n = std::min(length, N - 1);
  std::memcpy(out.data(), text, n);
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), '\0');
}

}  // namespace

int Device::GetSerialNumber(std::span<char, 10> serial) {
  std::lock_guard api(apiLock_);
  if (connection_.load() != connection::kConnected) return engine_result::kNotReady;
  CopyText(serial, record_.serial, sizeof record_.serial);
  return engine_result::kOk;
}

int Device::GetFirmwareVersion(std::span<char, 5> firmware) {
  std::lock_guard api(apiLock_);
  const std::uint8_t state = connection_.load();
  if (state != connection::kConnected && state != connection::kInvalidRecord)
    return engine_result::kNotReady;
  CopyText(firmware, record_.firmware, sizeof record_.firmware);
  return engine_result::kOk;
}

int Device::GetIDNumber(std::span<char, 3> id) {
  std::lock_guard api(apiLock_);
  if (connection_.load() != connection::kConnected) return engine_result::kNotReady;
  CopyText(id, record_.idNumber, sizeof record_.idNumber);
  return engine_result::kOk;
}

int Device::GetDetectorType(std::uint8_t& type) {
  std::lock_guard api(apiLock_);
  if (connection_.load() != connection::kConnected) return engine_result::kNotReady;
  type = record_.detectorType;
  return engine_result::kOk;
}

int Device::GetNumChannels(std::uint8_t& channels) {
  std::lock_guard api(apiLock_);
  if (connection_.load() != connection::kConnected) return engine_result::kNotReady;
  channels = record_.channels;
  return engine_result::kOk;
}

int Device::GetNumPixels(int& pixels) {
  std::lock_guard api(apiLock_);
  if (connection_.load() != connection::kConnected) return engine_result::kNotReady;
  pixels = static_cast<int>(Pixels(record_));
  return engine_result::kOk;
}

int Device::GetGain(std::uint8_t channel, std::int32_t& gain) {
  std::lock_guard api(apiLock_);
  if (channel >= kMaxChannels) return engine_result::kChannel;
  gain = GetI32(record_.channel[channel].gain);
  return engine_result::kOk;
}

int Device::GetOffset(std::uint8_t channel, std::int32_t& offset) {
  std::lock_guard api(apiLock_);
  if (channel >= kMaxChannels) return engine_result::kChannel;
  offset = GetI32(record_.channel[channel].offset);
  return engine_result::kOk;
}

int Device::GetWLCoef(std::uint8_t channel, std::span<float, kCoefficients> coefficients) {
  std::lock_guard api(apiLock_);
  if (channel >= kMaxChannels) return engine_result::kChannel;
  for (std::size_t k = 0; k < kCoefficients; ++k)
    coefficients[k] = GetFloat(record_.channel[channel].coefficients[k]);
  return engine_result::kOk;
}

int Device::GetStartStopPixel(std::uint8_t channel, std::int16_t& start, std::int16_t& stop) {
  std::lock_guard api(apiLock_);
  if (channel >= kMaxChannels) return engine_result::kChannel;
  start = static_cast<std::int16_t>(StartPixel(record_, channel));
  stop = static_cast<std::int16_t>(StopPixel(record_, channel));
  return engine_result::kOk;
}

int Device::GetLambda(std::uint8_t channel, std::span<double> lambda) {
  std::lock_guard api(apiLock_);
  std::lock_guard lock(arraysLock_);
  if (!arrays_ || channel >= arrays_->channels) return engine_result::kChannel;
  const std::size_t pixels = arrays_->pixels;
  const auto begin = arrays_->wavelengths.begin() + static_cast<std::ptrdiff_t>(channel * pixels);
  std::copy_n(begin, std::min(pixels, lambda.size()), lambda.begin());
  return engine_result::kOk;
}

int Device::GetPortNumber() {
  std::lock_guard api(apiLock_);
  Port* port = port_.load();
  const std::uint8_t state = connection_.load();
  if (port == nullptr) return engine_result::kNotReady;
  if (state == connection::kConnected) return port->GetPortNumber();
  if (state == connection::kInvalidRecord)
    return port->GetPortNumber() + engine_result::kInvalidRecordPort;
  return engine_result::kNotReady;
}

bool Device::PollFlag() { return posted_.exchange(false); }

std::pair<std::uint32_t, std::uint32_t> Device::Selection(std::uint8_t channel) const {
  return channel < kMaxChannels ? data_.Selection(channel)
                                : std::pair<std::uint32_t, std::uint32_t>{};
}

}  // namespace spectrometer::hx110
