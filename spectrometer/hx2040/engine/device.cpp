#include "spectrometer/hx2040/engine/device.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <string>

#include "platform/clock.hpp"
#include "platform/messages.hpp"
#include "platform/notice.hpp"
#include "spectrometer/hx2040/engine/engine_timing.hpp"
#include "spectrometer/hx2040/engine/responses.hpp"

namespace spectrometer::hx2040 {

namespace {

using link::category::kConnection;
using link::category::kEngine;
using link::category::kError;

constexpr std::string_view kLibrary = link::Hx2040Form::kLibrary;
constexpr std::string_view kErrorCaption = "Error";

// The order of the thread's events is their precedence.
enum ThreadEvent : std::size_t {
  kCloseEvent,
  kReceiveEvent,
  kTimerEvent,
  kErrorEvent,
  kUnsolEvent
};

}  // namespace

Device::Device(std::int32_t handle, std::unique_ptr<ScanSink> sink)
    : handle_(handle),
      config_(std::make_unique<DeviceConfig>()),
      sink_(sink ? std::move(sink) : std::make_unique<NoMeasurement>()),
      worker_([this](DeferredMode mode, std::uint32_t value) {
        sink_->RunDeferred(*this, mode, value);
      }) {
  *config_ = DeviceConfig{};
  Log::ReadLogLevel();
  thread_.Start({"hx2040-device", 0, platform::ThreadPriority::kAboveNormal},
                [this] { Execute(); });
}

Device::~Device() {
  // The worker's actions and the thread take the API lock themselves, so
  // both end before it is taken here.
  worker_.Stop();
  Terminate();
  thread_.Join();
  try {
    std::lock_guard api(apiLock_);
    Log::DebugLog(kEngine, "destructor");
    ClearData();
    ClearUnsolData();
    if (Port* port = port_.load()) port->ClosePort();
    sink_->DropBuffers(*this);
    command_.ReleaseStorage();
    Log::DebugLog(kEngine, "end destructor");
  } catch (const std::exception& e) {
    Log::DebugLog(kError, "device destructor %s", std::string_view(e.what()));
  }
}

void Device::Terminate() noexcept {
  Log::DebugLog(kEngine, "Device::Terminate");
  terminate_.store(true);
  close_.Set();
}

void Device::SetTimer(std::int32_t ms, int index) noexcept {
  if (ms == -1) return;
  timeoutMs_.store(ms);
  Log::DebugLog(kEngine, "Device::SetTimer %d %d", index, ms);
  const auto wait = static_cast<std::uint32_t>(ms);
  if (ms == 0 || wait == platform::kInfinite) {
    deadline_.store(0);
  } else {
    deadline_.store(platform::MonotonicMs() + wait);
  }
  timer_.Set();
}

void Device::Execute() {
  link::LogLevelRefresh<link::Hx2040Form> logLevel(platform::MonotonicMs());
  while (!terminate_.load()) {
    try {
      RunRound();
    } catch (const std::exception& e) {
      platform::Notice(kLibrary, kErrorCaption, std::string("Exception: device class") + e.what());
    } catch (...) {
      platform::Notice(kLibrary, kErrorCaption, "Unknown exception");
    }
    logLevel.Poll(platform::MonotonicMs());
  }
}

void Device::RunRound() {
  const std::uint64_t now = platform::MonotonicMs();
  std::uint64_t wait = timing::kIdleWait.Ms();
  wait = std::min<std::uint64_t>(wait, link::kLogLevelReread<link::Hx2040Form>.Ms());
  for (const std::uint64_t due : {deadline_.load(), unsolRecall_.load()}) {
    if (due != 0) wait = std::min<std::uint64_t>(wait, due > now ? due - now : 0);
  }
  std::array<platform::Event*, 5> events{&close_, &receive_, &timer_, &error_, &unsolEvent_};
  switch (platform::WaitForAny(events, static_cast<std::uint32_t>(wait))) {
    case kCloseEvent:
      Log::DebugLog(kEngine, "CLOSE EVENT");
      return;
    case kReceiveEvent:
      receive_.Reset();
      Log::DebugLog(kEngine, "Device reset m_hReceiveEvent");
      Log::DebugLog(kEngine, "Device set m_hApplEvent");
      application_.Set();
      break;
    case kTimerEvent:
      break;  // the deadline is read again below and by the next round
    case kErrorEvent:
      Log::DebugLog(kEngine, "Device ERROR EVENT");
      MarkLinkLost();
      break;
    case kUnsolEvent:
      unsolEvent_.Reset();
      Log::DebugLog(kEngine, "Device reset m_hUnsolEvent");
      HandleUnsolData();
      break;
    default:
      break;
  }
  // The sink's kept unsolicited messages are due again (a scan in pieces
  // whose next piece has not come).
  if (const std::uint64_t recall = unsolRecall_.load();
      recall != 0 && platform::MonotonicMs() >= recall) {
    std::uint64_t expected = recall;
    if (unsolRecall_.compare_exchange_strong(expected, 0)) HandleUnsolData();
  }
  // A link lost while a caller held the API lock is applied as soon as the
  // lock is free, also when no further call comes to see the mark.
  if (linkLost_.load()) DisconnectWhenFree();
  // The deadline is checked on every wake, so a stream of other events
  // never holds it off.
  if (const std::uint64_t deadline = deadline_.load();
      deadline != 0 && platform::MonotonicMs() >= deadline) {
    std::uint64_t expected = deadline;
    if (deadline_.compare_exchange_strong(expected, 0)) {
      Log::DebugLog(kEngine, "Device Timeout set m_hApplEvent");
      application_.Set();
    }
  }
}

void Device::MarkLinkLost() noexcept {
  const DeviceState state = state_.load();
  if (state == DeviceState::kNotConnected || state == DeviceState::kCreated) return;
  linkLost_.store(true);
  sink_->OnLinkLost(*this);
  application_.Set();
  // Never wait for the API lock here: its holder may be waiting for this
  // very thread.  A holder sees the mark and disconnects itself; otherwise
  // the next round does once the lock is free.
  DisconnectWhenFree();
}

void Device::DisconnectWhenFree() noexcept {
  const DeviceState state = state_.load();
  if (state == DeviceState::kNotConnected || state == DeviceState::kCreated) return;
  std::unique_lock api(apiLock_, std::try_to_lock);
  if (api.owns_lock()) Disconnect();
}

int Device::CheckState(StateSet states) {
  if (linkLost_.load()) Disconnect();
  return states.Contains(state_.load()) ? kResultOk : kResultWrongState;
}

void Device::Disconnect() {
  std::lock_guard api(apiLock_);
  const DeviceState state = state_.load();
  Port* port = port_.load();
  if (state == DeviceState::kConnected || state == DeviceState::kReady) {
    SetState(DeviceState::kDisconnecting);
    const std::string name = port ? port->GetPortName() : std::string();
    Log::DebugLog(kEngine, "Device::Disconnect: %s", name);
    Log::DebugLog(kConnection, "Device::Disconnect: %s", name);
    if (port) port->ClosePort();
    SetState(DeviceState::kNotConnected);
  }
  linkLost_.store(false);
  sink_->DropBuffers(*this);
  configUsable_.store(false);
  command_.ReleaseStorage();
  pending_.store(0);
  lateResponses_.clear();
  Log::DebugLog(kEngine, "End disconnect");
}

bool Device::PostMeasReady(std::int32_t code) const noexcept {
  return platform::PostMessage(window_.load(), platform::WM_MEASREADY,
                               platform::WParamFromCode(code), handle_);
}

bool Device::PostResetReason(std::uint8_t reason) const noexcept {
  return platform::PostMessage(window_.load(), platform::WM_DEVICERESET, reason, handle_);
}

}  // namespace spectrometer::hx2040
