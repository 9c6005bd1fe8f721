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

// The later of two loss counts of one port (each count only grows).
link::LossCount Later(const link::LossCount& a, const link::LossCount& b) {
  return {std::max(a.sized, b.sized), std::max(a.unsized, b.unsized),
          std::max(a.unsolicitedBytes, b.unsolicitedBytes)};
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
  if (!messages.empty()) piecesStopped_.reset();  // something came since
  if (awaitingStartAnswer_) return;
  // A wake-up that brings nothing (its message was taken by the one before)
  // is no scan.  Several scans that came together are handled in turn, and
  // so is what follows a refused scan.
  while (!messages.empty()) {
    if (DropRestOfRefusedScan(device, kind, messages)) continue;
    if (HandleOneScan(device, kind, messages) == ScanOutcome::kKept) return;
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
  for (std::size_t i = count; i > 0; --i) {
    if (messages[i - 1] != nullptr) {
      seen_ = messages[i - 1]->Losses();
      break;
    }
  }
  messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(count));
}

bool MeasurementSink::DropRestOfRefusedScan(Device& device, std::uint8_t kind,
                                            MessageList& messages) {
  if (rest_.kind == Rest::Kind::kNone) return false;
  const link::Message* head = messages.front().get();
  if (head == nullptr) {
    messages.erase(messages.begin());
    return true;
  }
  // What the link lost since the rest's last message: sized unsolicited
  // bytes were the rest's own; anything else ends the rest there.  Of a
  // scan dropped at a stop only what was lost before the next start is.
  const link::LossCount& upTo =
      rest_.kind == Rest::Kind::kLossesOnly ? rest_.until : head->Losses();
  const link::LossesBetween lost = link::Between(rest_.from, upTo);
  if (lost.unsized != 0 || lost.unsolicitedBytes > rest_.bytes) {
    rest_ = Rest{};
    return false;
  }
  rest_.bytes -= lost.unsolicitedBytes;
  rest_.from = upTo;
  seen_ = rest_.from;  // what was lost up to here was the rest's
  if (rest_.kind == Rest::Kind::kLossesOnly) {
    rest_ = Rest{};
    return false;
  }
  std::uint8_t id = 0;
  const std::uint32_t length = head->Length();
  if (length != 0) head->Read(&id, 1, 0);
  const bool scanId = id == ScanIdOf(kind);
  if (length > rest_.bytes || (scanId && rest_.kind == Rest::Kind::kBound)) {
    // Not a piece of it: the next scan, or (without the id) a piece of a
    // scan whose head went as the rest.
    headMayBeLost_ = !scanId;
    // A message with the id within a bound may still be a piece of the
    // refused scan: the scan it begins is collected against that bound.
    earlierRestBound_ = scanId && length <= rest_.bytes ? rest_.bytes : 0;
    rest_ = Rest{};
    return false;
  }
  rest_.bytes -= length;
  if (rest_.bytes == 0) rest_ = Rest{};
  Log::DebugLog(kMeasurement, "%s HandleMeas rest of a refused scan dropped, len %d",
                device.LogSerial(), static_cast<std::int64_t>(length));
  Use(messages, 1);
  return true;
}

void MeasurementSink::RefuseScanLostWhole(Device& device) {
  // How often a pending restart is looked at again.
  constexpr std::uint64_t kRecheckMs = 50;
  // How often the port's own count is looked at while a run waits.
  constexpr std::uint64_t kLookMs = 500;
  const std::uint8_t kind = device.ExpectedUnsolicited();
  if (!runActive_.load() || (kind != UNSOL_MEAS && kind != UNSOL_MEAS_AVG)) return;
  const std::uint64_t looked = platform::MonotonicMs();
  const link::LossCount port = device.LinkLosses();
  if (!CountsOnFrom(portLosses_, port)) {
    portLossesChangedMs_ = 0;  // another receive thread counts from 0
  } else if (port.unsolicitedBytes > portLosses_.unsolicitedBytes) {
    portLossesChangedMs_ = looked;
  }
  portLosses_ = port;
  const link::LossCount& from = rest_.kind == Rest::Kind::kNone ? seen_ : rest_.from;
  // What shows a loss no scan message accounts for: the answers' count,
  // or the port's own count of unsolicited bytes lost in frames it could
  // size (an unsized loss there may be noise between frames, which a slow
  // run should not pay for).
  Device::ResponseLosses latest = device.LatestResponseLosses();
  bool lostSince = CountsOnFrom(from, latest.losses) &&
                   link::Between(from, latest.losses).UnsolicitedBytesLost();
  if (CountsOnFrom(from, port) && CountsOnFrom(latest.losses, port) &&
      port.unsolicitedBytes > from.unsolicitedBytes) {
    latest = {port, std::max(latest.changedMs, portLossesChangedMs_)};
    lostSince = true;
  }
  if (!lostSince) {
    // Nothing shows a loss yet: look at the port again while the run waits.
    device.RecallUnsolicitedAt(looked + kLookMs);
    return;
  }
  const link::LossesBetween lost = link::Between(from, latest.losses);
  // Bytes the rest of a refused scan can still have were its own.
  if (rest_.kind != Rest::Kind::kNone && lost.unsized == 0 && lost.unsolicitedBytes <= rest_.bytes)
    return;
  const std::uint64_t now = platform::MonotonicMs();
  const std::uint64_t due = latest.changedMs + timing::kScanPieceWait.Ms();
  bool restartAhead = restartRunning_.load();
  {
    std::lock_guard lock(pendingLock_);
    restartAhead = restartAhead || pending_.restart;
  }
  if (restartAhead || now < due) {
    // The restart settles what came before it; a message of the scan or
    // of the next one may still come.
    device.RecallUnsolicitedAt(std::max(due, now + kRecheckMs));
    return;
  }
  Log::DebugLog(kMeasurement, "%s HandleMeas scan lost on the line, nothing came after it",
                device.LogSerial());
  seen_ = latest.losses;
  rest_ = Rest{};
  headMayBeLost_ = false;
  earlierRestBound_ = 0;
  ScanFailed(device, kScanWrongSize);
}

bool MeasurementSink::CountsOnFrom(const link::LossCount& earlier,
                                   const link::LossCount& later) noexcept {
  return later.unsized >= earlier.unsized && later.unsolicitedBytes >= earlier.unsolicitedBytes;
}

std::uint8_t MeasurementSink::ScanIdOf(std::uint8_t kind) noexcept {
  return static_cast<std::uint8_t>(kFirstUnsolicitedId + kind - 1);
}

MeasurementSink::ScanOutcome MeasurementSink::HandleOneScan(Device& device, std::uint8_t kind,
                                                            MessageList& messages) {
  const std::vector<const link::Message*> view = View(messages);
  if (sinceUnknown_ && !view.empty() && view.front() != nullptr) {
    seen_ = view.front()->Losses();
    sinceUnknown_ = false;
  }
  // The buffer's own set-up, taken with it: a prepare on another thread
  // replaces both at once.
  const HandledScan handled = buffer_.HandleScan(
      view, ScanIdOf(kind), ScalingOf(device), ScanStart{seen_, headMayBeLost_, earlierRestBound_});
  if (handled.scan.awaitingPieces) {
    keptMissing_ = handled.scan.expected - std::min(handled.scan.collected, handled.scan.expected);
    // Its pieces are kept until the scan is complete, or refused as a short
    // scan once none has come for the bound since the last one.
    const std::uint64_t due = device.LastUnsolicitedMs() + timing::kScanPieceWait.Ms();
    if (platform::MonotonicMs() < due) {
      device.RecallUnsolicitedAt(due);
      return ScanOutcome::kKept;
    }
  }
  LogScanRead(device.LogSerial(), true, view, handled.scan, timeLabel_.load());
  // The scan's messages go, taken or refused; what follows is read again.
  const std::size_t used = handled.scan.messagesUsed == 0
                               ? messages.size()
                               : std::min(handled.scan.messagesUsed, messages.size());
  Use(messages, used);
  headMayBeLost_ = false;
  earlierRestBound_ = 0;
  if (handled.scan.result != kScanOk) {
    // The rest of a refused scan may still come: it goes with the refusal.
    rest_ = Rest{};
    if (handled.scan.restFrom) {
      seen_ = *handled.scan.restFrom;  // the losses up to there were the refused scan's
      if (handled.scan.bytesStillToCome != 0) {
        rest_.kind = handled.scan.restExact ? Rest::Kind::kExact : Rest::Kind::kBound;
        rest_.bytes = handled.scan.bytesStillToCome;
        rest_.from = *handled.scan.restFrom;
      }
    }
    if (handled.scan.awaitingPieces) {
      // Given up after its pieces stopped: what the responses show lost
      // since its last piece, sized and no more than it missed, was its
      // missing pieces; what they do not show yet is looked at again at
      // the restart's stop.
      std::size_t missing = handled.scan.expected - handled.scan.collected;
      const link::LossCount responses = device.LatestResponseLosses().losses;
      if (CountsOnFrom(seen_, responses)) {
        const link::LossesBetween lost = link::Between(seen_, responses);
        if (lost.unsized == 0 && lost.unsolicitedBytes <= missing) {
          seen_ = responses;
          missing -= lost.unsolicitedBytes;
        }
      }
      piecesStopped_ = PiecesStopped{missing, seen_};
    }
    ScanFailed(device, handled.scan.result);
    return ScanOutcome::kRefused;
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
    const KeptPieces keep(restarting_);
    sync_.StartSyncMeasurement(handle);
    return;
  }
  SendPlain(device, REC_STOP_MEAS);
  const link::LossCount atStop = device.LatestResponseLosses().losses;
  earlierScansOver_ = AwaitEarlierScan(device);
  ChargeLossesBeforeStop(device, atStop);
  // The scans still outstanding now: the run's last scans may have come
  // since the failure.  A counted run they completed has ended and is not
  // started again (a count of 0 would start it endless).
  const std::int32_t remaining = remaining_.load();
  if (!runActive_.load() || (countedRun_.load() && remaining <= 0)) {
    earlierScansOver_ = false;  // no start follows
    return;
  }
  // The pieces that came after the refused scan are the next scan's, which
  // the start must not forget.
  const KeptPieces keep(restarting_);
  const int started = StartMeasurement(device, remaining < 0 ? kEndlessScans : remaining);
  earlierScansOver_ = false;
  device.WithUnsolicited([&](MessageList& messages) {
    if (!awaitingStartAnswer_) return;
    // What the device sent before its answer to the start, it sent before
    // the new run: what the link lost of it may be the dropped scan's.
    awaitingStartAnswer_ = false;
    if (rest_.kind == Rest::Kind::kLossesOnly)
      rest_.until = Later(rest_.until, device.LatestResponseLosses().losses);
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
  // The device dropped at the stop what it still had of a refused scan:
  // the new run's first pieces are not that scan's.
  if (earlierScansOver_ && rest_.kind != Rest::Kind::kNone) {
    rest_.kind = Rest::Kind::kLossesOnly;
    rest_.until = Later(Later(device.LatestResponseLosses().losses, seen_), rest_.from);
    awaitingStartAnswer_ = true;
  }
  if (messages.empty()) return;
  // A scan begun before the start: the new run never completes it.  What
  // the device still sends of it (it may finish it after the stop, or not)
  // goes without a refusal; where the line was quiet after the stop, the
  // device dropped it and no later message is its own.
  const std::size_t missing = keptMissing_;
  Use(messages, messages.size());
  device.RecallUnsolicitedAt(0);
  rest_ = Rest{};
  earlierRestBound_ = 0;
  awaitingStartAnswer_ = false;
  if (missing != 0) {
    rest_ = Rest{earlierScansOver_ ? Rest::Kind::kLossesOnly : Rest::Kind::kBound, missing, seen_,
                 Later(device.LatestResponseLosses().losses, seen_)};
    awaitingStartAnswer_ = earlierScansOver_;
  }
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
      outstanding = rest_.kind != Rest::Kind::kNone ? rest_.bytes
                    : !messages.empty()             ? std::max<std::size_t>(keptMissing_, 1)
                    : piecesStopped_                ? piecesStopped_->missing
                                                    : 0;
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

void MeasurementSink::ChargeLossesBeforeStop(Device& device, const link::LossCount& atStop) {
  device.WithUnsolicited([&](MessageList&) {
    if (!piecesStopped_) return;
    const link::LossesBetween lost = link::Between(piecesStopped_->from, atStop);
    if (earlierScansOver_ && seen_ == piecesStopped_->from &&
        CountsOnFrom(piecesStopped_->from, atStop) && lost.unsized == 0 &&
        lost.unsolicitedBytes <= piecesStopped_->missing) {
      seen_ = atStop;
    }
    piecesStopped_.reset();
  });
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
