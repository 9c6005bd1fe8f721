#include "prismol/measure/measurement.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "prismol/list/callbacks.hpp"
#include "prismol/log/log_text.hpp"
#include "prismol/log/private_logger.hpp"
#include "prismol/measure/measurement_texts.hpp"

namespace prismol {

namespace {

namespace texts = measurement_texts;

bool Usable(Spectrometer& record) { return record.Block().valid != 0 && record.ActivatedHere(); }

std::size_t Channels(const SpectrometerBlock& r) {
  return static_cast<std::size_t>(std::clamp(r.noChannel, 0, kMaxChannels));
}

// The communication object of a record's device, called with its handle.
struct Device {
  const CommunicationTable& comm;
  std::int32_t type;
  std::int32_t handle;

  template <class... Params, class... Args>
  int Call(int (Communication::*operation)(std::int32_t, Params...), Args&&... args) const {
    return comm.Call(type, kNeutralNumber, operation, handle, std::forward<Args>(args)...);
  }
};

// The shutter's other position, beside kShutterOpen.
constexpr int kShutterClosed = 0;
// The wait of a shutter moved without settling (after a refused or ended
// measurement).
constexpr int kNoSettling = 0;

// Moves the shutter and waits for it to settle; a failure is logged with
// `failed` and the device's error, which is answered.
int MoveShutter(const Device& device, int position, const char* failed, const std::string& serial) {
  const int result =
      device.Call(&Communication::UseShutter, position, static_cast<int>(kShutterSettle.Ms()));
  if (result != 0) PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn, failed, serial.c_str(), result);
  return result;
}

}  // namespace

void MeasurementRoad::ResetRawData(Spectrometer& record, int n) {
  auto data = record.LockData();
  RecordShadow& shadow = record.Shadow();
  std::vector<double>().swap(shadow.wavelengthData);
  std::vector<double>().swap(shadow.scopeData);
  std::vector<std::int32_t>().swap(shadow.saturatedData);
  if (n <= 0) return;
  const std::size_t values = static_cast<std::size_t>(n) * Channels(record.Block());
  shadow.wavelengthData.assign(values, 0.0);
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug, texts::raw::kWavelengthsAllocated, n);
  shadow.scopeData.assign(values, 0.0);
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug, texts::raw::kCountsAllocated, n);
  shadow.saturatedData.assign(values, 0);
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug, texts::raw::kFlagsAllocated, n);
}

namespace {

// What prepareMeasure is asked for.
struct Request {
  std::int32_t specType;
  double startWL;
  double endWL;
  float intTime;
  std::int32_t average;
  std::uint16_t smooth;
  std::int32_t channel;

  // The calibration intensity measures the whole detector, whatever range
  // is asked for.
  bool Calibration() const noexcept { return specType == kSpecCalibration; }
};

// Logs the refusal of `q` by the rule of `code` and answers the code.
int Refuse(const std::string& serial, PrepareCode code, const Request& q) {
  const std::string format = std::string(texts::prepare::kRefusal) +
                             std::string(texts::prepare::RuleText(code)) +
                             texts::prepare::kParameters;
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn, format.c_str(), code, serial.c_str(), q.specType,
              q.startWL, q.endWL, q.intTime, q.average, q.smooth, q.channel);
  return code;
}

// The rules on the record, the type and the spectra it is corrected with,
// and the range asked for.
PrepareCode RequestRule(Spectrometer& record, const Request& q) {
  const SpectrometerBlock& r = record.Block();
  const SpectrumBlock& dark = r.dark;
  const SpectrumBlock& reference = r.reference.base;
  if (!Usable(record)) return kNotUsable;
  if (q.specType < kSpecDark || q.specType > kSpecCalibration) return kBadSpecType;
  if (q.specType == kSpecAutotime && dark.valid == 0) return kAutotimeWithoutDark;
  if (q.specType == kSpecReference && dark.valid == 0) return kReferenceWithoutDark;
  if (q.specType == kSpecSample && (dark.valid == 0 || reference.valid == 0))
    return kSampleWithoutDarkOrReference;
  if (q.Calibration()) return kPrepareOk;
  if (q.endWL < q.startWL) return kStartAboveEnd;
  if (q.startWL < r.minWavelength || q.startWL > r.maxWavelength) return kStartOutsideRange;
  if (q.endWL < r.minWavelength || q.endWL > r.maxWavelength) return kEndOutsideRange;
  return kPrepareOk;
}

// The rules on what the device can do.
PrepareCode DeviceRule(Spectrometer& record, const CommunicationTable& comm, const Request& q) {
  const SpectrometerBlock& r = record.Block();
  if (!comm.Call(r.communicationType, false, &Communication::IntTimeIsValid, r.hmqHandle,
                 q.intTime))
    return kBadIntegrationTime;
  if (!comm.Call(r.communicationType, false, &Communication::AverageIsValid, q.average))
    return kBadAverage;
  if (q.smooth > r.noPixel) return kSmoothTooWide;
  if (q.Calibration() && q.smooth > 0) return kCalibrationWithSmooth;
  if (q.channel < 0 || q.channel >= r.noChannel) return kBadChannel;
  return kPrepareOk;
}

// A reference lies inside its dark and is measured as it was.
PrepareCode ReferenceRule(const SpectrumBlock& dark, std::uint16_t first, std::uint16_t last,
                          const Request& q) {
  if (first < dark.startPix || last > dark.endPix) return kReferencePixelsOutsideDark;
  if (q.intTime != dark.intTime) return kReferenceIntTimeDiffers;
  if (q.smooth != dark.smooth) return kReferenceSmoothDiffers;
  return kPrepareOk;
}

// A sample lies inside its reference and is measured as it and its dark
// were.
PrepareCode SampleRule(const SpectrumBlock& dark, const SpectrumBlock& reference,
                       std::uint16_t first, std::uint16_t last, const Request& q) {
  if (first < reference.startPix || last > reference.endPix) return kSamplePixelsOutsideReference;
  if (q.intTime != dark.intTime) return kSampleDarkIntTimeDiffers;
  if (q.intTime != reference.intTime) return kSampleReferenceIntTimeDiffers;
  if (q.smooth != dark.smooth) return kSampleDarkSmoothDiffers;
  if (q.smooth != reference.smooth) return kSampleReferenceSmoothDiffers;
  return kPrepareOk;
}

// Stores the pixels of the range asked for (they stay also when refused)
// and checks them against the spectra the measurement is corrected with.
PrepareCode PixelRule(Spectrometer& record, const Request& q) {
  SpectrometerBlock& r = record.Block();
  const auto c = static_cast<std::uint16_t>(q.channel);
  const std::uint16_t first = record.WaveLengthToPixel(c, q.startWL, true);
  const std::uint16_t last = record.WaveLengthToPixel(c, q.endWL, false);
  r.startPixel = first;
  r.endPixel = last;
  if (first == kNoPixel || last == kNoPixel) return kBadPixels;
  if (q.specType == kSpecReference) return ReferenceRule(r.dark, first, last, q);
  if (q.specType == kSpecSample) return SampleRule(r.dark, r.reference.base, first, last, q);
  return kPrepareOk;
}

// Keeps the accepted request in the record.
void Accept(Spectrometer& record, const Request& q) {
  SpectrometerBlock& r = record.Block();
  r.specType = q.specType;
  r.intTime = q.intTime;
  r.average = q.average;
  r.smooth = q.smooth;
  r.channel = q.channel;
  if (q.Calibration()) {
    const std::vector<double>& table = record.Shadow().wavelengthTable;
    r.startPixel = 0;
    r.endPixel = static_cast<std::uint16_t>(r.noPixel - 1);
    r.startWL = table.empty() ? 0.0 : table[0];
    r.endWL = r.noPixel <= table.size() ? table[r.noPixel - 1] : 0.0;
  } else {
    r.startWL = q.startWL;
    r.endWL = q.endWL;
  }
}

}  // namespace

int MeasurementRoad::PrepareMeasure(Spectrometer& record, std::int32_t specType, double startWL,
                                    double endWL, float intTime, std::int32_t average,
                                    std::int16_t smooth, std::int32_t channel) {
  const Request q{specType, startWL, endWL, intTime, average, static_cast<std::uint16_t>(smooth),
                  channel};
  auto data = record.LockData();
  SpectrometerBlock& r = record.Block();
  const std::string serial(SerialOf(r));
  if (const PrepareCode code = RequestRule(record, q); code != kPrepareOk)
    return Refuse(serial, code, q);
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace, texts::prepare::kDevice, r.communicationType,
              serial.c_str(), r.hmqHandle);
  if (const PrepareCode code = DeviceRule(record, list_.Communications(), q); code != kPrepareOk)
    return Refuse(serial, code, q);
  if (!q.Calibration()) {
    if (const PrepareCode code = PixelRule(record, q); code != kPrepareOk)
      return Refuse(serial, code, q);
  }
  Accept(record, q);
  const int n = r.endPixel - r.startPixel + 1;
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug, texts::prepare::kBeforeRawBuffers,
              serial.c_str(), n, r.specType, r.startPixel, r.startWL, r.endPixel, r.endWL,
              r.intTime, r.average, r.smooth, r.strobe);
  ResetRawData(record, n);
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug, texts::prepare::kPrepared, serial.c_str(),
              r.specType, r.startPixel, r.startWL, r.endPixel, r.endWL, r.intTime, r.average,
              r.smooth, r.strobe);
  return kPrepareOk;
}

namespace {

// The parameters of the preparation whose buffers this process holds:
// only such a preparation can be filled. Nothing (logged) without one.
std::optional<StartedMeasurement> PreparedStart(Spectrometer& record, const std::string& serial) {
  auto data = record.LockData();
  const SpectrometerBlock& r = record.Block();
  const RecordShadow& shadow = record.Shadow();
  const bool range = r.startPixel <= r.endPixel && r.endPixel < r.noPixel;
  const bool channel = r.channel >= 0 && r.channel < r.noChannel && r.noChannel <= kMaxChannels;
  const std::size_t values =
      range && channel ? static_cast<std::size_t>(r.endPixel - r.startPixel + 1) * Channels(r) : 0;
  if (values == 0 || shadow.scopeData.size() != values || shadow.saturatedData.size() != values ||
      shadow.wavelengthData.size() != values) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn, texts::measure::kNotPrepared, serial.c_str(),
                r.startPixel, r.endPixel, r.channel);
    return std::nullopt;
  }
  return StartedMeasurement{r.specType, r.channel, r.startPixel, r.endPixel,
                            r.intTime,  r.average, r.smooth};
}

// Waits for the host thread of the previous measurement to be released;
// false (logged) when it still waits after the last wait.
bool PreviousEnded(Spectrometer& record, const std::string& serial) {
  const MeasureThread& measureThread = record.Shadow().measureThread;
  for (int remaining = kPreviousMeasurementWaits - 1; remaining >= 0 && measureThread.Running();
       --remaining) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug, texts::measure::kPreviousWaiting,
                serial.c_str(), remaining);
    platform::SleepMs(kPreviousMeasurementWait.Ms());
  }
  if (!measureThread.Running()) return true;
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn, texts::measure::kPreviousStillWaiting,
              serial.c_str());
  return false;
}

// Keeps the start's parameters for its completion, then hands the host
// thread's reference to the record, for the start's time on its terms.
void HandOver(Spectrometer& record, const StartedMeasurement& started, void* reference) {
  {
    auto data = record.LockData();
    record.Shadow().started = started;
  }
  record.Shadow().measureThread.BeginStart(reference);
}

// Before a dark, closes the shutter and invalidates the spectra corrected
// with the old dark; before a reference or autotime, the sample corrected
// with the old reference. Answers the shutter's error (logged), else 0.
int InvalidateCorrected(Spectrometer& record, const Device& device, std::int32_t specType,
                        const std::string& serial) {
  SpectrometerBlock& r = record.Block();
  if (specType == kSpecDark) {
    if (const int result =
            MoveShutter(device, kShutterClosed, texts::measure::kShutterNotClosed, serial);
        result != 0)
      return result;
    {
      auto data = record.LockData();
      r.reference.base.valid = 0;
      r.sample.base.valid = 0;
    }
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug, texts::measure::kShutterClosed,
                serial.c_str());
  } else if (specType == kSpecReference || specType == kSpecAutotime) {
    auto data = record.LockData();
    r.sample.base.valid = 0;
  }
  return 0;
}

// The strobe a measurement starts with: a dark starts without, its strobe
// switched off a strobe period before.
std::uint16_t StrobeOfStart(std::uint16_t strobe, const Device& device,
                            const StartedMeasurement& started) {
  if (started.specType != kSpecDark) return strobe;
  if (strobe != 0) {
    device.Call(&Communication::SetStrobe, static_cast<std::uint16_t>(0));
    platform::SleepMs(static_cast<std::uint32_t>(started.intTime / static_cast<float>(strobe)));
  }
  return 0;
}

// After a start the device refused: a dark opens the shutter again (logged
// when that fails too), any other type logs the refusal.
void AfterRefusedStart(const Device& device, const StartedMeasurement& started, int result,
                       const std::string& serial) {
  if (started.specType != kSpecDark) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn, texts::measure::kStartRefused, serial.c_str(),
                result, started.specType);
    return;
  }
  const int shutter = device.Call(&Communication::UseShutter, kShutterOpen, kNoSettling);
  if (shutter != 0) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn, texts::measure::kShutterNotReopened,
                serial.c_str(), shutter, result);
  }
}

// The host thread's reference while the measurement starts: a failure
// gives it back without an interrupt, whoever meanwhile ended the wait
// (nothing was started, so nothing may wake the host's thread); so does
// any other way out of the start but its success.
class StartingThread {
 public:
  StartingThread(Spectrometer& record, JavaCallbacks* callbacks) noexcept
      : record_(record), callbacks_(callbacks) {}
  ~StartingThread() { GiveBack(); }
  StartingThread(const StartingThread&) = delete;
  StartingThread& operator=(const StartingThread&) = delete;

  void GiveBack() noexcept {
    if (std::exchange(settled_, true)) return;
    void* own = record_.Shadow().measureThread.StartFailed();
    if (own == nullptr || callbacks_ == nullptr) return;
    try {
      callbacks_->ReleaseThreadReference(own);
    } catch (...) {
      // Nothing to undo: the record no longer names the thread.
    }
  }
  // The start succeeded: the wake-up to pay now when the wait was ended
  // meanwhile, else nothing (the thread waits for the completion).
  MeasureThread::Taken Started() {
    settled_ = true;
    return record_.Shadow().measureThread.Started();
  }

 private:
  Spectrometer& record_;
  JavaCallbacks* callbacks_;
  bool settled_ = false;
};

}  // namespace

namespace {

// Whether a thread reference names the host thread `thread`.
std::function<bool(void*)> SameThreadAs(SpectrometerList& list, JNIEnv_* env, void* thread) {
  JavaCallbacks* callbacks = list.Callbacks();
  return [callbacks, env, thread](void* reference) {
    return callbacks != nullptr ? callbacks->SameThread(env, reference, thread)
                                : reference == thread;
  };
}

}  // namespace

int CancelEarlierWakeUps(SpectrometerList& list, JNIEnv_* env, void* thread) {
  if (thread == nullptr) return 0;
  const std::function<bool(void*)> same = SameThreadAs(list, env, thread);
  // The slots first, then the wake-ups taken from them: a slot's take
  // makes its wake-up owed before it lets go of the slot.
  std::vector<void*> cancelled;
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (void* reference = list.Shadow(slot).measureThread.Abandon(same))
      cancelled.push_back(reference);
  }
  for (void* reference : OwedWakeUps::OfProcess().Cancel(same)) cancelled.push_back(reference);
  if (cancelled.empty()) return 0;
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug, texts::measure::kEarlierWakeUpsCancelled,
              static_cast<int>(cancelled.size()));
  if (JavaCallbacks* callbacks = list.Callbacks()) {
    for (void* reference : cancelled) callbacks->ReleaseThreadReference(reference);
  }
  return static_cast<int>(cancelled.size());
}

bool EarlierDeliveriesEnded(SpectrometerList& list, JNIEnv_* env, void* thread, int waits,
                            const std::function<std::string()>& serial) {
  if (thread == nullptr) return true;
  const std::function<bool(void*)> same = SameThreadAs(list, env, thread);
  OwedWakeUps& owed = OwedWakeUps::OfProcess();
  if (owed.AwaitDeliveries(same, std::chrono::milliseconds{0})) return true;
  for (int wait = 0; wait < waits; ++wait) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug, texts::measure::kPreviousWaiting,
                serial().c_str(), waits - 1 - wait);
    if (owed.AwaitDeliveries(same, std::chrono::milliseconds{kPreviousMeasurementWait.Ms()}))
      return true;
  }
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn,
              waits > 0 ? texts::measure::kPreviousStillWaiting
                        : texts::measure::kEarlierWakeUpBeingDelivered,
              serial().c_str());
  return false;
}

int MeasurementRoad::Measure(Spectrometer& record, JNIEnv_* env, void* thread) {
  SpectrometerBlock& r = record.Block();
  const std::string serial(SerialOf(r));
  if (!Usable(record)) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn, texts::measure::kNotUsable, serial.c_str(),
                r.valid, record.ActivatedHere() ? 1 : 0);
    return kNeutralNumber;
  }
  const std::optional<StartedMeasurement> prepared = PreparedStart(record, serial);
  if (!prepared) return kNeutralNumber;
  const StartedMeasurement& started = *prepared;
  if (!PreviousEnded(record, serial)) return kPreviousStillWaiting;
  JavaCallbacks* callbacks = Callbacks();
  void* reference = callbacks != nullptr ? callbacks->NewThreadReference(env, thread) : thread;
  if (reference == nullptr) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn, texts::measure::kNoThreadReference,
                serial.c_str());
    return kNoThreadReference;
  }
  HandOver(record, started, reference);
  MeasureThread& measureThread = record.Shadow().measureThread;
  const MeasureThread::FillTicket start = measureThread.AwaitMark();
  StartingThread starting(record, callbacks);
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug, texts::measure::kSpectrumType, serial.c_str(),
              started.specType);
  const Device device{list_.Communications(), r.communicationType, r.hmqHandle};
  if (const int shutter = InvalidateCorrected(record, device, started.specType, serial);
      shutter != 0) {
    starting.GiveBack();
    return shutter;
  }
  const std::uint16_t strobe = StrobeOfStart(r.strobe, device, started);
  // The start's mark, behind every message posted to the window before the
  // start is sent: a completion the window meets before it completes no
  // later measurement than its own.
  Communication* communication = list_.Communications().Of(r.communicationType);
  if (communication == nullptr || !communication->PostStartMark(record.Slot(), start))
    measureThread.Marked(start);
  const int result = device.Call(
      &Communication::Measure, static_cast<std::uint8_t>(started.channel), started.startPixel,
      started.endPixel, started.intTime, started.average, started.smooth, strobe);
  if (result != 0) {
    starting.GiveBack();
    AfterRefusedStart(device, started, result, serial);
    return result;
  }
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kInfo, texts::measure::kStarted, serial.c_str());
  // Ended while it started (its device removed, or already completed):
  // the thread is woken now.
  if (const MeasureThread::Taken ended = starting.Started();
      ended.claim == MeasureThread::Claim::kWakeUp) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug, texts::measure::kEndedDuringStart,
                serial.c_str());
    Interrupt(record, ended.wakeUp);
  }
  return 0;
}

namespace {

// What a completion takes of the waiting host thread (a wake-up to pay,
// or nothing when the start, still running, wakes it or the thread no
// longer waits) and the parameters its start used.
struct Completion {
  MeasureThread::Taken taken;
  MeasureThread::FillTicket fill = MeasureThread::kNoFill;  // to hand back once filled
  StartedMeasurement started;
};

// The completion takes the waiting thread at once: a stop that comes while
// it fills finds nobody to interrupt, and a measurement started after the
// stop is never woken by this completion. The parameters are read under
// the same lock that `measure` writes them under before it hands over its
// thread.  A completion that comes before the start has returned fills
// the spectrum all the same; the thread wakes once both the start has
// answered and the spectrum is filled.
Completion TakeCompletion(Spectrometer& record) {
  auto data = record.LockData();
  Completion completion;
  const MeasureThread::TakenToFill claimed = record.Shadow().measureThread.TakeToFill();
  completion.taken = claimed.taken;
  completion.fill = claimed.fill;
  completion.started = record.Shadow().started;
  return completion;
}

// Opens the shutter after a dark and empties the spectra corrected with
// the old dark; false (logged) when the shutter does not open.
bool ShutterOpenedAfterDark(Spectrometer& record, const Device& device, const std::string& serial) {
  if (MoveShutter(device, kShutterOpen, texts::completion::kShutterNotOpened, serial) != 0)
    return false;
  {
    auto data = record.LockData();
    record.Reference().Resize(0);
    record.Sample().Resize(0);
  }
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug, texts::completion::kShutterOpened,
              serial.c_str());
  return true;
}

std::size_t PixelsOf(const StartedMeasurement& m) {
  return static_cast<std::size_t>(m.endPixel - m.startPixel + 1);
}

// The library's scan, with room for whatever it holds: never less than the
// started range.
struct Scan {
  std::vector<double> counts;
  std::vector<std::int32_t> flags;
};

// Fetches the scan of the started range; nothing (logged) after a failed
// measurement or a fetch that copied nothing.
std::optional<Scan> FetchScan(Spectrometer& record, const Device& device,
                              const StartedMeasurement& m, std::int32_t code,
                              const std::string& serial) {
  if (code != 0) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn, texts::completion::kFailedMeasurement,
                serial.c_str(), code);
    return std::nullopt;
  }
  const std::size_t n = PixelsOf(m);
  const std::size_t room = std::max<std::size_t>(n, record.Block().noPixel);
  Scan scan{std::vector<double>(room, 0.0), std::vector<std::int32_t>(room, 0)};
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug, texts::completion::kBeforeFetch, serial.c_str());
  const int fetched =
      device.Call(&Communication::GetRawData, static_cast<std::uint8_t>(m.channel),
                  scan.counts.data(), scan.flags.data(), static_cast<std::uint32_t>(n));
  // The newer library answers 1 when it had a scan to copy, the older one
  // 0; any other answer leaves the buffers unfilled.
  const int copied = device.type == kUsb2Communication ? 1 : 0;
  if (fetched != copied) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn, texts::completion::kNothingFetched,
                serial.c_str(), fetched);
    return std::nullopt;
  }
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug, texts::completion::kFetched, serial.c_str());
  return scan;
}

// The wavelengths of the started range, from the channel's row of the
// wavelength table.
std::vector<double> WavelengthsOf(Spectrometer& record, const StartedMeasurement& m) {
  const std::vector<double>& table = record.Shadow().wavelengthTable;
  const std::size_t n = PixelsOf(m);
  std::vector<double> wavelengths(n, 0.0);
  const std::size_t row =
      static_cast<std::size_t>(m.channel) * record.Block().noPixel + m.startPixel;
  for (std::size_t i = 0; i < n && row + i < table.size(); ++i) wavelengths[i] = table[row + i];
  return wavelengths;
}

// The raw buffers keep the scan when they are still sized for it.
void KeepRawScan(RecordShadow& shadow, const StartedMeasurement& m, std::span<const double> counts,
                 std::span<const std::int32_t> flags, std::span<const double> wavelengths) {
  const std::size_t n = counts.size();
  const std::size_t row = static_cast<std::size_t>(m.channel) * n;
  if (shadow.scopeData.size() < row + n || shadow.saturatedData.size() < row + n ||
      shadow.wavelengthData.size() < row + n)
    return;
  const auto at = static_cast<std::ptrdiff_t>(row);
  std::copy(counts.begin(), counts.end(), shadow.scopeData.begin() + at);
  std::copy(flags.begin(), flags.end(), shadow.saturatedData.begin() + at);
  std::copy(wavelengths.begin(), wavelengths.end(), shadow.wavelengthData.begin() + at);
}

// What a fill step works with: the spectrum of the started type and the
// scan of the started range.
struct Fill {
  Spectrometer& record;
  const StartedMeasurement& m;
  const std::string& serial;
  Spectrum target;
  std::span<const double> counts;
  std::span<const std::int32_t> flags;

  int Count() const { return static_cast<int>(counts.size()); }
  // A spectrum corrected with `base` must lie inside it.
  bool Inside(Spectrum base) const {
    const SpectrumBlock& b = base.Block();
    return b.valid != 0 && m.startPixel >= b.startPix && m.endPixel <= b.endPix &&
           static_cast<std::size_t>(m.startPixel - b.startPix) + counts.size() <= b.size;
  }
};

// The texts of a spectrum filled as scanned.
struct AsScannedTexts {
  const char* counts;
  const char* flags;
};

// A dark or intensity: the scan's counts and flags as they are.
bool FillAsScanned(Fill& f, const AsScannedTexts& said) {
  f.target.SetCounts(f.counts, false);
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace, said.counts, f.serial.c_str(), f.Count());
  f.target.SetSaturated(f.flags);
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace, said.flags, f.serial.c_str(), f.Count());
  return true;
}

bool FillDark(Fill& f) {
  return FillAsScanned(f, {texts::completion::dark::kCounts, texts::completion::dark::kFlags});
}

bool FillIntensity(Fill& f) {
  return FillAsScanned(
      f, {texts::completion::intensity::kCounts, texts::completion::intensity::kFlags});
}

// A reference or autotime: corrected with the dark it lies in.
bool FillCorrectedByDark(Fill& f) {
  namespace said = texts::completion::reference;
  Spectrum darkSpectrum = f.record.Dark();
  if (!f.Inside(darkSpectrum)) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn, said::kNoDark, f.serial.c_str());
    return false;
  }
  SpectrumBlock& b = f.target.Block();
  b.offset = static_cast<std::uint16_t>(f.m.startPixel - darkSpectrum.Block().startPix);
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace, said::kOffset, f.serial.c_str(), b.offset);
  f.target.SetCountsDark(darkSpectrum.Buffers().counts);
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace, said::kDarkCounts, f.serial.c_str());
  f.target.SetCounts(f.counts, true);
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace, said::kCounts, f.serial.c_str(), f.Count());
  f.target.SetSaturated(f.flags, darkSpectrum.Buffers().saturated);
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace, said::kFlags, f.serial.c_str(), f.Count());
  return true;
}

// A sample: corrected with the reference it lies in and that reference's
// dark, then its transmittance and absorbance.
bool FillSample(Fill& f) {
  namespace said = texts::completion::sample;
  Spectrum referenceSpectrum = f.record.Reference();
  if (f.record.Block().dark.valid == 0 || !f.Inside(referenceSpectrum)) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn, said::kNoBase, f.serial.c_str());
    return false;
  }
  f.target.Block().offset =
      static_cast<std::uint16_t>(f.m.startPixel - referenceSpectrum.Block().startPix);
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace, said::kOffset, f.serial.c_str());
  f.target.SetCountsDark(referenceSpectrum.Buffers().countsDark);
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace, said::kDarkCounts, f.serial.c_str());
  f.target.SetCountsRef(referenceSpectrum.Buffers().counts);
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace, said::kReferenceCounts, f.serial.c_str());
  f.target.SetCounts(f.counts, true);
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace, said::kCounts, f.serial.c_str(), f.Count());
  f.target.SetSaturated(f.flags, referenceSpectrum.Buffers().saturated);
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace, said::kFlags, f.serial.c_str(), f.Count());
  f.target.CalcTransmittance();
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace, said::kTransmittance, f.serial.c_str());
  f.target.CalcAbsorbance();
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace, said::kAbsorbance, f.serial.c_str());
  return true;
}

// The spectrum a type fills and its fill step; false from the step leaves
// the spectrum invalid.
struct FillRoute {
  Spectrum (Spectrometer::*target)();
  bool (*fill)(Fill&);
};

FillRoute RouteOf(std::int32_t specType) {
  switch (specType) {
    case kSpecDark:
      return {&Spectrometer::Dark, FillDark};
    case kSpecReference:
    case kSpecAutotime:
      return {&Spectrometer::Reference, FillCorrectedByDark};
    case kSpecSample:
      return {&Spectrometer::Sample, FillSample};
    default:
      return {&Spectrometer::Intensity, FillIntensity};
  }
}

// Stamps and sizes the started spectrum and gives it the start's
// parameters and the range's wavelengths.
void SetProperties(Spectrum target, const StartedMeasurement& m,
                   std::span<const double> wavelengths, const std::string& serial) {
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug, texts::completion::kBeforeProperties,
              serial.c_str());
  SpectrumBlock& b = target.Block();
  target.SetTimeStamp();
  target.Resize(static_cast<std::uint16_t>(wavelengths.size()));
  b.average = m.average;
  b.channel = m.channel;
  b.startPix = m.startPixel;
  b.endPix = m.endPixel;
  b.intTime = m.intTime;
  b.smooth = m.smooth;
  b.specType = m.specType;
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug, texts::completion::kBeforeWavelengths,
              serial.c_str());
  target.SetWavelength(wavelengths);
}

// Under the data lock: keeps the scan in the raw buffers, sets the started
// spectrum's properties and wavelengths, then runs its type's fill step; a
// filled spectrum is valid.
void FillSpectrum(Spectrometer& record, const StartedMeasurement& m, const Scan& scan,
                  const std::string& serial) {
  auto lock = record.LockData();
  const std::size_t n = PixelsOf(m);
  const std::span<const double> counts(scan.counts.data(), n);
  const std::span<const std::int32_t> flags(scan.flags.data(), n);
  const std::vector<double> wavelengths = WavelengthsOf(record, m);
  KeepRawScan(record.Shadow(), m, counts, flags, wavelengths);
  const FillRoute route = RouteOf(m.specType);
  Fill f{record, m, serial, (record.*route.target)(), counts, flags};
  SetProperties(f.target, m, wavelengths, serial);
  if (route.fill(f)) f.target.Block().valid = 1;
}

}  // namespace

void MeasurementRoad::NewData(Spectrometer& record, std::int32_t code) {
  SpectrometerBlock& r = record.Block();
  const std::string serial(SerialOf(r));
  if (!Usable(record)) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn, texts::completion::kNotUsable, serial.c_str(),
                r.valid, record.ActivatedHere() ? 1 : 0);
    // Nothing can complete that measurement any more.
    WakeTaken(record, record.Shadow().measureThread.Take());
    return;
  }
  const Completion completion = TakeCompletion(record);
  if (completion.taken.claim == MeasureThread::Claim::kNobody) {
    // After a stop, or a run the library restarted itself: nobody waits.
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kError, texts::completion::kNobodyWaiting,
                serial.c_str());
    return;
  }
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug, texts::completion::kEvent, serial.c_str(), code);
  const StartedMeasurement& m = completion.started;
  const Device device{list_.Communications(), r.communicationType, r.hmqHandle};
  device.Call(&Communication::FinishMeasurement);
  // Without an open shutter the spectra are not fetched, but the host's
  // wait ends now: a lost device (whose error completion can come before
  // its removal) would otherwise leave it waiting with nobody left to wake
  // it.  A ticket this completion holds goes back however the fill ends.
  struct HandBack {
    MeasurementRoad& road;
    Spectrometer& record;
    MeasureThread::FillTicket fill;
    ~HandBack() {
      const MeasureThread::Taken taken = record.Shadow().measureThread.Filled(fill);
      try {
        road.WakeTaken(record, taken);
      } catch (...) {
        // The wake-up stays owed; the thread's next measurement cancels it.
      }
    }
  } handBack{*this, record, completion.fill};
  if (m.specType != kSpecDark || ShutterOpenedAfterDark(record, device, serial)) {
    if (const std::optional<Scan> scan = FetchScan(record, device, m, code, serial))
      FillSpectrum(record, m, *scan, serial);
  }
  WakeTaken(record, completion.taken);
}

void MeasurementRoad::WakeTaken(Spectrometer& record, const MeasureThread::Taken& taken) {
  if (taken.claim == MeasureThread::Claim::kWakeUp) Interrupt(record, taken.wakeUp);
}

void MeasurementRoad::Interrupt(Spectrometer& record, WakeUp wakeUp) {
  const std::string serial(SerialOf(record.Block()));
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace, texts::interrupt::kBefore, serial.c_str());
  JavaCallbacks* callbacks = Callbacks();
  ListMutex::RunAfterRelease([callbacks, wakeUp, serial] {
    try {
      OwedWakeUps::OfProcess().Deliver(wakeUp, callbacks);
    } catch (...) {
      PRISMOL_LOG(SpectrometerLog(), LogLevel::kError, texts::interrupt::kFailed, serial.c_str());
    }
  });
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace, texts::interrupt::kAfter, serial.c_str());
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace, texts::interrupt::kReleased, serial.c_str());
}

void MeasurementRoad::InterruptMeasureThread(Spectrometer& record) {
  WakeTaken(record, record.Shadow().measureThread.Take());
}

int MeasurementRoad::StopMeasuring(Spectrometer& record) {
  SpectrometerBlock& r = record.Block();
  if (!Usable(record)) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn, texts::stop::kNotUsable,
                std::string(SerialOf(r)).c_str(), r.valid, record.ActivatedHere() ? 1 : 0);
    return kNeutralNumber;
  }
  const CommunicationTable& comm = list_.Communications();
  const int result =
      comm.Call(r.communicationType, kNeutralNumber, &Communication::StopMeasure, r.hmqHandle);
  const MeasureThread::Taken taken = record.Shadow().measureThread.Take();
  if (taken.claim == MeasureThread::Claim::kWakeUp ||
      taken.claim == MeasureThread::Claim::kAbandoned) {
    std::int32_t specType;
    {
      auto data = record.LockData();
      specType = record.Shadow().started.specType;
    }
    // A dark ended early must not leave the shutter closed for the next one.
    if (specType == kSpecDark)
      comm.Call(r.communicationType, kNeutralNumber, &Communication::UseShutter, r.hmqHandle,
                kShutterOpen, kNoSettling);
    WakeTaken(record, taken);
  }
  return result;
}

namespace {

// The elements of a host array from `first` on (none when it starts beyond).
std::span<const double> From(const std::vector<double>& values, std::size_t first) {
  if (first >= values.size()) return {};
  return std::span<const double>(values).subspan(first);
}

// A host flag value truncated toward zero, kept within the integer range.
std::int32_t FlagOf(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kLimit = static_cast<double>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(std::clamp(value, -kLimit, kLimit));
}

// Logs an array whose length is not the spectrum's size.
void CheckLength(const std::string& serial, const char* text, std::size_t expected,
                 std::size_t length) {
  if (length == expected) return;
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kError, text, serial.c_str(), static_cast<int>(expected),
              static_cast<int>(length));
}

// The copy of a host spectrum into the record's dark or reference.
struct HostCopy {
  Spectrometer& record;
  const HostSpectrum& host;
  const std::string& serial;
  Spectrum target;
  std::size_t size = 0;             // the spectrum's values
  std::size_t first = 0;            // the channel's row in the host's arrays
  std::span<std::int32_t> flags{};  // the channel's row of the raw flags

  // Logs a field the host's object lacks; the copy ends there.
  bool Missing(const char* field) const {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kError, texts::host::kMissingField, serial.c_str(),
                field);
    return false;
  }
};

// The spectrum's size, for which the raw buffers and the spectrum are
// sized anew.
bool TakeSize(HostCopy& c) {
  if (!c.host.specSize) return c.Missing("specSize");
  if (*c.host.specSize < 0) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kError, texts::host::kBadSize, c.serial.c_str(),
                *c.host.specSize);
    return false;
  }
  c.size = static_cast<std::size_t>(*c.host.specSize);
  MeasurementRoad::ResetRawData(c.record, static_cast<int>(c.size));
  c.target.Resize(static_cast<std::uint16_t>(c.size));
  return true;
}

// The measurement fields, the channel and first pixel also into the record.
bool TakeFields(HostCopy& c, std::int32_t type) {
  const HostSpectrum& host = c.host;
  SpectrometerBlock& r = c.record.Block();
  SpectrumBlock& b = c.target.Block();
  if (!host.average) return c.Missing("average");
  b.average = *host.average;
  if (!host.channel) return c.Missing("channel");
  const std::int32_t channel = *host.channel;
  // The host's arrays are read from the channel's row; a raw row exists
  // only for a channel of the device.
  if (channel < 0 || static_cast<std::size_t>(channel) >= std::max<std::size_t>(Channels(r), 1)) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kError, texts::host::kBadChannel, c.serial.c_str(),
                channel);
    return false;
  }
  r.channel = channel;
  b.channel = channel;
  c.first = static_cast<std::size_t>(channel) * c.size;
  if (!host.startPix) return c.Missing("startPix");
  r.startPixel = static_cast<std::uint16_t>(*host.startPix);
  b.startPix = static_cast<std::uint16_t>(*host.startPix);
  if (!host.endPix) return c.Missing("endPix");
  b.endPix = static_cast<std::uint16_t>(*host.endPix);
  if (!host.intTime) return c.Missing("intTime");
  b.intTime = *host.intTime;
  if (!host.smooth) return c.Missing("smooth");
  b.smooth = static_cast<std::uint16_t>(*host.smooth);
  b.specType = type;
  return true;
}

// The wavelengths, the counts and the flags of the channel's row; the
// flags go to the raw row, which the spectrum takes them from.
bool TakeArrays(HostCopy& c) {
  const HostSpectrum& host = c.host;
  if (!host.wavelength) return c.Missing("wavelength");
  CheckLength(c.serial, texts::host::kWavelengthLength, c.size, host.wavelength->size());
  c.target.SetWavelength(From(*host.wavelength, c.first));
  if (!host.intensity) return c.Missing("intensity");
  CheckLength(c.serial, texts::host::kIntensityLength, c.size, host.intensity->size());
  c.target.SetCounts(From(*host.intensity, c.first), false);
  if (!host.saturated) return c.Missing("saturated");
  CheckLength(c.serial, texts::host::kFlagsLength, c.size, host.saturated->size());
  std::vector<std::int32_t>& rawFlags = c.record.Shadow().saturatedData;
  const std::span<const double> hostFlags = From(*host.saturated, c.first);
  if (rawFlags.size() >= c.first + c.size)
    c.flags = std::span<std::int32_t>(rawFlags).subspan(c.first, c.size);
  for (std::size_t i = 0; i < c.flags.size() && i < hostFlags.size(); ++i)
    c.flags[i] = FlagOf(hostFlags[i]);
  return true;
}

// A reference is corrected with the valid dark it lies in: its offset and
// flags from that dark, its dark counts from the host.
bool TakeReferenceDark(HostCopy& c) {
  Spectrum darkSpectrum = c.record.Dark();
  const SpectrumBlock& d = darkSpectrum.Block();
  SpectrumBlock& b = c.target.Block();
  if (d.valid == 0) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kError, texts::host::kNoDark, c.serial.c_str());
    return false;
  }
  if (b.startPix < d.startPix || b.startPix - d.startPix + c.size > d.size) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kError, texts::host::kOutsideDark, c.serial.c_str(),
                b.startPix, b.endPix, d.startPix, d.endPix);
    return false;
  }
  b.offset = static_cast<std::uint16_t>(b.startPix - d.startPix);
  c.target.SetSaturated(c.flags, darkSpectrum.Buffers().saturated);
  if (!c.host.intensityDark) return c.Missing("intensityDark");
  CheckLength(c.serial, texts::host::kDarkCountsLength, c.size, c.host.intensityDark->size());
  // The host's dark counts are the reference's own, sized like it.
  const std::span<const double> hostDark = From(*c.host.intensityDark, c.first);
  std::vector<double>& countsDark = c.target.Buffers().countsDark;
  for (std::size_t i = 0; i < countsDark.size() && i < hostDark.size(); ++i)
    countsDark[i] = hostDark[i];
  return true;
}

}  // namespace

int MeasurementRoad::SetSpectrum(Spectrometer& record, const HostSpectrum& host,
                                 std::int32_t type) {
  const std::string serial(SerialOf(record.Block()));
  if (type != kSpecDark && type != kSpecReference) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn, texts::host::kBadType, serial.c_str(), type);
    return kNeutralNumber;
  }
  auto data = record.LockData();
  HostCopy copy{record, host, serial, type == kSpecDark ? record.Dark() : record.Reference()};
  if (!TakeSize(copy) || !TakeFields(copy, type) || !TakeArrays(copy)) return kNeutralNumber;
  if (type == kSpecDark) {
    copy.target.SetSaturated(copy.flags);
  } else if (!TakeReferenceDark(copy)) {
    return kNeutralNumber;
  }
  copy.target.Block().valid = 1;
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug, texts::host::kSet, serial.c_str(), type);
  return 0;
}

}  // namespace prismol
