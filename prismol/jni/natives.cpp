// The 27 native methods of the host's NativeCalls class, exported for both
// host packages (54 names): each export is the entry frame around the one
// implementation of its method.
#include <jni.h>

#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/export.hpp"
#include "platform/jni/jni_arrays.hpp"
#include "platform/jni/jni_calls.hpp"
#include "platform/jni/jni_refs.hpp"
#include "platform/jni/jni_text.hpp"
#include "prismol/devices/window_thread.hpp"
#include "prismol/jni/bridge.hpp"
#include "prismol/jni/entry_frame.hpp"
#include "prismol/jni/record_access.hpp"
#include "prismol/jni/result_objects.hpp"
#include "prismol/jni/thread_status.hpp"
#include "prismol/lifecycle.hpp"
#include "prismol/list/spectrometer.hpp"
#include "prismol/list/spectrometer_list.hpp"
#include "prismol/log/log_text.hpp"
#include "prismol/log/private_logger.hpp"
#include "prismol/log/process_logger.hpp"
#include "prismol/measure/calibration.hpp"
#include "prismol/measure/measurement.hpp"
#include "prismol/measure/measuring_points.hpp"

namespace prismol {
namespace {

using platform::jni::LocalRef;

constexpr int kExceptionNumber = -10001;
constexpr jint kStopNotOwner = 0;
constexpr std::uint32_t kLowSixteenBits = 0xFFFF;

// The modified UTF-8 form of a Java string for the duration of a call (the
// form of serial numbers: a NUL or a character outside the BMP in one
// matches no device).
class UtfText {
 public:
  UtfText(JNIEnv* env, jstring text) : env_(env), text_(text) {
    if (text_ != nullptr) chars_ = env_->GetStringUTFChars(text_, nullptr);
  }
  ~UtfText() {
    if (chars_ != nullptr) env_->ReleaseStringUTFChars(text_, chars_);
  }
  UtfText(const UtfText&) = delete;
  UtfText& operator=(const UtfText&) = delete;
  bool Ok() const noexcept { return chars_ != nullptr; }
  const char* c_str() const noexcept { return chars_ != nullptr ? chars_ : ""; }
  std::string_view View() const noexcept { return c_str(); }

 private:
  JNIEnv* env_;
  jstring text_;
  const char* chars_ = nullptr;
};

bool ChannelInRange(jint channel) { return channel >= 0 && channel < kMaxChannels; }

// The per-spectrometer pattern: entry log, look-up, owner check (which also
// requires an instance handed out in this process), the work, and the
// catch-all handler with the method's exception value.
template <class R, class Work>
R ForSpectrometer(JNIEnv* env, const char* method, jint instance, jstring serial, bool ownerCheck,
                  R notOwner, R exception, Work&& work) noexcept {
  try {
    PRISMOL_LOG(JniCallsLog(), LogLevel::kTrace, "%s -- Eintritt", method);
    SpectrometerList* list = Bridge().list;
    if (list == nullptr || serial == nullptr) return notOwner;
    UtfText serialNumber(env, serial);
    if (!serialNumber.Ok()) return notOwner;
    const int slot = list->FindBySerial(serialNumber.View());
    if (slot == kNoSlot) return notOwner;
    Spectrometer record = list->Record(slot);
    if (ownerCheck && !record.OwnedBy(instance)) return notOwner;
    return work(record, serialNumber);
  } catch (...) {
    PRISMOL_LOG(JniCallsLog(), LogLevel::kWarn, "%s -- Exception", method);
    return exception;
  }
}

// Same for methods without a result.
template <class Work>
void ForSpectrometerVoid(JNIEnv* env, const char* method, jint instance, jstring serial,
                         Work&& work) noexcept {
  ForSpectrometer<int>(env, method, instance, serial, true, 0, 0,
                       [&](Spectrometer& record, const UtfText& sn) {
                         work(record, sn);
                         return 0;
                       });
}

// ---- lifecycle

// A path for the file system: the exact UTF-8 of the Java string, so that
// a character outside the BMP names its file (its modified UTF-8 form, two
// encoded surrogates, names none).  A text without a file-system form (a
// NUL character, which would end the name early, or a lone surrogate) keeps
// its modified UTF-8 form, which names no file.  Null gives nothing.
std::optional<std::string> PathText(JNIEnv* env, jstring text) {
  if (text == nullptr) return std::nullopt;
  std::optional<std::string> exact = platform::jni::Utf8OfString(env, text);
  if (exact && exact->find('\0') == std::string::npos) return exact;
  UtfText modified(env, text);
  if (!modified.Ok()) return std::nullopt;
  return std::string(modified.View());
}

jlong StartInstance(JNIEnv* env, const char* method, jstring configFile,
                    jstring logDirectory) noexcept {
  try {
    {
      const std::optional<std::string> config = PathText(env, configFile);
      const std::optional<std::string> directory = PathText(env, logDirectory);
      if (config && !config->empty())
        ProcessLogger::Instance().Configure(*config, directory ? *directory : std::string());
      PRISMOL_LOG(JniCallsLog(), LogLevel::kTrace, "%s -- Eintritt", method);
    }
    Lifecycle* lifecycle = Bridge().lifecycle;
    return lifecycle == nullptr ? 0 : static_cast<jlong>(lifecycle->Init(env));
  } catch (...) {
    PRISMOL_LOG(JniCallsLog(), LogLevel::kWarn, "%s -- Exception", method);
    return kExceptionNumber;
  }
}

jlong nInit(JNIEnv* env, jstring logConfigFile, jstring logDirectory) {
  return StartInstance(env, "nInit", logConfigFile, logDirectory);
}

jlong nInitEx(JNIEnv* env, jstring logDirectory, jstring logConfigFile, jint) {
  return StartInstance(env, "nInitEx", logConfigFile, logDirectory);
}

jboolean nExit(JNIEnv* env, jint instance) {
  try {
    PRISMOL_LOG(JniCallsLog(), LogLevel::kTrace, "nExit -- Eintritt");
    Lifecycle* lifecycle = Bridge().lifecycle;
    return lifecycle != nullptr && lifecycle->Exit(env, instance) ? JNI_TRUE : JNI_FALSE;
  } catch (...) {
    PRISMOL_LOG(JniCallsLog(), LogLevel::kWarn, "nExit -- Exception");
    return JNI_FALSE;
  }
}

jobjectArray nGetAllSerialNumbersOfSpectrometers(JNIEnv* env) {
  try {
    PRISMOL_LOG(JniCallsLog(), LogLevel::kTrace, "nGetAllSerialNumbersOfSpectrometers -- Eintritt");
    SpectrometerList* list = Bridge().list;
    if (list == nullptr) return nullptr;
    // A snapshot under the list mutex; the Java array is made after it.
    std::vector<std::string> serials;
    {
      ListLock lock(list->Mutex());
      if (!lock.Held()) {
        PRISMOL_LOG(JniCallsLog(), LogLevel::kWarn,
                    "nGetAllSerialNumbersOfSpectrometers -- Auf globale Spektrometerliste konnte "
                    "nicht zugegriffen werden");
        return nullptr;
      }
      for (const SpectrometerBlock& record : list->Block().records) {
        if (record.valid != 0) serials.emplace_back(SerialOf(record));
      }
    }
    // Every reference but the array's goes with the frame.
    platform::jni::LocalFrame frame(env);
    jclass stringClass = platform::jni::FindClass(env, "java/lang/String");
    jobjectArray array =
        env->NewObjectArray(static_cast<jsize>(serials.size()), stringClass, nullptr);
    if (array == nullptr) {
      PRISMOL_LOG(
          JniCallsLog(), LogLevel::kWarn,
          "nGetAllSerialNumbersOfSpectrometers -- Stringarray konnte nicht angelegt werden");
      return nullptr;
    }
    for (std::size_t i = 0; i < serials.size(); ++i) {
      jstring text = env->NewStringUTF(serials[i].c_str());
      platform::jni::ThrowIfPending(env);
      env->SetObjectArrayElement(array, static_cast<jsize>(i), text);
      env->DeleteLocalRef(text);
    }
    return static_cast<jobjectArray>(frame.Pop(array));
  } catch (...) {
    PRISMOL_LOG(JniCallsLog(), LogLevel::kWarn, "nGetAllSerialNumbersOfSpectrometers -- Exception");
    return nullptr;
  }
}

// ---- list operations

jboolean nActivate(JNIEnv* env, jint instance, jstring serial) {
  return ForSpectrometer<jboolean>(env, "nActivate", instance, serial, false, JNI_FALSE, JNI_FALSE,
                                   [&](Spectrometer& record, const UtfText&) -> jboolean {
                                     return record.Activate(instance, true) ? JNI_TRUE : JNI_FALSE;
                                   });
}

jboolean nDeactivate(JNIEnv* env, jint instance, jstring serial) {
  return ForSpectrometer<jboolean>(env, "nDeactivate", instance, serial, false, JNI_FALSE,
                                   JNI_FALSE,
                                   [&](Spectrometer& record, const UtfText&) -> jboolean {
                                     return record.Deactivate(instance) ? JNI_TRUE : JNI_FALSE;
                                   });
}

jboolean nReserveSpectrometer(JNIEnv* env, jint instance, jstring serial) {
  return ForSpectrometer<jboolean>(env, "nReserveSpectrometer", instance, serial, false, JNI_FALSE,
                                   JNI_FALSE,
                                   [&](Spectrometer& record, const UtfText&) -> jboolean {
                                     return record.Reserve(instance) ? JNI_TRUE : JNI_FALSE;
                                   });
}

jboolean nUnReserveSpectrometer(JNIEnv* env, jint instance, jstring serial) {
  return ForSpectrometer<jboolean>(env, "nUnReserveSpectrometer", instance, serial, true, JNI_FALSE,
                                   JNI_FALSE,
                                   [&](Spectrometer& record, const UtfText&) -> jboolean {
                                     return record.UnReserve(instance) ? JNI_TRUE : JNI_FALSE;
                                   });
}

// ---- measurement

jint nPrepareMeasure(JNIEnv* env, jint instance, jstring serial, jint spectrumType,
                     jdouble startWavelength, jdouble endWavelength, jfloat integrationTime,
                     jint average, jint smooth, jint channel) {
  // The smoothing width crosses as its low 16 bits, signed.
  const auto smooth16 =
      static_cast<std::int16_t>(static_cast<std::uint32_t>(smooth) & kLowSixteenBits);
  return ForSpectrometer<jint>(
      env, "nPrepareMeasure", instance, serial, true, kNeutralNumber, kExceptionNumber,
      [&](Spectrometer& record, const UtfText& sn) -> jint {
        PRISMOL_LOG(JniCallsLog(), LogLevel::kTrace,
                    "nPrepareMeasure -- Eintritt, Spektrometer %s; SpecType: %d, StartWL %f, "
                    "EndWL: %f, IntTime: %f, "
                    "Average: %d, Smooth %d",
                    sn.c_str(), static_cast<int>(spectrumType), startWavelength, endWavelength,
                    static_cast<double>(integrationTime), static_cast<int>(average),
                    static_cast<int>(smooth16));
        return record.PrepareMeasure(spectrumType, startWavelength, endWavelength, integrationTime,
                                     average, smooth16, channel);
      });
}

jint nMeasure(JNIEnv* env, jint instance, jstring serial, jobject measuringThread) {
  return ForSpectrometer<jint>(env, "nMeasure", instance, serial, true, kNeutralNumber,
                               kExceptionNumber, [&](Spectrometer& record, const UtfText&) -> jint {
                                 return record.Measure(env, measuringThread);
                               });
}

// Before anything else, before the entry mutex too: a thread that starts a
// measurement has stopped waiting for its earlier ones, whose wake-ups
// would now be wrong signals to it (a completion or removal may be waiting
// for the list mutex with its interrupt).  A wake-up whose interrupt
// another thread is already delivering cannot be taken back, and the new
// measurement may not start before it has landed:
// - the measuring thread itself, outside any native call and not a window
//   thread, waits for it as for a previous measurement, and its interrupt
//   status is then as it was before the call (the earlier wake-up's
//   signal is taken back);
// - a thread inside a native call (a host's interrupt() or callback
//   calling nMeasure) or a window thread holds what the delivered host code
//   may need (the entry mutex, or the end of the bridge waiting for it),
//   and a thread naming another thread cannot take that thread's signal
//   back: they do not wait.
// When the delivery has not landed (after the last wait, or at once for
// those that do not wait) nothing starts and the call answers 4711.  A
// delivery running on the calling thread (a wake-up whose interrupt()
// measures again) is no earlier signal to take back: it lands as its host
// code chooses.  0 to go on; -10001 (logged) when the cancellation failed.
jint TakeBackEarlierWakeUps(JNIEnv* env, jstring serial, jobject measuringThread) noexcept {
  try {
    SpectrometerList* list = Bridge().list;
    if (list == nullptr) return 0;
    const std::optional<bool> interrupted = InsideNative() || WindowThread::OnThisThread()
                                                ? std::nullopt
                                                : OwnInterruptStatus(env, measuringThread);
    CancelEarlierWakeUps(*list, env, measuringThread);
    const auto serialText = [env, serial] {
      return serial != nullptr ? std::string(UtfText(env, serial).View()) : std::string();
    };
    const bool landed =
        EarlierDeliveriesEnded(*list, env, measuringThread,
                               interrupted.has_value() ? kPreviousMeasurementWaits : 0, serialText);
    if (interrupted.has_value() && !*interrupted) ClearOwnInterrupt(env);
    return landed ? 0 : kPreviousStillWaiting;
  } catch (...) {
    PRISMOL_LOG(JniCallsLog(), LogLevel::kWarn, "nMeasure -- Exception");
    return kExceptionNumber;
  }
}

jint nStopMeasuring(JNIEnv* env, jint instance, jstring serial) {
  return ForSpectrometer<jint>(
      env, "nStopMeasuring", instance, serial, true, kStopNotOwner, kExceptionNumber,
      [&](Spectrometer& record, const UtfText&) -> jint { return StopMeasuringOf(record); });
}

jint nSetSpectrum(JNIEnv* env, jint instance, jstring serial, jobject spectrum, jint type) {
  return ForSpectrometer<jint>(env, "nSetSpectrum", instance, serial, true, kNeutralNumber,
                               kExceptionNumber, [&](Spectrometer& record, const UtfText&) -> jint {
                                 return SetSpectrumOf(record, env, spectrum, type);
                               });
}

// ---- description and coefficients

jobject nGetSpectrometer(JNIEnv* env, jint instance, jstring serial, jint channel) {
  return ForSpectrometer<jobject>(env, "nGetSpectrometer", instance, serial, true, nullptr, nullptr,
                                  [&](Spectrometer& record, const UtfText&) -> jobject {
                                    if (!ChannelInRange(channel)) return nullptr;
                                    return BuildSpectrometer(env, record.Block(), channel);
                                  });
}

jfloatArray nReadWLCoeff(JNIEnv* env, jint instance, jstring serial, jint channel) {
  return ForSpectrometer<jfloatArray>(
      env, "nReadWLCoeff", instance, serial, true, nullptr, nullptr,
      [&](Spectrometer& record, const UtfText&) -> jfloatArray {
        const float* coefficients = record.WlCoeffOf(channel);
        return coefficients == nullptr ? nullptr : NewFloatArray5(env, coefficients);
      });
}

jint nWriteWLCoeff(JNIEnv* env, jint instance, jstring serial, jfloatArray coefficients,
                   jint channel) {
  return ForSpectrometer<jint>(
      env, "nWriteWLCoeff", instance, serial, true, kNeutralNumber, kExceptionNumber,
      [&](Spectrometer& record, const UtfText&) -> jint {
        if (coefficients == nullptr || env->GetArrayLength(coefficients) < kCoefficientCount)
          return kNeutralNumber;
        float copy[kCoefficientCount] = {};
        platform::jni::CopyArrayInto<jfloat>(env, coefficients, copy);
        for (int i = 0; i < kCoefficientCount; ++i) {
          PRISMOL_LOG(JniCallsLog(), LogLevel::kTrace,
                      "nWriteWLCoeff -- Kopiere JNI Element[%d]=%f", i,
                      static_cast<double>(copy[i]));
        }
        return record.SetWlCoeff(copy, channel);
      });
}

jint nResetWLCoeff(JNIEnv* env, jint instance, jstring serial, jint channel) {
  return ForSpectrometer<jint>(
      env, "nResetWLCoeff", instance, serial, true, kNeutralNumber, kExceptionNumber,
      [&](Spectrometer& record, const UtfText&) -> jint { return record.ResetWlCoeff(channel); });
}

// ---- spectra and measuring points

// The spectrum of a host type, copied under the record's lock; false when
// the type has none or it is not valid.
bool CopySpectrum(Spectrometer& record, std::int32_t type, SpectrumCopy& copy) {
  if (SpectrumClassOfType(type) == nullptr) return false;
  auto lock = LockSpectraOf(record);
  Spectrum spectrum = type == kSpecDark                                 ? record.Dark()
                      : type == kSpecReference || type == kSpecAutotime ? record.Reference()
                      : type == kSpecSample                             ? record.Sample()
                                                                        : record.Intensity();
  const SpectrumBlock& b = spectrum.Block();
  if (b.valid == 0) return false;
  const SpectrumBuffers& buffers = spectrum.Buffers();
  copy.intTime = b.intTime;
  copy.size = b.size;
  copy.startPix = b.startPix;
  copy.endPix = b.endPix;
  copy.average = b.average;
  copy.channel = b.channel;
  copy.smooth = b.smooth;
  copy.timeMs = spectrum.TimeMs();
  copy.wavelength = buffers.wavelength;
  copy.intensity = buffers.counts;
  copy.saturated = buffers.saturated;
  copy.intensityDark = buffers.countsDark;
  copy.intensityRef = buffers.countsRef;
  copy.transmittance = buffers.transmittance;
  copy.absorbance = buffers.absorbance;
  return true;
}

jobject nGetSpectrum(JNIEnv* env, jint instance, jstring serial, jint type) {
  return ForSpectrometer<jobject>(
      env, "nGetSpectrum", instance, serial, true, nullptr, nullptr,
      [&](Spectrometer& record, const UtfText& sn) -> jobject {
        SpectrumCopy copy;
        if (!CopySpectrum(record, type, copy)) {
          PRISMOL_LOG(JniCallsLog(), LogLevel::kInfo,
                      "nGetSpectrum -- Spektrometer %s hat kein Spektrum vom Typ %d ", sn.c_str(),
                      static_cast<int>(type));
          return nullptr;
        }
        return BuildSpectrum(env, type, copy);
      });
}

// A zeroed buffer of `count` points; false when it cannot be had.
bool AllocatePoints(std::vector<MeasPoint>& points, jint count) {
  try {
    points.assign(static_cast<std::size_t>(count), MeasPoint{});
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The SpecMeasPoint[count] of the measuring-point natives: an array of
// nulls when `source` (the spectrum the points come from) is not valid
// (logged naming `missingSpectrum`), else the points that `fill` writes, made
// under the record's lock.
template <class Fill>
jobjectArray MeasPointsOf(JNIEnv* env, const char* method, Spectrometer& record, jint count,
                          Spectrum source, const char* missingSpectrum, const UtfText& sn,
                          Fill&& fill) {
  MeasPointClass type;
  if (!FindMeasPointClass(env, method, type)) return nullptr;
  jobjectArray array = NewMeasPointArray(env, method, type, count);
  if (array == nullptr) return nullptr;
  std::vector<MeasPoint> points;
  {
    auto lock = LockSpectraOf(record);
    if (source.Block().valid == 0) {
      PRISMOL_LOG(JniCallsLog(), LogLevel::kInfo, "%s -- Spektrometer %s hat kein %s", method,
                  sn.c_str(), missingSpectrum);
      return array;
    }
    if (!AllocatePoints(points, count)) return nullptr;
    fill(points.data());
  }
  FillMeasPoints(env, type, array, points);
  return array;
}

jobjectArray nGetMeasPoint(JNIEnv* env, jint instance, jstring serial, jdouble startWavelength,
                           jdouble endWavelength, jint count) {
  static constexpr const char* kMethod = "nGetMeasPoint";
  return ForSpectrometer<jobjectArray>(
      env, kMethod, instance, serial, true, nullptr, nullptr,
      [&](Spectrometer& record, const UtfText& sn) -> jobjectArray {
        if (count < 0) return nullptr;
        Spectrum sample = record.Sample();
        return MeasPointsOf(env, kMethod, record, count, sample, "Probespektrum", sn,
                            [&](MeasPoint* out) {
                              FindMaxima(sample, startWavelength, endWavelength, out, count);
                            });
      });
}

// The expected wavelengths of a calibration: `count` values of the host's
// array; false for a null array or a count outside 0 to its length.
bool ExpectedWavelengths(JNIEnv* env, jfloatArray expected, jint count,
                         std::vector<float>& values) {
  if (expected == nullptr || count < 0 || count > env->GetArrayLength(expected)) return false;
  values.assign(static_cast<std::size_t>(count), 0.0f);
  platform::jni::CopyArrayInto<jfloat>(env, expected, values);
  return true;
}

jobjectArray nFindCalibrationMaxima(JNIEnv* env, jint instance, jstring serial, jint count,
                                    jfloatArray expectedWavelengths, jfloat tolerance) {
  static constexpr const char* kMethod = "nFindCalibrationMaxima";
  return ForSpectrometer<jobjectArray>(
      env, kMethod, instance, serial, true, nullptr, nullptr,
      [&](Spectrometer& record, const UtfText& sn) -> jobjectArray {
        std::vector<float> expected;
        if (!ExpectedWavelengths(env, expectedWavelengths, count, expected)) return nullptr;
        return MeasPointsOf(env, kMethod, record, count, record.Intensity(),
                            "Intensitätsspektrum um Kalibrationspunkte zu ermitteln", sn,
                            [&](MeasPoint* out) {
                              FindCalibrationMaxima(record, out, count, expected.data(), tolerance);
                            });
      });
}

jfloatArray nCalibrate(JNIEnv* env, jint instance, jstring serial, jint points,
                       jfloatArray expectedWavelengths, jfloat tolerance) {
  return ForSpectrometer<jfloatArray>(
      env, "nCalibrate", instance, serial, true, nullptr, nullptr,
      [&](Spectrometer& record, const UtfText&) -> jfloatArray {
        std::vector<float> expected;
        if (!ExpectedWavelengths(env, expectedWavelengths, points, expected)) return nullptr;
        float result[kCoefficientCount] = {};
        bool calibrated = false;
        {
          auto lock = LockSpectraOf(record);
          calibrated = Calibrate(record, points, expected.data(), tolerance, result);
        }
        return calibrated ? NewFloatArray5(env, result) : nullptr;
      });
}

// ---- outputs and limits

jint nSetAnalogOut(JNIEnv* env, jint instance, jstring serial, jint port, jfloat value) {
  return ForSpectrometer<jint>(env, "nSetAnalogOut", instance, serial, true, kNeutralNumber,
                               kExceptionNumber, [&](Spectrometer& record, const UtfText&) -> jint {
                                 return record.SetAnalogOut(port, value);
                               });
}

jint nSetDigitalOut(JNIEnv* env, jint instance, jstring serial, jint port, jint value) {
  return ForSpectrometer<jint>(env, "nSetDigitalOut", instance, serial, true, kNeutralNumber,
                               kExceptionNumber, [&](Spectrometer& record, const UtfText&) -> jint {
                                 return record.SetDigitalOut(port, value);
                               });
}

jint nGetDigitalOut(JNIEnv* env, jint instance, jstring serial, jint port) {
  return ForSpectrometer<jint>(
      env, "nGetDigitalOut", instance, serial, true, kNeutralNumber, kExceptionNumber,
      [&](Spectrometer& record, const UtfText&) -> jint { return record.GetDigitalOut(port); });
}

jint nGetOutputLines(JNIEnv* env, jint instance, jstring serial) {
  return ForSpectrometer<jint>(
      env, "nGetOutputLines", instance, serial, true, kNeutralNumber, kExceptionNumber,
      [&](Spectrometer& record, const UtfText&) -> jint { return record.GetOutputLines(); });
}

void nSetStrobe(JNIEnv* env, jint instance, jstring serial, jint strobe) {
  ForSpectrometerVoid(
      env, "nSetStrobe", instance, serial, [&](Spectrometer& record, const UtfText&) {
        record.SetStrobe(
            static_cast<std::uint16_t>(static_cast<std::uint32_t>(strobe) & kLowSixteenBits));
      });
}

jint nGetStrobe(JNIEnv* env, jint instance, jstring serial) {
  return ForSpectrometer<jint>(env, "nGetStrobe", instance, serial, true, kNeutralNumber,
                               kExceptionNumber, [&](Spectrometer& record, const UtfText&) -> jint {
                                 return static_cast<jint>(record.GetStrobe());
                               });
}

jfloatArray nGetValidIntegrationLimits(JNIEnv* env, jint instance, jstring serial) {
  return ForSpectrometer<jfloatArray>(
      env, "nGetValidIntegrationLimits", instance, serial, true, nullptr, nullptr,
      [&](Spectrometer& record, const UtfText&) -> jfloatArray {
        float limits[2] = {0.0f, 0.0f};
        record.GetValidIntegrationLimits(limits);
        return platform::jni::NewArray<jfloat>(env, std::span<const float>(limits, 2));
      });
}

}  // namespace
}  // namespace prismol

// ---- the exports: one entry frame per package around each implementation

#define PRISMOL_LIST(...) __VA_ARGS__
#define PRISMOL_EXPORT_IN(package, path, R, method, PARAMS, ARGS)                  \
  extern "C" API_EXPORT R JNICALL Java_##package##_NativeCalls_##method(           \
      JNIEnv* env, jclass PRISMOL_LIST PARAMS) {                                   \
    return ::prismol::EntryFrame(path, &::prismol::method, env PRISMOL_LIST ARGS); \
  }
#define PRISMOL_EXPORT(R, method, PARAMS, ARGS)                                                 \
  PRISMOL_EXPORT_IN(de_tesk_device_foreigndevices_spectrometer, ::prismol::kTeskPackagePath, R, \
                    method, PARAMS, ARGS)                                                       \
  PRISMOL_EXPORT_IN(plov_comp_devmgmt_spectrometer, ::prismol::kPlovPackagePath, R, method,     \
                    PARAMS, ARGS)

PRISMOL_EXPORT(jlong, nInit, (, jstring a, jstring b), (, a, b))
PRISMOL_EXPORT(jlong, nInitEx, (, jstring a, jstring b, jint c), (, a, b, c))
PRISMOL_EXPORT(jboolean, nExit, (, jint i), (, i))
PRISMOL_EXPORT(jobjectArray, nGetAllSerialNumbersOfSpectrometers, (), ())
PRISMOL_EXPORT(jboolean, nActivate, (, jint i, jstring s), (, i, s))
PRISMOL_EXPORT(jboolean, nDeactivate, (, jint i, jstring s), (, i, s))
PRISMOL_EXPORT(jboolean, nReserveSpectrometer, (, jint i, jstring s), (, i, s))
PRISMOL_EXPORT(jboolean, nUnReserveSpectrometer, (, jint i, jstring s), (, i, s))
PRISMOL_EXPORT(jint, nPrepareMeasure,
               (, jint i, jstring s, jint type, jdouble start, jdouble end, jfloat time,
                jint average, jint smooth, jint channel),
               (, i, s, type, start, end, time, average, smooth, channel))
// nMeasure takes the thread's earlier wake-ups back before its entry frame.
#define PRISMOL_EXPORT_MEASURE_IN(package, path)                                              \
  extern "C" API_EXPORT jint JNICALL Java_##package##_NativeCalls_nMeasure(                   \
      JNIEnv* env, jclass, jint i, jstring s, jobject thread) {                               \
    if (const jint refused = ::prismol::TakeBackEarlierWakeUps(env, s, thread); refused != 0) \
      return refused;                                                                         \
    return ::prismol::EntryFrame(path, &::prismol::nMeasure, env, i, s, thread);              \
  }
PRISMOL_EXPORT_MEASURE_IN(de_tesk_device_foreigndevices_spectrometer, ::prismol::kTeskPackagePath)
PRISMOL_EXPORT_MEASURE_IN(plov_comp_devmgmt_spectrometer, ::prismol::kPlovPackagePath)
PRISMOL_EXPORT(jobject, nGetSpectrometer, (, jint i, jstring s, jint channel), (, i, s, channel))
PRISMOL_EXPORT(jfloatArray, nReadWLCoeff, (, jint i, jstring s, jint channel), (, i, s, channel))
PRISMOL_EXPORT(jint, nWriteWLCoeff, (, jint i, jstring s, jfloatArray values, jint channel),
               (, i, s, values, channel))
PRISMOL_EXPORT(jint, nResetWLCoeff, (, jint i, jstring s, jint channel), (, i, s, channel))
PRISMOL_EXPORT(jobject, nGetSpectrum, (, jint i, jstring s, jint type), (, i, s, type))
PRISMOL_EXPORT(jobjectArray, nGetMeasPoint,
               (, jint i, jstring s, jdouble start, jdouble end, jint count),
               (, i, s, start, end, count))
PRISMOL_EXPORT(jint, nStopMeasuring, (, jint i, jstring s), (, i, s))
PRISMOL_EXPORT(jfloatArray, nCalibrate,
               (, jint i, jstring s, jint points, jfloatArray expected, jfloat tolerance),
               (, i, s, points, expected, tolerance))
PRISMOL_EXPORT(jobjectArray, nFindCalibrationMaxima,
               (, jint i, jstring s, jint count, jfloatArray expected, jfloat tolerance),
               (, i, s, count, expected, tolerance))
PRISMOL_EXPORT(jint, nSetSpectrum, (, jint i, jstring s, jobject spectrum, jint type),
               (, i, s, spectrum, type))
PRISMOL_EXPORT(jint, nSetAnalogOut, (, jint i, jstring s, jint port, jfloat value),
               (, i, s, port, value))
PRISMOL_EXPORT(jint, nSetDigitalOut, (, jint i, jstring s, jint port, jint value),
               (, i, s, port, value))
PRISMOL_EXPORT(jint, nGetDigitalOut, (, jint i, jstring s, jint port), (, i, s, port))
PRISMOL_EXPORT(jint, nGetOutputLines, (, jint i, jstring s), (, i, s))
PRISMOL_EXPORT(void, nSetStrobe, (, jint i, jstring s, jint strobe), (, i, s, strobe))
PRISMOL_EXPORT(jint, nGetStrobe, (, jint i, jstring s), (, i, s))
PRISMOL_EXPORT(jfloatArray, nGetValidIntegrationLimits, (, jint i, jstring s), (, i, s))
