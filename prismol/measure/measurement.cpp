#include "prismol/measure/measurement.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "prismol/list/callbacks.hpp"
#include "prismol/log/log_text.hpp"
#include "prismol/log/private_logger.hpp"

namespace prismol {

namespace {

constexpr const char* kParameterText =
    "; Spektrumtyp: %d, Startwellenlänge: %f, Endwellenlänge: %f, Integrationszeit: %f, Average "
    "%d, Smooth %d, Kanal: %d";

std::atomic_ref<void*> WaitingThread(Spectrometer& record) {
  return std::atomic_ref<void*>(record.Shadow().measureThread);
}

bool Usable(Spectrometer& record) { return record.Block().valid != 0 && record.ActivatedHere(); }

std::size_t Channels(const SpectrometerBlock& r) {
  return static_cast<std::size_t>(std::clamp(r.noChannel, 0, kMaxChannels));
}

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
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug, "resetRawData -- m_WavelengthData alloziert %d",
              n);
  shadow.scopeData.assign(values, 0.0);
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug, "resetRawData -- m_ScopeData alloziert %d", n);
  shadow.saturatedData.assign(values, 0);
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug, "resetRawData -- m_SaturatedData alloziert %d",
              n);
}

int MeasurementRoad::PrepareMeasure(Spectrometer& record, std::int32_t specType, double startWL,
                                    double endWL, float intTime, std::int32_t average,
                                    std::int16_t smoothValue, std::int32_t channel) {
  const std::uint16_t smooth = static_cast<std::uint16_t>(smoothValue);
  auto data = record.LockData();
  SpectrometerBlock& r = record.Block();
  const std::string serial(SerialOf(r));
  auto fail = [&](int code, const char* text) {
    const std::string format =
        std::string("prepareMeasure -- %d - Spektrometer %s ") + text + kParameterText;
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn, format.c_str(), code, serial.c_str(), specType,
                startWL, endWL, intTime, average, smooth, channel);
    return code;
  };
  const SpectrumBlock& dark = r.dark;
  const SpectrumBlock& reference = r.reference.base;
  const bool calibration = specType == kSpecCalibration;
  if (!Usable(record)) return fail(kNotUsable, "ist ungültig oder nicht aktiviert");
  if (specType < kSpecDark || specType > kSpecCalibration)
    return fail(kBadSpecType, "falscher Spektrentyp");
  if (specType == kSpecAutotime && dark.valid == 0)
    return fail(kAutotimeWithoutDark, "ungültiges Darkspektrum (bei Autotimespektrum)");
  if (specType == kSpecReference && dark.valid == 0)
    return fail(kReferenceWithoutDark, "ungültiges Darkspektrum (bei Referenzspektrum)");
  if (specType == kSpecSample && (dark.valid == 0 || reference.valid == 0))
    return fail(kSampleWithoutDarkOrReference,
                "ungültiges Dark- oder Referenzspektrum (bei Probespektrum)");
  if (!calibration && endWL < startWL) return fail(kStartAboveEnd, "StartWL > EndWL");
  if (!calibration && (startWL < r.minWavelength || startWL > r.maxWavelength))
    return fail(kStartOutsideRange, "StartWL <min.WL oder >maxWL");
  if (!calibration && (endWL < r.minWavelength || endWL > r.maxWavelength))
    return fail(kEndOutsideRange, "EndWL <min.WL oder >maxWL");
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
              "prepareMeasure -- Kommunikationstyp: %d, Seriennummer %s, hmqHandle %d",
              r.communicationType, serial.c_str(), r.hmqHandle);
  const CommunicationTable& comm = list_.Communications();
  if (!comm.Call(r.communicationType, false, &Communication::IntTimeIsValid, r.hmqHandle, intTime))
    return fail(kBadIntegrationTime, "Integrationszeit nicht möglich");
  if (!comm.Call(r.communicationType, false, &Communication::AverageIsValid, average))
    return fail(kBadAverage, "Anzahl Spektren nicht möglich");
  if (smooth > r.noPixel) return fail(kSmoothTooWide, "Glättung nicht möglich (>noPixel)");
  if (calibration && smooth > 0)
    return fail(kCalibrationWithSmooth, "Kalibration mit Glättung nicht möglich (muss 0 sein)");
  if (channel < 0 || channel >= r.noChannel) return fail(kBadChannel, "Messkanal nicht möglich");
  if (!calibration) {
    const auto c = static_cast<std::uint16_t>(channel);
    const std::uint16_t s = record.WaveLengthToPixel(c, startWL, true);
    const std::uint16_t e = record.WaveLengthToPixel(c, endWL, false);
    r.startPixel = s;
    r.endPixel = e;
    if (s == kNoPixel || e == kNoPixel)
      return fail(kBadPixels, "Start- und Endpixel) sind ungültig");
    if (specType == kSpecReference) {
      if (s < dark.startPix || e > dark.endPix)
        return fail(kReferencePixelsOutsideDark,
                    "Dark- und Referenzparameter (Pixel) passen nicht überein");
      if (intTime != dark.intTime)
        return fail(kReferenceIntTimeDiffers,
                    "Dark- und Referenzparameter (Integrationszeit) passen nicht überein");
      if (smooth != dark.smooth)
        return fail(kReferenceSmoothDiffers,
                    "Dark- und Referenzparameter (Glättung) passen nicht überein");
    }
    if (specType == kSpecSample) {
      if (s < reference.startPix || e > reference.endPix)
        return fail(kSamplePixelsOutsideReference,
                    "Probe- und Referenzparameter (Pixel) passen nicht überein");
      if (intTime != dark.intTime)
        return fail(kSampleDarkIntTimeDiffers,
                    "Probe- und Darkparameter (Integrationszeit) passen nicht überein");
      if (intTime != reference.intTime)
        return fail(kSampleReferenceIntTimeDiffers,
                    "Probe- und Referenzparameter (Integrationszeit) passen nicht überein");
      if (smooth != dark.smooth)
        return fail(kSampleDarkSmoothDiffers,
                    "Probe- und Darkparameter (Glättung) passen nicht überein");
      if (smooth != reference.smooth)
        return fail(kSampleReferenceSmoothDiffers,
                    "Probe- und Referenzparameter (Glättung) passen nicht überein");
    }
  }
  r.specType = specType;
  r.intTime = intTime;
  r.average = average;
  r.smooth = smooth;
  r.channel = channel;
  if (calibration) {
    const std::vector<double>& table = record.Shadow().wavelengthTable;
    r.startPixel = 0;
    r.endPixel = static_cast<std::uint16_t>(r.noPixel - 1);
    r.startWL = table.empty() ? 0.0 : table[0];
    r.endWL = r.noPixel <= table.size() ? table[r.noPixel - 1] : 0.0;
  } else {
    r.startWL = startWL;
    r.endWL = endWL;
  }
  const int n = r.endPixel - r.startPixel + 1;
  PRISMOL_LOG(
      SpectrometerLog(), LogLevel::kDebug,
      "prepareMeasure -- Spektrometer %s vor resetRawData mit Spektrengrösse %d Pixel; SpecType: "
      "%d, StartPixel: %d (%f), EndPixel: %d (%f), IntTime: %f, Average: %d, Smooth %d, strobe %d",
      serial.c_str(), n, r.specType, r.startPixel, r.startWL, r.endPixel, r.endWL, r.intTime,
      r.average, r.smooth, r.strobe);
  ResetRawData(record, n);
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug,
              "prepareMeasure -- erfolgreich auf Spektrometer %s; SpecType: %d, StartPixel: %d "
              "(%f), EndPixel: %d (%f), IntTime: %f, Average: %d, Smooth %d, strobe %d",
              serial.c_str(), r.specType, r.startPixel, r.startWL, r.endPixel, r.endWL, r.intTime,
              r.average, r.smooth, r.strobe);
  return kPrepareOk;
}

int MeasurementRoad::Measure(Spectrometer& record, JNIEnv_* env, void* thread) {
  SpectrometerBlock& r = record.Block();
  const std::string serial(SerialOf(r));
  if (!Usable(record)) {
    PRISMOL_LOG(
        SpectrometerLog(), LogLevel::kWarn,
        "measure -- kann nicht durchgeführt werden, Spektrometer %s, valid=%d, activated=%d",
        serial.c_str(), r.valid, record.ActivatedHere() ? 1 : 0);
    return kNeutralNumber;
  }
  StartedMeasurement started;
  {
    // Only a preparation whose buffers this process holds can be filled.
    auto data = record.LockData();
    const RecordShadow& shadow = record.Shadow();
    const bool range = r.startPixel <= r.endPixel && r.endPixel < r.noPixel;
    const bool channel = r.channel >= 0 && r.channel < r.noChannel && r.noChannel <= kMaxChannels;
    const std::size_t values =
        range && channel ? static_cast<std::size_t>(r.endPixel - r.startPixel + 1) * Channels(r)
                         : 0;
    if (values == 0 || shadow.scopeData.size() != values || shadow.saturatedData.size() != values ||
        shadow.wavelengthData.size() != values) {
      PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn,
                  "measure -- kann nicht durchgeführt werden, Spektrometer %s ist nicht "
                  "vorbereitet: StartPixel %d, EndPixel %d, Kanal %d",
                  serial.c_str(), r.startPixel, r.endPixel, r.channel);
      return kNeutralNumber;
    }
    started = {r.specType, r.channel, r.startPixel, r.endPixel, r.intTime, r.average, r.smooth};
  }
  for (int remaining = kPreviousMeasurementWaits - 1;
       remaining >= 0 && WaitingThread(record).load() != nullptr; --remaining) {
    PRISMOL_LOG(
        SpectrometerLog(), LogLevel::kDebug,
        "measure -- Spektrometer %s Messthread in Java ist noch nicht beendet, Wartezeit noch %ds",
        serial.c_str(), remaining);
    platform::SleepMs(kPreviousMeasurementWait.Ms());
  }
  if (WaitingThread(record).load() != nullptr) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn,
                "measure -- 4711 - kann nicht durchgeführt werden, Spektrometer %s, Messthread in "
                "Java nach 10s immer noch nicht beendet",
                serial.c_str());
    return kPreviousStillWaiting;
  }
  JavaCallbacks* callbacks = Callbacks();
  void* reference = callbacks != nullptr ? callbacks->NewThreadReference(env, thread) : thread;
  if (reference == nullptr) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn,
                "measure -- 4712 - kann nicht durchgeführt werden, Spektrometer %s, Messthread in "
                "Java kann nicht gefunden werden (NewGlobalRef==NULL)",
                serial.c_str());
    return kNoThreadReference;
  }
  {
    auto data = record.LockData();
    record.Shadow().started = started;
  }
  WaitingThread(record).store(reference);
  // Takes the reference back on a failure path, unless the other side did.
  auto giveBack = [&] {
    if (void* own = WaitingThread(record).exchange(nullptr); own != nullptr && callbacks != nullptr)
      callbacks->ReleaseThreadReference(own);
  };
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug, "measure -- Spektrometer %s Spektrentyp %d",
              serial.c_str(), started.specType);
  const CommunicationTable& comm = list_.Communications();
  const std::int32_t type = r.communicationType;
  const std::int32_t handle = r.hmqHandle;
  const bool dark = started.specType == kSpecDark;
  if (dark) {
    const int result = comm.Call(type, kNeutralNumber, &Communication::UseShutter, handle, 0,
                                 static_cast<int>(kShutterSettle.Ms()));
    if (result != 0) {
      PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn,
                  "measure -- Spektrometer %s, HMQ-Fehler beim shutter schließen %d",
                  serial.c_str(), result);
      giveBack();
      return result;
    }
    {
      auto data = record.LockData();
      r.reference.base.valid = 0;
      r.sample.base.valid = 0;
    }
    PRISMOL_LOG(
        SpectrometerLog(), LogLevel::kDebug,
        "measure -- Spektrometer %s Shutter geschlossen, ref+dark Spektren auf ungültig gesetzt",
        serial.c_str());
  } else if (started.specType == kSpecReference || started.specType == kSpecAutotime) {
    auto data = record.LockData();
    r.sample.base.valid = 0;
  }
  std::uint16_t strobe = r.strobe;
  if (dark) {
    if (strobe != 0) {
      comm.Call(type, kNeutralNumber, &Communication::SetStrobe, handle,
                static_cast<std::uint16_t>(0));
      platform::SleepMs(static_cast<std::uint32_t>(started.intTime / static_cast<float>(strobe)));
    }
    strobe = 0;
  }
  const int result =
      comm.Call(type, kNeutralNumber, &Communication::Measure, handle,
                static_cast<std::uint8_t>(started.channel), started.startPixel, started.endPixel,
                started.intTime, started.average, started.smooth, strobe);
  if (result != 0) {
    giveBack();
    if (dark) {
      const int shutter = comm.Call(type, kNeutralNumber, &Communication::UseShutter, handle, 1, 0);
      if (shutter != 0) {
        PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn,
                    "measure -- Spektrometer %s, HMQ-Fehler beim shutter öffnen %d nach Fehler bei "
                    "comm-measure %d",
                    serial.c_str(), shutter, result);
      }
    } else {
      PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn,
                  "measure -- Spektrometer %s, HMQ-Fehler bei comm-measure %d, Spektrumtyp %d, "
                  "Speicher wieder freigegeben, measureThread auf NULL gesetzt",
                  serial.c_str(), result, started.specType);
    }
    return result;
  }
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kInfo,
              "measure -- erfolgreich gestartet auf Spektrometer %s", serial.c_str());
  return 0;
}

void MeasurementRoad::NewData(Spectrometer& record, std::int32_t code) {
  SpectrometerBlock& r = record.Block();
  const std::string serial(SerialOf(r));
  if (!Usable(record)) {
    PRISMOL_LOG(
        SpectrometerLog(), LogLevel::kWarn,
        "newData -- ungültiges oder nicht aktiviertes Spektrometer %s, valid=%d, activated=%d",
        serial.c_str(), r.valid, record.ActivatedHere() ? 1 : 0);
    // Nothing can complete that measurement any more.
    if (void* waiting = WaitingThread(record).exchange(nullptr)) Interrupt(record, waiting);
    return;
  }
  // The completion takes the waiting thread at once: a stop that comes
  // while it fills finds nobody to interrupt, and a measurement started
  // after the stop is never woken by this completion. The parameters are
  // read under the same lock that `measure` writes them under before it
  // hands over its thread.
  void* waiting = nullptr;
  StartedMeasurement m;
  {
    auto data = record.LockData();
    waiting = WaitingThread(record).exchange(nullptr);
    m = record.Shadow().started;
  }
  if (waiting == nullptr) {
    // After a stop, or a run the library restarted itself: nobody waits.
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kError,
                "newData -- Spektrometer %s measureThread==NULL, sollte nicht auftreten",
                serial.c_str());
    return;
  }
  PRISMOL_LOG(
      SpectrometerLog(), LogLevel::kDebug,
      "newData -- WindowsEvent für Spektrometer %s: Code: %d (!=0, dann Fehler bei Messung)",
      serial.c_str(), code);
  const std::size_t n = static_cast<std::size_t>(m.endPixel - m.startPixel + 1);
  const CommunicationTable& comm = list_.Communications();
  const std::int32_t type = r.communicationType;
  const std::int32_t handle = r.hmqHandle;
  comm.Call(type, kNeutralNumber, &Communication::FinishMeasurement, handle);
  if (m.specType == kSpecDark) {
    const int shutter = comm.Call(type, kNeutralNumber, &Communication::UseShutter, handle, 1,
                                  static_cast<int>(kShutterSettle.Ms()));
    if (shutter != 0) {
      PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn,
                  "newData -- Spektrometer %s, HMQ-Fehler beim shutter öffnen %d, Spektren werden "
                  "nicht abgeholt.",
                  serial.c_str(), shutter);
      // The spectra are not fetched, but the host's wait ends now: a lost
      // device (whose error completion can come before its removal) would
      // otherwise leave it waiting with nobody left to wake it.
      Interrupt(record, waiting);
      return;
    }
    {
      auto data = record.LockData();
      record.Reference().Resize(0);
      record.Sample().Resize(0);
    }
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug,
                "newData -- Spektrometer %s Shutter geöffnet, ref+dark Spektren initialisiert",
                serial.c_str());
  }
  bool data = code == 0;
  if (!data) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn,
                "newData -- WindowsEvent für Spektrometer %s: Code: %d (INVALID_MEAS_DATA?)",
                serial.c_str(), code);
  }
  // Room for whatever the library's scan holds, never less than the
  // started range.
  const std::size_t room = std::max<std::size_t>(n, r.noPixel);
  std::vector<double> counts(room, 0.0);
  std::vector<std::int32_t> flags(room, 0);
  if (data) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug,
                "newData -- Spektrometer %s vor abholen der rohdaten", serial.c_str());
    const int fetched = comm.Call(type, kNeutralNumber, &Communication::GetRawData, handle,
                                  static_cast<std::uint8_t>(m.channel), counts.data(), flags.data(),
                                  static_cast<std::uint32_t>(n));
    // The newer library answers 1 when it had a scan to copy, the older
    // one 0; any other answer leaves the buffers unfilled.
    const int copied = type == kUsb2Communication ? 1 : 0;
    if (fetched != copied) {
      PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn,
                  "newData -- Spektrometer %s, keine Rohdaten abgeholt (Rückgabe %d), Spektrum "
                  "bleibt unverändert",
                  serial.c_str(), fetched);
      data = false;
    } else {
      PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug,
                  "newData -- Spektrometer %s Rohdaten erfolgreich abgeholt, kopieren des "
                  "Wellenlängenarrays",
                  serial.c_str());
    }
  }
  if (data) {
    auto lock = record.LockData();
    RecordShadow& shadow = record.Shadow();
    const std::size_t row = static_cast<std::size_t>(m.channel) * n;
    const std::span<const double> raw(counts.data(), n);
    const std::span<const std::int32_t> rawFlags(flags.data(), n);
    std::vector<double> wavelengths(n, 0.0);
    const std::size_t tableRow = static_cast<std::size_t>(m.channel) * r.noPixel + m.startPixel;
    for (std::size_t i = 0; i < n && tableRow + i < shadow.wavelengthTable.size(); ++i)
      wavelengths[i] = shadow.wavelengthTable[tableRow + i];
    // The raw buffers keep the scan when they are still sized for it.
    if (shadow.scopeData.size() >= row + n && shadow.saturatedData.size() >= row + n &&
        shadow.wavelengthData.size() >= row + n) {
      std::copy(raw.begin(), raw.end(),
                shadow.scopeData.begin() + static_cast<std::ptrdiff_t>(row));
      std::copy(rawFlags.begin(), rawFlags.end(),
                shadow.saturatedData.begin() + static_cast<std::ptrdiff_t>(row));
      std::copy(wavelengths.begin(), wavelengths.end(),
                shadow.wavelengthData.begin() + static_cast<std::ptrdiff_t>(row));
    }
    Spectrum target = m.specType == kSpecDark ? record.Dark()
                      : m.specType == kSpecReference || m.specType == kSpecAutotime
                          ? record.Reference()
                      : m.specType == kSpecSample ? record.Sample()
                                                  : record.Intensity();
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug,
                "newData -- Spektrometer %s vor Setzen der Spektreneigenschaften", serial.c_str());
    SpectrumBlock& b = target.Block();
    target.SetTimeStamp();
    target.Resize(static_cast<std::uint16_t>(n));
    b.average = m.average;
    b.channel = m.channel;
    b.startPix = m.startPixel;
    b.endPix = m.endPixel;
    b.intTime = m.intTime;
    b.smooth = m.smooth;
    b.specType = m.specType;
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug,
                "newData -- Spektrometer %s vor Setzen des Wellenlängenarrays", serial.c_str());
    target.SetWavelength(wavelengths);
    bool filled = false;
    const int count = static_cast<int>(n);
    // A spectrum corrected with `base` must lie inside it.
    auto inside = [&](Spectrum base) {
      const SpectrumBlock& bb = base.Block();
      return bb.valid != 0 && m.startPixel >= bb.startPix && m.endPixel <= bb.endPix &&
             static_cast<std::size_t>(m.startPixel - bb.startPix) + n <= bb.size;
    };
    switch (m.specType) {
      case kSpecDark:
        target.SetCounts(raw, false);
        PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
                    "newData -- Spektrometer %s DARK: counts gesetzt, Anzahl %d", serial.c_str(),
                    count);
        target.SetSaturated(rawFlags);
        PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
                    "newData -- Spektrometer %s DARK: saturated gesetzt, Anzahl %d", serial.c_str(),
                    count);
        filled = true;
        break;
      case kSpecReference:
      case kSpecAutotime: {
        Spectrum darkSpectrum = record.Dark();
        if (!inside(darkSpectrum)) {
          PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn,
                      "newData -- Spektrometer %s, REF/AUTOTIME: Darkspektrum ungültig",
                      serial.c_str());
          break;
        }
        b.offset = static_cast<std::uint16_t>(m.startPixel - darkSpectrum.Block().startPix);
        PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
                    "newData -- Spektrometer %s REF/AUTOTIME: offset gesetzt: %d", serial.c_str(),
                    b.offset);
        target.SetCountsDark(darkSpectrum.Buffers().counts);
        PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
                    "newData -- Spektrometer %s REF/AUTOTIME: countsDark gesetzt", serial.c_str());
        target.SetCounts(raw, true);
        PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
                    "newData -- Spektrometer %s REF/AUTOTIME: counts gesetzt, Anzahl %d",
                    serial.c_str(), count);
        target.SetSaturated(rawFlags, darkSpectrum.Buffers().saturated);
        PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
                    "newData -- Spektrometer %s REF/AUTOTIME: saturated gesetzt, Anzahl %d",
                    serial.c_str(), count);
        filled = true;
        break;
      }
      case kSpecSample: {
        Spectrum referenceSpectrum = record.Reference();
        if (r.dark.valid == 0 || !inside(referenceSpectrum)) {
          PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn,
                      "newData -- Spektrometer %s, SAMPLE: Dark- oder Referenzspektrum ungültig",
                      serial.c_str());
          break;
        }
        b.offset = static_cast<std::uint16_t>(m.startPixel - referenceSpectrum.Block().startPix);
        PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
                    "newData -- Spektrometer %s SAMPLE: offset gesetzt: ", serial.c_str());
        target.SetCountsDark(referenceSpectrum.Buffers().countsDark);
        PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
                    "newData -- Spektrometer %s SAMPLE: countsDark gesetzt", serial.c_str());
        target.SetCountsRef(referenceSpectrum.Buffers().counts);
        PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
                    "newData -- Spektrometer %s SAMPLE: countsRef gesetzt", serial.c_str());
        target.SetCounts(raw, true);
        PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
                    "newData -- Spektrometer %s SAMPLE: counts gesetzt, Anzahl %d", serial.c_str(),
                    count);
        target.SetSaturated(rawFlags, referenceSpectrum.Buffers().saturated);
        PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
                    "newData -- Spektrometer %s SAMPLE: saturated gesetzt, Anzahl %d",
                    serial.c_str(), count);
        target.CalcTransmittance();
        PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
                    "newData -- Spektrometer %s SAMPLE: Transmissionsspektrum berechnet",
                    serial.c_str());
        target.CalcAbsorbance();
        PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
                    "newData -- Spektrometer %s SAMPLE: Extinktionsspektrum berechnet",
                    serial.c_str());
        filled = true;
        break;
      }
      default:
        target.SetCounts(raw, false);
        PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
                    "newData -- Spektrometer %s INTENSITY: counts gesetzt, Anzahl %d",
                    serial.c_str(), count);
        target.SetSaturated(rawFlags);
        PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
                    "newData -- Spektrometer %s INTENSITY: saturated gesetzt, Anzahl %d",
                    serial.c_str(), count);
        filled = true;
        break;
    }
    if (filled) b.valid = 1;
  }
  Interrupt(record, waiting);
}

void MeasurementRoad::Interrupt(Spectrometer& record, void* waiting) {
  const std::string serial(SerialOf(record.Block()));
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
              "interruptMeasureThread -- Spektrometer %s nach Spektrenberechnung vor unterbrechen "
              "des measureThread",
              serial.c_str());
  JavaCallbacks* callbacks = Callbacks();
  ListMutex::RunAfterRelease([callbacks, waiting, serial] {
    try {
      if (callbacks != nullptr) callbacks->InterruptMeasurement(waiting);
    } catch (...) {
      PRISMOL_LOG(SpectrometerLog(), LogLevel::kError,
                  "interruptMeasureThread -- Spektrometer %s Exception während "
                  "communication->interruptMeasurement",
                  serial.c_str());
    }
  });
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
              "interruptMeasureThread -- Spektrometer %s nach Spektrenberechnung nach unterbrechen "
              "des measureThread",
              serial.c_str());
  PRISMOL_LOG(
      SpectrometerLog(), LogLevel::kTrace,
      "interruptMeasureThread -- Spektrometer %s nach Spektrenberechnung measureThread = NULL",
      serial.c_str());
}

void MeasurementRoad::InterruptMeasureThread(Spectrometer& record) {
  if (void* waiting = WaitingThread(record).exchange(nullptr)) Interrupt(record, waiting);
}

int MeasurementRoad::StopMeasuring(Spectrometer& record) {
  SpectrometerBlock& r = record.Block();
  if (!Usable(record)) {
    PRISMOL_LOG(
        SpectrometerLog(), LogLevel::kWarn,
        "stopMeasuring -- kann nicht durchgeführt werden, Spektrometer %s, valid=%d, activated=%d",
        std::string(SerialOf(r)).c_str(), r.valid, record.ActivatedHere() ? 1 : 0);
    return kNeutralNumber;
  }
  const CommunicationTable& comm = list_.Communications();
  const int result =
      comm.Call(r.communicationType, kNeutralNumber, &Communication::StopMeasure, r.hmqHandle);
  if (void* waiting = WaitingThread(record).exchange(nullptr)) {
    std::int32_t specType;
    {
      auto data = record.LockData();
      specType = record.Shadow().started.specType;
    }
    // A dark ended early must not leave the shutter closed for the next one.
    if (specType == kSpecDark)
      comm.Call(r.communicationType, kNeutralNumber, &Communication::UseShutter, r.hmqHandle, 1, 0);
    Interrupt(record, waiting);
  }
  return result;
}

int MeasurementRoad::SetSpectrum(Spectrometer& record, const HostSpectrum& host,
                                 std::int32_t type) {
  SpectrometerBlock& r = record.Block();
  const std::string serial(SerialOf(r));
  if (type != kSpecDark && type != kSpecReference) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn,
                "setSpectrum -- Spektrometer %s, Spektrentyp %d ist unzulässig (nur DARK/EFERENCE)",
                serial.c_str(), type);
    return kNeutralNumber;
  }
  auto missing = [&](const char* field) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kError,
                "setSpectrum -- Spektrometer %s, JNI-Feld %s nicht gefunden", serial.c_str(),
                field);
    return kNeutralNumber;
  };
  auto data = record.LockData();
  Spectrum target = type == kSpecDark ? record.Dark() : record.Reference();
  SpectrumBlock& b = target.Block();
  if (!host.specSize) return missing("specSize");
  if (*host.specSize < 0) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kError,
                "setSpectrum -- Spektrometer %s, specSize %d unzulässig", serial.c_str(),
                *host.specSize);
    return kNeutralNumber;
  }
  const auto s = static_cast<std::size_t>(*host.specSize);
  ResetRawData(record, static_cast<int>(s));
  target.Resize(static_cast<std::uint16_t>(s));
  if (!host.average) return missing("average");
  b.average = *host.average;
  if (!host.channel) return missing("channel");
  const std::int32_t channel = *host.channel;
  // The host's arrays are read from the channel's row; a raw row exists
  // only for a channel of the device.
  if (channel < 0 || static_cast<std::size_t>(channel) >= std::max<std::size_t>(Channels(r), 1)) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kError,
                "setSpectrum -- Spektrometer %s, Kanal %d unzulässig", serial.c_str(), channel);
    return kNeutralNumber;
  }
  r.channel = channel;
  b.channel = channel;
  if (!host.startPix) return missing("startPix");
  r.startPixel = static_cast<std::uint16_t>(*host.startPix);
  b.startPix = static_cast<std::uint16_t>(*host.startPix);
  if (!host.endPix) return missing("endPix");
  b.endPix = static_cast<std::uint16_t>(*host.endPix);
  if (!host.intTime) return missing("intTime");
  b.intTime = *host.intTime;
  if (!host.smooth) return missing("smooth");
  b.smooth = static_cast<std::uint16_t>(*host.smooth);
  b.specType = type;
  const std::size_t first = static_cast<std::size_t>(channel) * s;
  if (!host.wavelength) return missing("wavelength");
  CheckLength(
      serial,
      "setSpectrum -- Spektrometer %s, Arraygrösse wavelength in Java %d, Anzahl Elemente: %d", s,
      host.wavelength->size());
  target.SetWavelength(From(*host.wavelength, first));
  if (!host.intensity) return missing("intensity");
  CheckLength(
      serial,
      "setSpectrum -- Spektrometer %s, Arraygrösse intensity in Java %d, Anzahl Elemente: %d", s,
      host.intensity->size());
  target.SetCounts(From(*host.intensity, first), false);
  if (!host.saturated) return missing("saturated");
  CheckLength(serial,
              "setSpectrum -- Spektrometer %s, Arraygrösse saturated Java %d, Anzahl Elemente: %d",
              s, host.saturated->size());
  std::vector<std::int32_t>& rawFlags = record.Shadow().saturatedData;
  const std::span<const double> hostFlags = From(*host.saturated, first);
  std::span<std::int32_t> row;
  if (rawFlags.size() >= first + s) row = std::span<std::int32_t>(rawFlags).subspan(first, s);
  for (std::size_t i = 0; i < row.size() && i < hostFlags.size(); ++i)
    row[i] = FlagOf(hostFlags[i]);
  if (type == kSpecDark) {
    target.SetSaturated(row);
  } else {
    Spectrum darkSpectrum = record.Dark();
    const SpectrumBlock& d = darkSpectrum.Block();
    if (d.valid == 0) {
      PRISMOL_LOG(SpectrometerLog(), LogLevel::kError,
                  "setSpectrum -- Spektrometer %s, reference.setsaturated - DARK Spektrum ungültig",
                  serial.c_str());
      return kNeutralNumber;
    }
    // The reference is corrected with this dark: it must lie inside it.
    if (b.startPix < d.startPix || b.startPix - d.startPix + s > d.size) {
      PRISMOL_LOG(SpectrometerLog(), LogLevel::kError,
                  "setSpectrum -- Spektrometer %s, Referenz (Pixel %d bis %d) liegt nicht im DARK "
                  "Spektrum (Pixel %d bis %d)",
                  serial.c_str(), b.startPix, b.endPix, d.startPix, d.endPix);
      return kNeutralNumber;
    }
    b.offset = static_cast<std::uint16_t>(b.startPix - d.startPix);
    target.SetSaturated(row, darkSpectrum.Buffers().saturated);
    if (!host.intensityDark) return missing("intensityDark");
    CheckLength(
        serial,
        "setSpectrum -- Spektrometer %s, Arraygrösse intensityDark Java %d, Anzahl Elemente: %d", s,
        host.intensityDark->size());
    // The host's dark counts are the reference's own, sized like it.
    const std::span<const double> hostDark = From(*host.intensityDark, first);
    std::vector<double>& countsDark = target.Buffers().countsDark;
    for (std::size_t i = 0; i < countsDark.size() && i < hostDark.size(); ++i)
      countsDark[i] = hostDark[i];
  }
  b.valid = 1;
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug,
              "setSpectrum -- Spektrometer %s, Spektrentyp %d erfolgreich gesetzt", serial.c_str(),
              type);
  return 0;
}

}  // namespace prismol
