// The measurement operations on the callers' threads, each under the
// device's API lock: preparing a set-up, starting and stopping runs, the
// second scan, reading the latest or a stored scan, the wavelengths and the
// per-pixel extras.
#include <mutex>

#include "spectrometer/hx2040/engine/command_table.hpp"
#include "spectrometer/hx2040/engine/commands.hpp"
#include "spectrometer/hx2040/engine/engine_results.hpp"
#include "spectrometer/hx2040/engine/responses.hpp"
#include "spectrometer/hx2040/measure/scan_log.hpp"
#include "spectrometer/hx2040/measure/wavelengths.hpp"
#include "spectrometer/hx2040/operations/measurement_sink.hpp"
#include "spectrometer/hx2040/operations/operation_request.hpp"

namespace spectrometer::hx2040 {

namespace {

using link::category::kEngine;
using link::category::kMeasurement;

// The scans REC_START_MEAS carries: the count's low 16 bits (-1 is 65535).
std::uint16_t WireScans(std::int32_t count) noexcept { return static_cast<std::uint16_t>(count); }

std::uint8_t KindFor(const MeasConfig& config) noexcept {
  return ChooseSampleWidth(config) == SampleWidth::k32Bit ? UNSOL_MEAS_AVG : UNSOL_MEAS;
}

}  // namespace

int MeasurementSink::SendPlain(Device& device, std::uint8_t code) {
  return device
      .Exchange(CommandRequest(code, nullptr,
                               [code](link::SendMessageBuf& m) { return BuildPlain(m, code); }))
      .result;
}

void MeasurementSink::ForgetPieces(Device& device, Starter starter) {
  if (starter == Starter::kRestart || syncRestartStarting_.load()) {
    device.WithUnsolicited([&](MessageList& messages) { SettleBeforeRestart(device, messages); });
    return;
  }
  device.WithUnsolicited([&](MessageList& messages) {
    Use(messages, messages.size());
    assembly_.CallerStart(device.LatestResponseLosses().losses, device.LinkLosses());
  });
  device.RecallUnsolicitedAt(0);
  // The device thread looks at the line from the start of a run of scans
  // on, not only once a message came: where every frame of the run is lost
  // before one arrives whole, only the port shows it.  (The end of a
  // store-to-RAM run is one message, which a look must not stand in for.)
  const std::uint8_t kind = device.ExpectedUnsolicited();
  if (kind == UNSOL_MEAS || kind == UNSOL_MEAS_AVG) device.WakeUnsolicited();
}

int MeasurementSink::PrepareMeasure(Device& device, const MeasConfig* config) {
  std::lock_guard api(device.ApiLock());
  const bool ready = device.CheckState(kReadyOnly) == kResultOk && device.HasUsableConfig();
  const DeviceConfig& deviceConfig = device.Config();
  const std::uint16_t nrPixels = deviceConfig.NrPixels;
  const std::uint8_t sensorType = deviceConfig.SensorType;
  if (const int checked = CheckMeasConfig(config, device.FirmwareWord(), ready, nrPixels);
      checked != kResultOk) {
    return checked;
  }
  MeasConfig current = *config;
  current.IntegrationTime = DeviceIntegrationTime(sensorType, current.IntegrationTime);
  device.SetCurrentMeasConfig(current);
  // The new set-up and its buffer replace the old pair under the buffer
  // lock (scans are processed with the pair they find) and clear the
  // data-ready flag.
  const ScanSetup setup =
      MakeScanSetup(current, deviceConfig, device.HardwareRevision(), device.HighResAdc());
  // Scans of the former set-up have no buffer from here on: until the next
  // start they are dropped (and acknowledged).
  device.SetExpectedUnsolicited(UNSOL_NONE);
  if (const int made = buffer_.Create(setup); made != kResultOk) return made;
  const int sent = device
                       .Exchange(CommandRequest(REC_PREPARE_MEAS, nullptr,
                                                [current](link::SendMessageBuf& m) {
                                                  return BuildPrepareMeas(m, current);
                                                }))
                       .result;
  // A set-up the device did not take is not measured with (its scans would
  // be of the device's former set-up): no buffer until a prepare succeeds.
  if (sent != kResultOk) buffer_.Delete();
  return sent;
}

int MeasurementSink::Measure(Device& device, platform::WindowId window, std::uint16_t count) {
  std::lock_guard api(device.ApiLock());
  scanDone_.store(false);
  if (device.CheckState(kReadyOnly) != kResultOk || !device.HasUsableConfig())
    return kResultWrongState;
  if (!buffer_.HasBuffer()) return kResultInvalidArgument;  // no valid set-up prepared
  device.SetWindow(window);
  Log::DebugLog(kMeasurement, "%s Measure %d", device.LogSerial(),
                static_cast<std::int16_t>(count));
  const MeasConfig config = device.CurrentMeasConfig();
  std::int32_t scans = count;
  if (config.StoreToRam != 0) {
    Log::DebugLog(kEngine, "Device::UNSOL_ST_RAM");
    device.SetExpectedUnsolicited(UNSOL_ST_RAM);
    scans = config.StoreToRam;
  } else {
    const std::uint8_t kind = KindFor(config);
    Log::DebugLog(kEngine,
                  kind == UNSOL_MEAS_AVG ? "Device::UNSOL_MEAS_AVG" : "Device::UNSOL_MEAS");
    device.SetExpectedUnsolicited(kind);
  }
  {
    // A fresh run: what an earlier run left pending no longer applies.
    std::lock_guard lock(pendingLock_);
    ++run_;
    pending_ = Pending{};
  }
  consecutiveFailures_.store(0);
  const bool synchronised = sync_.IsSyncMode();
  syncRun_.store(synchronised);
  runActive_.store(true);
  int result = kResultOk;
  if (synchronised) {
    // One scan now; the manager starts the further cycles (none for a
    // count of 0: the device is then not waited for).
    sync_.PrepareSync(scans, device.Handle());
    remaining_.store(1);
    countedRun_.store(true);
    result = StartMeasurement(device, 1);
  } else {
    const auto remaining = static_cast<std::int16_t>(scans);
    remaining_.store(remaining);
    countedRun_.store(remaining > 0);
    result = StartMeasurement(device, scans);
  }
  if (result != kResultOk) runActive_.store(false);
  return result;
}

int MeasurementSink::StartMeasurement(Device& device, std::int32_t count) {
  return StartScans(device, count, Starter::kCaller);
}

int MeasurementSink::StartScans(Device& device, std::int32_t count, Starter starter) {
  std::lock_guard api(device.ApiLock());
  if (device.CheckState(kReadyOnly) != kResultOk) return kResultWrongState;
  const MeasConfig config = device.CurrentMeasConfig();
  if (config.StoreToRam != 0) {
    Log::DebugLog(kEngine, "start test UNSOL_ST_RAM");
    device.SetExpectedUnsolicited(UNSOL_ST_RAM);
  } else {
    const std::uint8_t kind = KindFor(config);
    Log::DebugLog(kEngine,
                  kind == UNSOL_MEAS_AVG ? "Device::UNSOL_MEAS_AVG" : "Device::UNSOL_MEAS");
    device.SetExpectedUnsolicited(kind);
  }
  const std::uint16_t scans = WireScans(count);
  ForgetPieces(device, starter);
  scanAwaited_.store(true);  // before the start: its scan may follow its answer at once
  const int result = device
                         .Exchange(CommandRequest(
                             REC_START_MEAS, nullptr,
                             [scans](link::SendMessageBuf& m) { return BuildStartMeas(m, scans); }))
                         .result;
  if (result != kResultOk) {
    Log::DebugLog(kEngine, "Device::start UNSOL_NONE");
    device.SetExpectedUnsolicited(UNSOL_NONE);
    scanAwaited_.store(false);
  }
  return result;
}

int MeasurementSink::StartScanNoWait(Device& device, std::int32_t count) {
  std::lock_guard api(device.ApiLock());
  if (device.CheckState(kReadyOnly) != kResultOk) return kResultWrongState;
  const std::uint8_t kind = KindFor(device.CurrentMeasConfig());
  Log::DebugLog(kEngine, kind == UNSOL_MEAS_AVG ? "Device::start UNSOL_MEAS_AVG"
                                                : "Device::start UNSOL_MEAS");
  device.SetExpectedUnsolicited(kind);
  const std::uint16_t scans = WireScans(count);
  const CommandEntry* entry = FindCommand(REC_START_MEAS);
  ForgetPieces(device, Starter::kCaller);
  scanAwaited_.store(true);
  const int result = device.SendWithoutResponse(
      REC_START_MEAS, [scans](link::SendMessageBuf& m) { return BuildStartMeas(m, scans); },
      entry != nullptr ? entry->wait.Ms() : 0);
  if (result != kResultOk) {
    Log::DebugLog(kEngine, "Device::start UNSOL_NONE");
    device.SetExpectedUnsolicited(UNSOL_NONE);
    scanAwaited_.store(false);
  }
  return result;
}

int MeasurementSink::StartSyncScan(Device& device) {
  constexpr std::int32_t kOneScan = 1;
  const int result = StartMeasurement(device, kOneScan);
  return result == kResultPending ? StartScanNoWait(device, kOneScan) : result;
}

int MeasurementSink::StopMeasure(Device& device) {
  int result = kResultOk;
  {
    std::lock_guard api(device.ApiLock());
    if (device.CheckState(kReadyOnly) != kResultOk) return kResultWrongState;
    // The caller's stop ends the run first: a restart waiting on the worker
    // finds it ended and does nothing.
    runActive_.store(false);
    result = SendPlain(device, REC_STOP_MEAS);
  }
  if (sync_.IsSyncMode()) sync_.PrepareSync(0, device.Handle());
  return result;
}

int MeasurementSink::StartSecondScan(Device& device, std::uint32_t microseconds) {
  std::lock_guard api(device.ApiLock());
  int result = device.CheckState(kReadyOnly);
  if (result == kResultOk) {
    result = device
                 .Exchange(CommandRequest(REC_START_SECOND_SCAN, nullptr,
                                          [microseconds](link::SendMessageBuf& m) {
                                            return BuildStartSecondScan(m, microseconds);
                                          }))
                 .result;
  }
  if (result != kResultOk) {
    // The second scan will not come: the next scan is an ordinary one.
    buffer_.ClearSecondScan();
    lastResult_.store(kResultCommunication);
    device.PostMeasReady(kResultCommunication);
  }
  return result;
}

int MeasurementSink::GetScopeValues(Device& device, std::uint32_t* timeLabel, double* values) {
  std::lock_guard api(device.ApiLock());
  if (timeLabel == nullptr || values == nullptr) return kResultInvalidArgument;
  int result = kScanWrongSize;
  if (buffer_.DataReady()) {
    Log::DebugLog(kMeasurement, "%s GetScopeValues", device.LogSerial());
    // Taken before the acknowledgement releases the next scan into the
    // buffer; written only when the acknowledgement went out.
    ScopeSnapshot snapshot;
    const bool have = buffer_.Snapshot(snapshot);
    result = device.SendAck();
    if (result == kResultOk) {
      if (have) {
        *timeLabel = snapshot.timeLabel;
        std::copy(snapshot.values.begin(), snapshot.values.end(), values);
        if (snapshot.timeLabel == 0)
          Log::DebugLog(kMeasurement, "%s TimeLabel is ZERO in GetScopeValues", device.LogSerial());
      } else {
        result = kScanWrongSize;
      }
    }
    sync_.StartSyncMeasurement(device.Handle());
  } else {
    Log::DebugLog(kMeasurement, "%s GetScopeValues error", device.LogSerial());
    if (device.CurrentMeasConfig().StoreToRam != 0) {
      result = ReadStoredScan(device, timeLabel, values);
      if (result < 0) Log::DebugLog(kMeasurement, "%d error in GetScopeValues", result);
    }
  }
  return result;
}

int MeasurementSink::ReadStoredScan(Device& device, std::uint32_t* timeLabel, double* values) {
  std::lock_guard api(device.ApiLock());
  if (device.CheckState(kReadyOnly) != kResultOk) return kResultWrongState;
  const MeasConfig config = device.CurrentMeasConfig();
  const ScanScaling scaling = ScalingOf(device);
  ExchangeRequest request =
      CommandRequest(REC_GET_ST_RAM_MEAS, nullptr,
                     [](link::SendMessageBuf& m) { return BuildPlain(m, REC_GET_ST_RAM_MEAS); });
  if (const CommandEntry* entry = FindCommand(REC_GET_ST_RAM_MEAS)) {
    request.expected = ExpectedBytes(
        *entry, ScanPixels(config.StartPixel, config.StopPixel, device.Config().SensorType));
  }
  request.complete = [&](std::span<const link::Message* const> messages) {
    constexpr auto kStoredScanId =
        static_cast<std::uint8_t>(REC_GET_ST_RAM_MEAS + kResponseIdOffset);
    const HandledScan handled = buffer_.HandleScan(messages, kStoredScanId, scaling);
    LogScanRead(device.LogSerial(), false, messages, handled.scan, timeLabel_.load());
    if (handled.scan.result != kScanOk) return handled.scan.result;
    if (!handled.processed) return kScanWrongSize;
    timeLabel_.store(handled.scan.timeLabel);
    return buffer_.CopyValues(timeLabel, values) ? kResultOk : kScanWrongSize;
  };
  const ExchangeOutcome outcome = device.Exchange(request);
  if (!outcome.sent)
    Log::DebugLog(kMeasurement, "%d error in Sending REC_GET_ST_RAM_MEAS", outcome.result);
  if (outcome.complete && outcome.result < 0)
    Log::DebugLog(kMeasurement, "%d error HandleMeasData", outcome.result);
  return outcome.result;
}

int MeasurementSink::GetLambda(Device& device, double* out) {
  std::lock_guard api(device.ApiLock());
  if (device.CheckState(kReadyOnly) != kResultOk || !device.HasUsableConfig())
    return kResultWrongState;
  return hx2040::GetLambda(wavelengths_, out);
}

int MeasurementSink::GetSaturatedPixels(Device& device, std::uint8_t* out) {
  std::lock_guard api(device.ApiLock());
  return hx2040::GetSaturatedPixels(buffer_, device.CurrentMeasConfig().StoreToRam != 0, out);
}

int MeasurementSink::GetDarkPixelData(Device& device, double* out) {
  std::lock_guard api(device.ApiLock());
  return hx2040::GetDarkPixelData(buffer_, device.CurrentMeasConfig().StoreToRam != 0, out);
}

}  // namespace spectrometer::hx2040
