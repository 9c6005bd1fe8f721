// The device object, its thread and the getters.  The exchange with the
// settling is exchange.cpp, the connection connection.cpp, the settings
// commands settings.cpp, record writes record_writes.cpp and the
// measurement measure_sequence.cpp.
#include "spectrometer/hx110/device.hpp"

#include <algorithm>
#include <cstring>

#include "platform/clock.hpp"
#include "spectrometer/hx110/timing.hpp"

namespace spectrometer::hx110 {

namespace cat = link::category;

Device::Device() {
  Log::ReadLogLevel();
  // The thread runs Execute from construction until Terminate sets threadEnding_.
  thread_.Start({"hx110-device"}, [this] { Execute(); });
}

Device::~Device() {
  // Terminate must come before Join, or the loop would never leave; the port is closed only once
  // the thread is gone.
  Terminate();
  thread_.Join();
  if (Port* port = port_.load()) port->ClosePort();
  ClearData();
}

// --- The thread -------------------------------------------------------------

void Device::Execute() {
  link::LogLevelRefresh<link::Hx110Form> refresh(platform::MonotonicMs());
  // WaitForAny returns the index into this array: 0 close, 1 receive, 2 timer change.
  platform::Event* const events[] = {&close_, &receive_, &timerChange_};
  while (!threadEnding_.load()) {
    refresh.Poll(platform::MonotonicMs());
    const std::uint32_t timer = timer_.load();
    // A timer of 0 means no answer is awaited, so the thread uses the idle wait.
    const std::size_t woke = platform::WaitForAny(events, timer == 0 ? kIdleWait.Ms() : timer);
    // Checked after every wake so that Terminate's close event ends the loop instead of being
    // handled.
    if (threadEnding_.load()) break;
    if (woke == 0) {
      Log::DebugLog(cat::kEngine, "CLOSE EVENT");
      continue;
    }
    if (woke == 2) continue;  // wait again with the new timer
    const bool timedOut = woke == platform::kWaitTimeout;
    if (woke == 1) {
      // The receive event is manual-reset, so without this reset the next wait would return at
      // once.
      receive_.Reset();
      Log::DebugLog(cat::kEngine, "Device reset m_hReceiveEvent");
    }
    switch (commandState_.load()) {
      case wait_state::kIdle:
        // With no command running, stray port messages are dropped and the receive event is reset
        // again.
        DropPortMessages();
        receive_.Reset();
        break;
      case wait_state::kMeasureData:
        ReceiveStep();
        break;
      case wait_state::kMeasurePause:
        MeasurementPauseEnd();
        break;
      default:
        // Any other state means a caller is collecting an answer in ReceiveData; it is woken both
        // when bytes arrive and when the timer runs out.
        if (timedOut) Log::DebugLog(cat::kEngine, "Device WAIT_TIMEOUT");
        Log::DebugLog(cat::kEngine, "Device set m_hApplEvent");
        appl_.Set();
        break;
    }
  }
}
// --- Getters ------------------------------------------------------------------------

namespace {

template <std::size_t N>
void CopyText(std::span<char, N> out, const char* text, std::size_t length) {
  static_assert(N >= 1);
  // At most N - 1 bytes are copied and the rest is zero-filled, so the output always ends in a
  // NUL. Example: a 10-byte serial field into the 10-char span copies 9 bytes and sets the last
  // char to 0.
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
  // Firmware is readable in state 6 as well, because Connect keeps an invalid record in record_.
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
  // These getters check only the channel index and read whatever record_ holds, with no connection
  // check.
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
  // The API lock is taken before the wavelength table's lock, the same order as in every caller.
  std::lock_guard lock(arraysLock_);
  if (!arrays_ || channel >= arrays_->channels) return engine_result::kChannel;
  const std::size_t pixels = arrays_->pixels;
  const auto begin = arrays_->wavelengths.begin() + static_cast<std::ptrdiff_t>(channel * pixels);
  // A span shorter than the pixel count gets only the first pixels; a longer one keeps its extra
  // elements untouched.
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

// The exchange reads and clears the flag in one step, so each posted end is reported to one poll
// only.
bool Device::PollFlag() { return posted_.exchange(false); }

std::pair<std::uint32_t, std::uint32_t> Device::Selection(std::uint8_t channel) const {
  // A channel at or beyond kMaxChannels yields (0, 0).
  return channel < kMaxChannels ? data_.Selection(channel)
                                : std::pair<std::uint32_t, std::uint32_t>{};
}
}  // namespace spectrometer::hx110
