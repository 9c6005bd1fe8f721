// The measurement sequence of the HX110 device: Measure and its interval
// form, store-to-RAM, the passes the device thread runs (each pass: one
// start or read command, the answers of the channels with data, the
// processing), the finish with its post of WM_MEASREADY, and the readers.
//
// A measurement keeps the device busy from Measure until its end: settings
// commands, record writes, SetStoreToRAM and further measurements are
// refused meanwhile, also between passes, when the command state is 0.
// The busy flag is cleared just before the post, so whatever the caller
// does on WM_MEASREADY is accepted; an interval sequence stays busy until
// it ends.
#include <algorithm>
#include <array>

#include "platform/clock.hpp"
#include "platform/messages.hpp"
#include "spectrometer/hx110/device.hpp"
#include "spectrometer/hx110/measurement_plan.hpp"
#include "spectrometer/hx110/timing.hpp"

namespace spectrometer::hx110 {

namespace cat = link::category;

namespace {

// The ranges Measure and MeasureByInterval accept.
constexpr int kMinIntegrationMs = 1;
constexpr int kMaxIntegrationMs = 0xFFFF;
constexpr int kMinAverages = 1;
constexpr int kMaxAverages = 32767;
constexpr int kMinIntervalMs = 10;
constexpr int kMaxIntervalMs = 3600000;

// SetStoreToRAM's results besides -1000 and -1105.
constexpr int kStoreGranted = 1;
constexpr int kStoreRefused = 0;
constexpr std::uint32_t kMaxStoreCount = 0xFFFF;

std::uint16_t ReadU16(const std::uint8_t* p) noexcept {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

// --- Measure ----------------------------------------------------------------------

int Device::Measure(int integrationMs, int averages, platform::WindowId window, int handle) {
  std::lock_guard api(apiLock_);
  // A running interval sequence keeps its interval: the refusal changes
  // nothing.
  if (measuring_.load()) return engine_result::kNotReady;
  interval_ = 0;
  return StartMeasurement(integrationMs, averages, window, handle);
}

int Device::MeasureByInterval(int integrationMs, int averages, int intervalMs,
                              platform::WindowId window, int handle) {
  std::lock_guard api(apiLock_);
  if (intervalMs < integrationMs || intervalMs < kMinIntervalMs || intervalMs > kMaxIntervalMs)
    return engine_result::kBadTimes;
  if (measuring_.load()) return engine_result::kNotReady;
  interval_ = static_cast<std::uint32_t>(intervalMs);
  intervalStart_ = platform::MonotonicMs();
  const int result = StartMeasurement(integrationMs, averages, window, handle);
  if (result != engine_result::kOk) interval_ = 0;
  return result;
}

void Device::StopInterval() {
  interval_ = 0;
  // The interval wait watches the close event: it ends now rather than at
  // its next slice.
  close_.Set();
}

int Device::StartMeasurement(int integrationMs, int averages, platform::WindowId window,
                             int handle) {
  posted_ = false;
  if (connection_.load() != connection::kConnected || commandState_.load() != wait_state::kIdle)
    return engine_result::kNotReady;
  if (integrationMs < kMinIntegrationMs || integrationMs > kMaxIntegrationMs ||
      averages < kMinAverages || averages > kMaxAverages)
    return engine_result::kBadTimes;
  const std::uint32_t channels = std::min<std::uint32_t>(Channels(record_), kMaxChannels);
  std::array<std::pair<std::uint32_t, std::uint32_t>, kMaxChannels> selection{};
  bool selecting = false;
  std::uint32_t largest = 0;
  for (std::uint32_t c = 0; c < channels; ++c) {
    const auto channel = static_cast<std::uint8_t>(c);
    selection[c] = data_.Selection(channel);
    selecting = selecting || selection[c].first <= selection[c].second;
    largest = std::max(largest, static_cast<std::uint32_t>(data_.Values(channel).values));
  }
  if (!selecting) return engine_result::kNoSelection;

  ModeInputs in;
  in.storeToRamArmed = mode_.load() == mode::kStoreToRam && storedScans_.load() > 0;
  in.averagingFirmware = firmwareFlag_.load();
  in.averages = static_cast<std::uint32_t>(averages);
  in.recordChannels = Channels(record_);
  in.saturationMode = saturationMode_.load();
  const std::uint8_t mode = ChooseMode(in);
  // Stored scans are channel 0's: any other selection would post 0 and read
  // back nothing.
  if (mode == mode::kStoreToRam && !StoreToRamSelection(selection, channels))
    return engine_result::kStoreSelection;

  mode_ = mode;
  channels_ = channels;
  settings_ = PassSettings{};
  settings_.integrationMs = static_cast<std::uint32_t>(integrationMs);
  settings_.averages = mode == mode::kDeviceAveraged ? static_cast<std::uint32_t>(averages) : 1;
  settings_.saturationMode = in.saturationMode;
  passes_ = PassCount(mode, static_cast<std::uint32_t>(averages), storedScans_.load(), largest);
  settings_.passes = passes_;
  // Every measurement starts with a normal pass, whatever a measurement
  // that ended in its re-measure pass left.
  BeginPasses();
  if (!OpenSequence(window, handle)) return engine_result::kNotReady;
  NextStep();
  return engine_result::kOk;
}

void Device::BeginPasses() {
  progress_ = PassProgress{};
  currentChannel_ = 0;
  result_ = engine_result::kOk;
  settings_.dynamicDark = dynamicDark_.load();
  settings_.darkFactor = dynamicDarkFactor_.load();
}

// --- Passes --------------------------------------------------------------------------

std::uint32_t Device::FirstChannelOfPass() const {
  if (mode_.load() == mode::kStoreToRam) return 0;
  for (std::uint32_t c = 0; c < channels_; ++c) {
    if (data_.Values(static_cast<std::uint8_t>(c)).realPixels) return c;
  }
  return channels_;
}

std::uint32_t Device::NextChannelOfPass(std::uint32_t channel) const {
  const std::uint8_t mode = mode_.load();
  if (mode == mode::kStoreToRam) return channels_;
  const bool secondPart = mode == mode::kDeviceAveraged && progress_.passesDone > 0;
  for (std::uint32_t c = channel + 1; c < channels_; ++c) {
    const ChannelValues v = data_.Values(static_cast<std::uint8_t>(c));
    if (!v.realPixels) continue;
    if (secondPart && static_cast<std::uint64_t>(v.values) * kSumBytes <= kFirstPartBytes) continue;
    return c;
  }
  return channels_;
}

BlockKind Device::PassBlockKind() const noexcept {
  switch (mode_.load()) {
    case mode::kDeviceAveraged:
      return BlockKind::kAveraged;
    case mode::kStoreToRam:
      return BlockKind::kStored;
    default:
      return BlockKind::kNormal;
  }
}

std::uint32_t Device::ChannelAnswerBytes(std::uint8_t channel) const {
  const auto values = static_cast<std::uint32_t>(data_.Values(channel).values);
  return ExpectedBytes(mode_.load(), progress_.passesDone, values);
}

bool Device::SendMeasurementCommand(std::vector<std::uint8_t> bytes, std::uint32_t expectedBytes,
                                    std::uint32_t timeoutMs) {
  CommandMessage message;
  message.SetFlag(kCommandFlag);
  if (!message.BuildCommand(bytes[0], {bytes.data() + 1, bytes.size() - 1})) return false;
  return SendAwaited(message, expectedBytes, timeoutMs, Awaited::kDataAnswer);
}

void Device::NextStep() {
  if (result_ != engine_result::kOk || progress_.passesDone >= passes_) {
    Finish();
    return;
  }
  if (connection_.load() != connection::kConnected) {
    result_ = engine_result::kNotReady;
    commandState_ = wait_state::kIdle;
    Finish();
    return;
  }
  if (noRealPixels_.load()) {
    // A selection with dark values only: each pass is a pause of the
    // integration time without a command.
    pauseEnd_ = platform::MonotonicMs() + settings_.integrationMs;
    receive_.Reset();
    SetTimer(settings_.integrationMs);
    commandState_ = wait_state::kMeasurePause;  // last: the device thread takes over
    return;
  }
  if (LineUnsettled()) {
    // What the device still sends of an answer that did not end as expected
    // must not pass for this pass's answer: the line settles first, on the
    // device thread (SettlingReceiveStep), then the pass command goes out.
    if (!StartSettling()) {
      result_ = engine_result::kNotReady;
      Finish();
    }
    return;
  }
  // The pass begins with the first channel that has real pixels; passing
  // over the others counts nothing.
  currentChannel_ = FirstChannelOfPass();
  if (currentChannel_ >= channels_) {
    result_ = engine_result::kNotReady;
    commandState_ = wait_state::kIdle;
    Finish();
    return;
  }
  const auto channel = static_cast<std::uint8_t>(currentChannel_);
  const std::uint8_t mode = mode_.load();
  const std::uint32_t t = settings_.integrationMs;
  std::vector<std::uint8_t> bytes;
  if (mode == mode::kStoreToRam) {
    bytes = progress_.passesDone == 0
                ? StartMeasureCommand(static_cast<std::uint16_t>(t), kSingleScan)
                : SecondPartCommand(channel, static_cast<std::uint16_t>(progress_.passesDone));
  } else if (mode == mode::kDeviceAveraged && progress_.passesDone > 0) {
    bytes = SecondPartCommand(
        channel, SecondPartNumber(static_cast<std::uint32_t>(data_.Values(channel).values)));
  } else if (progress_.remeasure) {
    bytes = StartMeasureCommand(
        RemeasureMs(t), static_cast<std::uint16_t>(std::min<std::uint32_t>(passes_, 0xFFFF)));
  } else {
    const std::uint32_t count = mode == mode::kDeviceAveraged ? settings_.averages : passes_;
    bytes = StartMeasureCommand(static_cast<std::uint16_t>(t),
                                static_cast<std::uint16_t>(std::min<std::uint32_t>(count, 0xFFFF)));
  }
  Log::DebugLog(cat::kEngine, "Device::start measurement");
  const std::uint32_t timeout = PassTimeoutMs(mode, externalTrigger_.load(), t, settings_.averages);
  if (!SendMeasurementCommand(std::move(bytes), ChannelAnswerBytes(channel), timeout)) {
    result_ = engine_result::kNotReady;
    Finish();
  }
}

void Device::FailPass(int result) {
  result_ = result;
  ClearData();
  commandState_ = wait_state::kIdle;
  SetTimer(0);
  NextStep();
}

void Device::MeasurementReceiveStep() {
  const AwaitStep step = AwaitAnswer([this] { return received_.load() >= expected_.load(); });
  if (step == AwaitStep::kWaiting) return;
  HandleMeasData();
  if (step == AwaitStep::kEnded) DisconnectWhenLinkLost();
}

void Device::HandleMeasData() {
  awaited_ = Awaited::kNothing;
  const std::uint32_t received = received_.load();
  const std::uint32_t expected = expected_.load();
  Log::DebugLog(cat::kEngine, "Device::HandleMeasData %d %d", received, expected);
  if (received < expected) {
    NoteAnswer(AnswerEnd{false, false, false});
    FailPass(engine_result::kBadAnswer);
    return;
  }
  const auto channel = static_cast<std::uint8_t>(currentChannel_);
  DataAnswerRead read;
  AnswerEnd end;
  {
    std::lock_guard lock(answersLock_);
    std::vector<const link::Message*> messages;
    messages.reserve(answers_.size());
    for (const auto& m : answers_) messages.push_back(m.get());
    // The answer lands in the channel's block, never past its end; a longer
    // answer is copied up to the expected bytes.
    read = data_.FillBlock(PassBlockKind(), channel, [&](std::span<std::uint8_t> block) {
      return ReadDataAnswer(messages, channel, expected, block);
    });
    end.beyond = MessagesBeyondAnswer(messages, expected);
  }
  // A wrong code or another channel's data (the block would keep an earlier
  // measurement's bytes) is a bad answer.
  end.complete = read.good;
  end.right = read.good && read.channelMatches;
  NoteAnswer(end);
  ClearData();
  commandState_ = wait_state::kIdle;
  if (!end.right) {
    FailPass(engine_result::kBadAnswer);
    return;
  }
  received_ = 0;
  expected_ = 0;
  const std::uint32_t next = NextChannelOfPass(currentChannel_);
  if (next >= channels_) {
    ProcessPass();
    SetTimer(0);
    NextStep();
    return;
  }
  currentChannel_ = next;
  const auto nextChannel = static_cast<std::uint8_t>(next);
  const std::vector<std::uint8_t> bytes =
      mode_.load() == mode::kDeviceAveraged
          ? SecondPartCommand(nextChannel, static_cast<std::uint16_t>(progress_.passesDone))
          : ByteCommand(command::kChannelData, nextChannel);
  Log::DebugLog(cat::kEngine, "Device::get measurement");
  if (!SendMeasurementCommand(bytes, ChannelAnswerBytes(nextChannel), kAnswerTimeout.Ms()))
    FailPass(engine_result::kBadAnswer);
}

void Device::ProcessPass() {
  bool done = false;
  switch (mode_.load()) {
    case mode::kDeviceAveraged:
      done = data_.ProcessAveragedScan(settings_, progress_);
      break;
    case mode::kStoreToRam:
      done = data_.ProcessStoredScan(settings_, progress_);
      break;
    default:
      done = data_.ProcessNormalScan(settings_, progress_);
      break;
  }
  currentChannel_ = 0;
  if (done) completedTick_ = platform::MonotonicMs();
}

void Device::MeasurementPauseEnd() {
  const std::uint64_t now = platform::MonotonicMs();
  if (connection_.load() == connection::kConnected && !threadEnding_.load() && now < pauseEnd_) {
    // Woken by a message, not by the pause's end: wait for the rest.
    DropPortMessages();
    receive_.Reset();
    SetTimer(static_cast<std::uint32_t>(pauseEnd_ - now));
    return;
  }
  receive_.Reset();
  commandState_ = wait_state::kIdle;
  SetTimer(0);
  ++progress_.passesDone;
  data_.MarkReady();
  result_ = engine_result::kOk;
  NextStep();
}

// --- The finish ------------------------------------------------------------------------

void Device::Post(platform::WindowId window, int handle, int value) {
  posted_ = true;
  Log::DebugLog(cat::kEngine, "Device::post measurement ready %d", value);
  platform::PostMessage(window, platform::WM_MEASREADY, platform::WParamFromCode(value), handle);
}

bool Device::OpenSequence(platform::WindowId window, int handle) {
  std::lock_guard lock(postLock_);
  if (postsEnded_) return false;
  window_ = window;
  handle_ = handle;
  measuring_ = true;
  return true;
}

void Device::EndSequence(int value) {
  std::lock_guard lock(postLock_);
  // Ended already: by Terminate, which posted for it.
  if (!measuring_.load()) return;
  interval_ = 0;  // a sequence that ended does not come back with the next Measure
  measuring_ = false;
  Post(window_, handle_, value);
}

void Device::CloseSequence() {
  std::lock_guard lock(postLock_);
  interval_ = 0;
  measuring_ = false;
}

std::pair<platform::WindowId, int> Device::SequenceTarget() {
  std::lock_guard lock(postLock_);
  return {window_, handle_};
}

void Device::PostCompleted(std::pair<platform::WindowId, int> target, int value) {
  std::lock_guard lock(postLock_);
  if (!postsEnded_) Post(target.first, target.second, value);
}

void Device::EndForTermination() {
  std::lock_guard lock(postLock_);
  postsEnded_ = true;
  if (!measuring_.load()) return;
  measuring_ = false;
  // Stopped while it waits for the next interval start: neither the next
  // measurement nor the post of the finished one (as StopInterval).
  if (intervalWait_.load()) return;
  // Its receive step would end it with -1011, the end of a pause or the next
  // pass with -1000; the thread ends before it gets there, so the post is
  // made here, before the device is gone.
  const int value = commandState_.load() == wait_state::kMeasurePause ? engine_result::kNotReady
                                                                      : engine_result::kBadAnswer;
  Post(window_, handle_, value);
}

void Device::Finish() {
  if (result_ != engine_result::kOk || interval_.load() == 0) {
    EndSequence(result_);
    return;
  }
  // The post of this measurement follows the start of the next one, which
  // may end the sequence (and a new one may begin): it keeps this target.
  const std::pair<platform::WindowId, int> target = SequenceTarget();
  const std::uint64_t next = intervalStart_ + interval_.load();
  if (intervalWait_) return;
  int value = engine_result::kOk;
  std::uint64_t now = platform::MonotonicMs();
  const bool early = now < next;
  if (early) {
    // The thread waits here for the next start and handles no answers; it
    // watches the close event in slices.
    intervalWait_ = true;
    while (!threadEnding_.load() && connection_.load() == connection::kConnected &&
           interval_.load() != 0) {
      now = platform::MonotonicMs();
      if (now >= next) break;
      const std::uint32_t wait =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(kIntervalSlice.Ms(), next - now));
      if (close_.Wait(wait)) Log::DebugLog(cat::kEngine, "CLOSE EVENT");
    }
    intervalWait_ = false;
  } else {
    value = engine_result::kIntervalExceeded;
  }
  intervalStart_ = early ? next : platform::MonotonicMs();
  if (interval_.load() == 0 || threadEnding_.load()) {
    // Stopped during the wait: neither the next measurement nor this post.
    CloseSequence();
    return;
  }
  if (connection_.load() != connection::kConnected) {
    EndSequence(value);
    return;
  }
  // The next measurement starts, then the finished one is posted.
  BeginPasses();
  NextStep();
  PostCompleted(target, value);
}

// --- Store-to-RAM ------------------------------------------------------------------------

int Device::SetStoreToRAM(std::uint32_t* count) {
  std::lock_guard api(apiLock_);
  if (connection_.load() != connection::kConnected) {
    if (!measuring_.load()) mode_ = mode::kNormal;
    return engine_result::kNotReady;
  }
  // A running command or measurement keeps the mode it has.
  if (measuring_.load() || commandState_.load() != wait_state::kIdle)
    return engine_result::kStoreBusy;
  if (externalTrigger_.load()) {
    mode_ = mode::kNormal;
    return engine_result::kStoreBusy;
  }
  const std::uint32_t asked = count != nullptr ? std::min(*count, kMaxStoreCount) : 0;
  Log::DebugLog(cat::kEngine, "Device::start XRAM write/read");
  std::array<std::uint8_t, kStoreToRamAnswerBytes - 1> answer{};
  const Exchange e = RunCommand(
      wait_state::kStoreToRam, WordCommand(command::kStoreToRam, static_cast<std::uint16_t>(asked)),
      kStoreToRamAnswerBytes, answer, kAnswerTimeout.Ms());
  bool good = e.sent == SendOutcome::kSent && e.received != 0 && e.result == result::kOk;
  std::uint32_t granted = good ? ReadU16(answer.data()) : 0;
  Log::DebugLog(cat::kEngine, "Device::XRAM granted %d scans of %d values", granted,
                ReadU16(answer.data() + 2));
  const std::uint8_t type = record_.detectorType;
  const std::uint32_t pixels = Pixels(record_);
  const std::uint32_t channels = Channels(record_);
  if (granted > 0 && !data_.Allocate(type, pixels, channels, granted)) {
    // Without room for the scans the grant is refused.
    good = false;
    granted = 0;
  }
  if (granted == 0) data_.Allocate(type, pixels, channels, 0);
  storedScans_ = granted;
  mode_ = granted > 0 ? mode::kStoreToRam : mode::kNormal;
  if (count != nullptr) *count = granted;
  return good ? kStoreGranted : kStoreRefused;
}

// --- Readers ---------------------------------------------------------------------------

bool Device::GetScopeData(std::uint8_t channel, double* out) {
  std::lock_guard api(apiLock_);
  if (out == nullptr) return false;
  return data_.GetScopeData(channel, {out, data_.OutputLength(channel)});
}

bool Device::GetSaturatedPixels(std::uint8_t channel, std::int32_t* out) {
  std::lock_guard api(apiLock_);
  if (out == nullptr) return false;
  return data_.GetSaturatedPixels(channel, {out, data_.OutputLength(channel)});
}

bool Device::GetMultiScopeData(std::uint32_t scan, std::uint32_t* label, double* out) {
  std::lock_guard api(apiLock_);
  if (out == nullptr) return false;
  return data_.GetMultiScopeData(scan, label, {out, data_.OutputLength(0)});
}

bool Device::DataReady() const noexcept { return data_.DataReady(); }

}  // namespace spectrometer::hx110
