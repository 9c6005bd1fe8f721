// The measurement side on the device thread and the worker: scans and the
// end of a store-to-RAM run as they arrive, the run's restarts and second
// scans, the end of a run, and the buffers of a configuration.
#include "spectrometer/hx2040/operations/measurement_sink.hpp"

#include <algorithm>
#include <limits>

#include "platform/clock.hpp"
#include "spectrometer/hx2040/engine/commands.hpp"
#include "spectrometer/hx2040/engine/engine_timing.hpp"
#include "spectrometer/hx2040/engine/responses.hpp"
#include "spectrometer/hx2040/measure/scan_log.hpp"
#include "spectrometer/hx2040/operations/operation_request.hpp"

namespace spectrometer::hx2040 {

namespace {

using link::category::kEngine;
using link::category::kMeasurement;

// The id of an unsolicited scan of `kind`: the first unsolicited id plus
// the kind less one.
constexpr std::uint8_t kFirstUnsolicitedId = 0xB0;

NoSynchronisation& StandAlone() {
  static NoSynchronisation none;
  return none;
}

std::vector<const link::Message*> View(const MessageList& messages) {
  std::vector<const link::Message*> view;
  view.reserve(messages.size());
  for (const auto& message : messages) view.push_back(message.get());
  return view;
}

}  // namespace

MeasurementSink::MeasurementSink(SyncControl* sync) : sync_(sync ? *sync : StandAlone()) {}

MeasurementSink* MeasurementOf(Device& device) noexcept {
  return dynamic_cast<MeasurementSink*>(&device.Sink());
}

ScanScaling MeasurementSink::ScalingOf(const Device& device) noexcept {
  return MakeScanScaling(device.HardwareRevision(), device.HighResAdc());
}

void MeasurementSink::OnUnsolicited(Device& device, std::uint8_t kind, MessageList& messages) {
  if (kind == UNSOL_ST_RAM) {
    HandleStoreToRam(device, messages);
  } else {
    HandleMeas(device, kind, messages);
    if (messages.empty()) RefuseScanLostWhole(device);
  }
}

void MeasurementSink::HandleMeas(Device& device, std::uint8_t kind, MessageList& messages) {
  device.RecallUnsolicitedAt(0);
  if (assembly_.Arrived(!messages.empty()).act == ScanAssembly::Act::kWait) return;
  // A wake-up that brings nothing (its message was taken by the one before)
  // is no scan.  Several scans that came together are handled in turn, and
  // so is what follows a refused scan.
  while (!messages.empty()) {
    const ScanAssembly::Action head = assembly_.Head(messages.front().get(), ScanIdOf(kind));
    if (head.act == ScanAssembly::Act::kDrop) {
      if (messages.front() != nullptr) {
        Log::DebugLog(kMeasurement, "%s HandleMeas rest of a refused scan dropped, len %d",
                      device.LogSerial(), static_cast<std::int64_t>(messages.front()->Length()));
      }
      messages.erase(messages.begin());
      continue;
    }
    if (HandleOneScan(device, kind, messages, head.start) == ScanOutcome::kKept) return;
    kind = device.ExpectedUnsolicited();
    if (kind != UNSOL_MEAS && kind != UNSOL_MEAS_AVG) {
      // The run ended: what follows its last scan is dropped.
      Use(messages, messages.size());
      return;
    }
  }
}

void MeasurementSink::Use(MessageList& messages, std::size_t count) {
  count = std::min(count, messages.size());
  const std::vector<const link::Message*> view = View(messages);
  assembly_.Used(std::span<const link::Message* const>(view).first(count));
  messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(count));
}

void MeasurementSink::RefuseScanLostWhole(Device& device) {
  const std::uint8_t kind = device.ExpectedUnsolicited();
  if (!runActive_.load() || (kind != UNSOL_MEAS && kind != UNSOL_MEAS_AVG)) return;
  const link::LossCount port = device.LinkLosses();
  const Device::ResponseLosses responses = device.LatestResponseLosses();
  // A restart pending or running, read in one look: the worker turns the
  // one into the other under this lock, so a restart taken up between two
  // separate reads would show as none (and a line out of step would be
  // read again while the restart's stop is still bringing it back).
  bool restartAhead = false;
  {
    std::lock_guard lock(pendingLock_);
    restartAhead = pending_.restart || restartRunning_.load();
  }
  const ScanAssembly::Action action =
      assembly_.LookedAtLine(platform::MonotonicMs(), port, device.UnfinishedFrameSince(),
                             {responses.losses, responses.changedMs}, restartAhead);
  if (action.act == ScanAssembly::Act::kWait) {
    device.RecallUnsolicitedAt(action.at);
  } else if (action.act == ScanAssembly::Act::kRefuse) {
    Log::DebugLog(kMeasurement, "%s HandleMeas scan lost on the line, nothing came after it",
                  device.LogSerial());
    ScanFailed(device, action.result);
  }
}

std::uint8_t MeasurementSink::ScanIdOf(std::uint8_t kind) noexcept {
  return static_cast<std::uint8_t>(kFirstUnsolicitedId + kind - 1);
}

MeasurementSink::ScanOutcome MeasurementSink::HandleOneScan(Device& device, std::uint8_t kind,
                                                            MessageList& messages,
                                                            const ScanStart& start) {
  const std::vector<const link::Message*> view = View(messages);
  // The buffer's own set-up, taken with it: a prepare on another thread
  // replaces both at once.
  const HandledScan handled = buffer_.HandleScan(view, ScanIdOf(kind), ScalingOf(device), start);
  const ScanAssembly::Action action =
      assembly_.ScanRead(handled.scan, view, {platform::MonotonicMs(), device.LastUnsolicitedMs()},
                         device.LinkLosses());
  if (action.act == ScanAssembly::Act::kWait) {
    device.RecallUnsolicitedAt(action.at);
    return ScanOutcome::kKept;
  }
  LogScanRead(device.LogSerial(), true, view, handled.scan, timeLabel_.load());
  // The scan's messages go, taken or refused; what follows is read again.
  messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(action.messages));
  if (action.act == ScanAssembly::Act::kRefuse) {
    ScanFailed(device, action.result);
    return ScanOutcome::kRefused;
  }
  if (action.act == ScanAssembly::Act::kDrop) {
    Log::DebugLog(kMeasurement, "%s HandleMeas scan sent twice dropped", device.LogSerial());
    return ScanOutcome::kTaken;
  }
  timeLabel_.store(handled.scan.timeLabel);
  if (handled.secondScan) {
    // special: the next scan is the second one, started from the worker.
    const MeasConfig& config = handled.config;
    Log::DebugLog(kEngine, config.NrAverages == 1 ? "Device::special UNSOL_MEAS"
                                                  : "Device::special UNSOL_MEAS_AVG");
    device.SetExpectedUnsolicited(config.NrAverages == 1 ? UNSOL_MEAS : UNSOL_MEAS_AVG);
    std::lock_guard lock(pendingLock_);
    if (!pending_.secondScan) {
      pending_.secondScan = true;
      pending_.run = run_.load();
      if (!device.Worker().Post(DeferredMode::kSecondScan,
                                SecondScanMicroseconds(config.IntegrationTime))) {
        pending_.secondScan = false;
        buffer_.ClearSecondScan();
      }
    }
    return ScanOutcome::kTaken;
  }
  consecutiveFailures_.store(0);
  scanAwaited_.store(false);
  if (handled.config.StoreToRam == 0) {
    std::int32_t remaining = remaining_.load();
    if (remaining > 0) {
      remaining_.store(--remaining);
      if (remaining == 0) {
        Log::DebugLog(kEngine, "Device::0==m_Nmsr UNSOL_NONE");
        device.SetExpectedUnsolicited(UNSOL_NONE);
        if (!syncRun_.load())
          runActive_.store(false);  // a synchronised run goes on with the cycles
      }
    }
  }
  lastResult_.store(kResultOk);
  scanDone_.store(true);
  device.PostMeasReady(kResultOk);
  return ScanOutcome::kTaken;
}

void MeasurementSink::ScanFailed(Device& device, int result) {
  scanAwaited_.store(false);
  lastResult_.store(result);
  device.PostMeasReady(result);
  if (!runActive_.load()) return;  // stopped, ended or lost: nothing restarts
  const bool giveUp = ++consecutiveFailures_ >= kMaxConsecutiveFailures;
  std::lock_guard lock(pendingLock_);
  if (giveUp) {
    // The run ends here, also where a restart still waits (the failures
    // that came before its start count): no later scan of it is taken or
    // refused, and the worker stops the device instead of restarting it.
    device.SetExpectedUnsolicited(UNSOL_NONE);
    runActive_.store(false);
    pending_.giveUp = true;
  }
  if (pending_.restart) return;  // one restart at a time
  pending_.restart = true;
  pending_.run = run_.load();
  if (!device.Worker().Post(DeferredMode::kRestartAfterFailure, 0)) pending_.restart = false;
}

void MeasurementSink::HandleStoreToRam(Device& device, MessageList& messages) {
  int result = kResultTimeout;
  if (!messages.empty()) {
    const std::optional<std::uint32_t> done = ReadStoreToRamEnd(*messages.front());
    result = done ? static_cast<std::int32_t>(*done) : kResultCommunication;
  }
  messages.clear();
  lastResult_.store(result);
  device.PostMeasReady(result);
  scanDone_.store(true);
  Log::DebugLog(kEngine, "Device::HandleStoreToRam UNSOL_NONE");
  device.SetExpectedUnsolicited(UNSOL_NONE);
  runActive_.store(false);
}

bool MeasurementSink::EndRun(Device& device) noexcept {
  if (!runActive_.exchange(false)) return false;
  device.SetExpectedUnsolicited(UNSOL_NONE);
  // A synchronised run whose scan has come and whose cycles are over had
  // nothing more to wait for.
  return !syncRun_.load() || scanAwaited_.load() || CyclesGoOn();
}

bool MeasurementSink::CyclesGoOn() noexcept {
  try {
    return sync_.IsSyncMode() && sync_.GetSyncCount() != 0;
  } catch (...) {
    return false;
  }
}

void MeasurementSink::OnLinkLost(Device& device) noexcept {
  if (EndRun(device)) {
    lastResult_.store(kScanWrongSize);
    device.PostMeasReady(kScanWrongSize);
  }
}

int MeasurementSink::BuildForConfig(Device& device) {
  MeasConfig current = device.CurrentMeasConfig();
  const int built = BuildForDeviceConfig(device.Config(), current, wavelengths_, buffer_);
  device.SetCurrentMeasConfig(current);
  return built;
}

void MeasurementSink::DropBuffers(Device& device) noexcept {
  // A run that loses its buffers ends; its window hears of it once.
  if (EndRun(device)) {
    lastResult_.store(kScanWrongSize);
    device.PostMeasReady(kScanWrongSize);
  }
  buffer_.Delete();
  std::vector<double>().swap(wavelengths_);
}

void MeasurementSink::RunDeferred(Device& device, DeferredMode mode, std::uint32_t value) {
  if (mode == DeferredMode::kSecondScan) {
    SecondScan(device, value);
  } else {
    Restart(device, value);
  }
}

void MeasurementSink::Restart(Device& device, std::uint32_t) {
  std::lock_guard api(device.ApiLock());
  // While it runs, a scan lost whole is left to it; once it is over the
  // device thread looks again.
  struct Running {
    Device& device;
    std::atomic<bool>& flag;
    ~Running() {
      flag.store(false);
      device.WakeUnsolicited();
    }
  } running{device, restartRunning_};
  Pending action;
  {
    std::lock_guard lock(pendingLock_);
    restartRunning_.store(true);
    action = pending_;
    pending_.restart = false;
    pending_.giveUp = false;
  }
  if (action.run != run_.load()) return;  // a new run started meanwhile
  if (action.giveUp) {
    Log::DebugLog(kEngine, "Device: run ended after failed scans");
    SendPlain(device, REC_STOP_MEAS);
    return;
  }
  if (!runActive_.load()) return;
  if (sync_.IsSyncMode()) {
    const std::int32_t count = sync_.GetSyncCount();
    SendPlain(device, REC_STOP_MEAS);
    char serial[kSerialLength + 1] = {};
    const std::int32_t handle =
        device.GetSerial(serial) ? sync_.GetHandleFromSerial(serial) : device.Handle();
    sync_.PrepareSync(count, handle);
    // The manager starts this device's scans through StartSyncScan: that
    // start is the restart's.
    struct Starting {
      std::atomic<bool>& flag;
      ~Starting() { flag.store(false); }
    } starting{syncRestartStarting_};
    syncRestartStarting_.store(true);
    sync_.StartSyncMeasurement(handle);
    return;
  }
  SendPlain(device, REC_STOP_MEAS);
  const link::LossCount atStop = device.LatestResponseLosses().losses;
  const bool over = AwaitEarlierScan(device);
  device.WithUnsolicited([&](MessageList&) { assembly_.EarlierScanAwaited(over, atStop); });
  // The scans still outstanding now: the run's last scans may have come
  // since the failure.  A counted run they completed has ended and is not
  // started again (a count of 0 would start it endless).
  const std::int32_t remaining = remaining_.load();
  const bool startFollows = runActive_.load() && (!countedRun_.load() || remaining > 0);
  const int started = startFollows ? StartScans(device, remaining < 0 ? kEndlessScans : remaining,
                                                Starter::kRestart)
                                   : kResultOk;
  device.WithUnsolicited([&](MessageList& messages) {
    if (!assembly_.StartAnswered(device.LatestResponseLosses().losses)) return;
    const std::uint8_t kind = device.ExpectedUnsolicited();
    if (kind == UNSOL_MEAS || kind == UNSOL_MEAS_AVG) HandleMeas(device, kind, messages);
  });
  if (started != kResultOk && runActive_.exchange(false)) {
    // The run cannot go on: its window hears why (a run that ended while
    // the start was sent had its last message already).
    lastResult_.store(started);
    device.PostMeasReady(started);
  }
}

void MeasurementSink::SettleBeforeRestart(Device& device, MessageList& messages) {
  // A run that ended after the restart looked (its last scans came, or it
  // was given up) is not taken up again by the restart's start: nothing of
  // that start is taken.
  if (!runActive_.load()) device.SetExpectedUnsolicited(UNSOL_NONE);
  const std::uint8_t kind = device.ExpectedUnsolicited();
  if (kind == UNSOL_MEAS || kind == UNSOL_MEAS_AVG) HandleMeas(device, kind, messages);
  const ScanAssembly::Action action =
      assembly_.RestartStarting(View(messages), device.LatestResponseLosses().losses);
  if (action.act != ScanAssembly::Act::kDrop) return;
  messages.clear();
  device.RecallUnsolicitedAt(0);
  Log::DebugLog(kMeasurement, "%s HandleMeas scan begun before the restart dropped",
                device.LogSerial());
}

bool MeasurementSink::AwaitEarlierScan(Device& device) {
  // The line time of one byte on the slowest line (115,200 baud, 10 bits).
  constexpr double kMsPerByte = 10.0 * 1000.0 / 115200.0;
  constexpr std::uint32_t kPollMs = 5;
  const std::uint64_t begun = platform::MonotonicMs();
  for (;;) {
    std::size_t outstanding = 0;
    device.WithUnsolicited([&](MessageList& messages) {
      const std::uint8_t kind = device.ExpectedUnsolicited();
      if (kind == UNSOL_MEAS || kind == UNSOL_MEAS_AVG) HandleMeas(device, kind, messages);
      outstanding = assembly_.Outstanding(!messages.empty());
    });
    if (outstanding == 0) return true;
    const std::uint64_t now = platform::MonotonicMs();
    const std::uint64_t last = std::max(begun, device.LastUnsolicitedMs());
    const auto quiet = static_cast<std::uint64_t>(timing::kEarlierScanQuiet.Ms() +
                                                  static_cast<double>(outstanding) * kMsPerByte);
    if (now >= last + quiet) return true;
    if (now >= begun + timing::kScanPieceWait.Ms()) return false;
    platform::SleepMs(kPollMs);
  }
}

void MeasurementSink::SecondScan(Device& device, std::uint32_t microseconds) {
  std::lock_guard api(device.ApiLock());
  Pending action;
  {
    std::lock_guard lock(pendingLock_);
    action = pending_;
    pending_.secondScan = false;
  }
  if (action.run != run_.load() || !runActive_.load()) {
    buffer_.ClearSecondScan();
    return;
  }
  StartSecondScan(device, microseconds);
}

}  // namespace spectrometer::hx2040
