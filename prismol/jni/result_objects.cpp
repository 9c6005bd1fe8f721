/*
 * Builds the Java result objects handed back to the host: a Spectrometer description, a spectrum
 * object whose class depends on the spectrum type, and arrays of SpecMeasPoint. Each class and its
 * constructor are found once through KeptClasses and kept for all later calls and threads. Every
 * builder logs a failure and returns null, or false, leaving the Java exception pending, so
 * callers must check the result before using it. Array fields are always given the stated element
 * count, padded with zeros when fewer values exist.
 */
#include "prismol/jni/result_objects.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "platform/jni/jni_arrays.hpp"
#include "platform/jni/jni_calls.hpp"
#include "platform/jni/jni_text.hpp"
#include "platform/jni/jni_types.hpp"
#include "prismol/jni/entry_frame.hpp"
#include "prismol/log/log_text.hpp"
#include "prismol/log/private_logger.hpp"

namespace prismol {

namespace {

using platform::jni::LocalRef;

constexpr const char* kSpectrometerClass = "Spectrometer";
constexpr const char* kDarkSpectrumClass = "DarkSpectrum";
constexpr const char* kReferenceSpectrumClass = "ReferenceSpectrum";
constexpr const char* kSampleSpectrumClass = "SampleSpectrum";
constexpr const char* kMeasPointClass = "SpecMeasPoint";
constexpr const char* kConstructor = "<init>";
// Three strings, int, two doubles, int, boolean, short, two floats: the exact argument order of
// the NewObjectOrNull call in BuildSpectrometer.
constexpr const char* kSpectrometerSignature =
    "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IDDIZSFF)V";
// Float, three shorts, two ints, short, long: matches the BuildSpectrum constructor call.
constexpr const char* kSpectrumSignature = "(FSSSIISJ)V";
// Six doubles, int, double, long: matches the MeasPoint fields in FillMeasPoints, from absorbance
// to time.
constexpr const char* kMeasPointSignature = "(DDDDDDIDJ)V";
constexpr const char* kDoubleArray = "[D";
constexpr const char* kFloatArray = "[F";

// The result classes with their constructors, kept per class name (the
// package path included) once both were found, for every later call and
// thread.  A class or constructor that was not found is looked up again by
// the next call.  The table lives as long as the process: its global
// references are never released by an exit handler, which may run on a
// thread the virtual machine no longer attaches.
class KeptClasses {
 public:
  // The kept class of `name`; else the look-up, kept when it succeeds.
  // Null with the log line of `method` when the class or its constructor
  // is missing; the NoClassDefFoundError or NoSuchMethodError stays pending
  // for the host.
  const platform::jni::KeptJavaType* Find(JNIEnv* env, const char* method, const std::string& name,
                                          const char* signature) {
    {
      // The lock covers only the map access; FindClass runs unlocked, so two threads may both look
      // up the same class.
      std::lock_guard lock(mutex_);
      auto kept = types_.find(name);
      if (kept != types_.end()) return &kept->second;
    }
    LocalRef<jclass> type(env, env->FindClass(name.c_str()));
    if (!type) {
      PRISMOL_LOG(JniCallsLog(), LogLevel::kWarn, "%s -- Klasse %s nicht gefunden", method,
                  name.c_str());
      return nullptr;
    }
    // Checked before keeping the class so that a class without this constructor is never kept; the
    // NoSuchMethodError remains pending.
    if (env->GetMethodID(type.get(), kConstructor, signature) == nullptr) {
      PRISMOL_LOG(JniCallsLog(), LogLevel::kWarn, "%s -- Konstruktor für Klasse %s nicht gefunden",
                  method, name.c_str());
      return nullptr;
    }
    const platform::jni::MethodSpec constructor[] = {{kConstructor, signature}};
    platform::jni::KeptJavaType found(env, type.get(), constructor);
    std::lock_guard lock(mutex_);
    // Another thread may have kept the class meanwhile; the first one stays.
    return &types_.try_emplace(name, std::move(found)).first->second;
  }

 private:
  std::mutex mutex_;
  // Nodes of a map stay where they are: the pointers handed out stay valid.
  std::map<std::string, platform::jni::KeptJavaType> types_;
};

KeptClasses& Kept() {
  // The function-local static is initialised once, even with concurrent first calls; the object is
  // never deleted, so no destructor touches global references at exit.
  static KeptClasses* const kept = new KeptClasses();
  return *kept;
}

// The constructor is the only entry in the MethodSpec list passed to KeptJavaType, so it sits at
// index 0.
constexpr std::size_t kConstructorIndex = 0;

// A missing field is skipped and the object built on: its
// NoSuchFieldError is cleared.

jfieldID FieldQuietly(JNIEnv* env, jclass type, const char* name, const char* signature) {
  // GetFieldID returns null and raises NoSuchFieldError; clearing it lets the following JNI calls
  // run.
  jfieldID id = env->GetFieldID(type, name, signature);
  if (id == nullptr) env->ExceptionClear();
  return id;
}

// The object made by `constructor`; null on failure (the constructor's
// exception stays pending).
template <class... Args>
jobject NewObjectOrNull(JNIEnv* env, jclass type, jmethodID constructor, Args... args) {
  jobject object = env->NewObject(type, constructor, args...);
  if (env->ExceptionCheck()) {
    // A constructor may throw after the object exists; its local reference is dropped so only null
    // reaches the caller.
    if (object != nullptr) env->DeleteLocalRef(object);
    return nullptr;
  }
  return object;
}

jstring TextOf(JNIEnv* env, const char* field, std::size_t capacity) {
  // The whole fixed-size buffer of `capacity` bytes is passed; how the text within it is cut off
  // is up to NewStringFromBytes.
  return platform::jni::NewStringFromBytes(env, std::span<const char>(field, capacity));
}

}  // namespace

// Dark, intensity and calibration spectra use DarkSpectrum; reference and autotime use
// ReferenceSpectrum; sample uses SampleSpectrum; any other type gives null.
const char* SpectrumClassOfType(std::int32_t type) noexcept {
  switch (type) {
    case kSpecDark:
    case kSpecIntensity:
    case kSpecCalibration:
      return kDarkSpectrumClass;
    case kSpecReference:
    case kSpecAutotime:
      return kReferenceSpectrumClass;
    case kSpecSample:
      return kSampleSpectrumClass;
    default:
      return nullptr;
  }
}

void SetDoubleArrayField(JNIEnv* env, jclass type, const std::string& className, jobject object,
                         const char* fieldName, std::uint16_t count,
                         std::span<const double> values) {
  jfieldID field = FieldQuietly(env, type, fieldName, kDoubleArray);
  // Missing array field: logged and skipped, the object stays usable without it.
  if (field == nullptr) {
    PRISMOL_LOG(JniCallsLog(), LogLevel::kFatal,
                "nGetSpectrometer - field not found array: Klasse %s, Feld: %s, Zahlentyp: %s",
                className.c_str(), fieldName, kDoubleArray);
    return;
  }
  // The Java array always has `count` elements: shorter input is padded with zeros, longer input
  // is cut. With count 4 and values {1,2,3} the field gets {1,2,3,0}.
  std::vector<double> copy(count, 0.0);
  std::copy_n(values.begin(), std::min<std::size_t>(count, values.size()), copy.begin());
  LocalRef<jdoubleArray> array(env, platform::jni::NewArray<jdouble>(env, copy));
  env->SetObjectField(object, field, array.get());
}

void SetDoubleArrayFieldFromBytes(JNIEnv* env, jclass type, const std::string& className,
                                  jobject object, const char* fieldName, std::uint16_t count,
                                  std::span<const std::uint8_t> values) {
  // Each byte becomes one double, at most `count` of them; SetDoubleArrayField pads the rest. With
  // count 5 and bytes {0,1,1} the field gets {0,1,1,0,0}.
  std::vector<double> converted(std::min<std::size_t>(count, values.size()));
  for (std::size_t i = 0; i < converted.size(); ++i) converted[i] = static_cast<double>(values[i]);
  SetDoubleArrayField(env, type, className, object, fieldName, count, converted);
}

jfloatArray NewFloatArray5(JNIEnv* env, const float values[5]) {
  // Copies kCoefficientCount floats from `values` into a new float[].
  return platform::jni::NewArray<jfloat>(env, std::span<const float>(values, kCoefficientCount));
}

jobject BuildSpectrometer(JNIEnv* env, const SpectrometerBlock& r, int channel) {
  // PackageClass adds the package path, so the kept entry is per package.
  const std::string name = PackageClass(kSpectrometerClass);
  const platform::jni::KeptJavaType* kept =
      Kept().Find(env, "nGetSpectrometer", name, kSpectrometerSignature);
  if (kept == nullptr) return nullptr;
  const jclass type = kept->type();
  const jmethodID constructor = (*kept)[kConstructorIndex];
  // The three strings are local references released on return, after the constructor has received
  // them.
  LocalRef<jstring> firmware(env, TextOf(env, r.firmware, kFirmwareBytes));
  LocalRef<jstring> serial(env, TextOf(env, r.serialNumber, kSerialBytes));
  LocalRef<jstring> detector(env, TextOf(env, r.detectorType, kDetectorTypeBytes));
  // Nonzero `activated` becomes JNI_TRUE.
  jobject object = NewObjectOrNull(
      env, type, constructor, firmware.get(), serial.get(), detector.get(),
      static_cast<jint>(r.noChannel), static_cast<jdouble>(r.minWavelength),
      static_cast<jdouble>(r.maxWavelength), static_cast<jint>(r.noPixel),
      static_cast<jboolean>(r.activated != 0 ? JNI_TRUE : JNI_FALSE), static_cast<jshort>(r.strobe),
      static_cast<jfloat>(r.minIntegrationTime), static_cast<jfloat>(r.maxIntegrationTime));
  if (object == nullptr) {
    PRISMOL_LOG(JniCallsLog(), LogLevel::kWarn,
                "nGetSpectrometer -- Objekt aus Klasse %s konnte nicht erzeugt werden",
                name.c_str());
    return nullptr;
  }
  // wlCoeff is set after construction; if the field is missing the object is still returned, only
  // without coefficients.
  jfieldID field = FieldQuietly(env, type, "wlCoeff", kFloatArray);
  if (field == nullptr) {
    PRISMOL_LOG(JniCallsLog(), LogLevel::kWarn,
                "nGetSpectrometer -- Feld wlCoeff in Klasse %s nicht gefunden", name.c_str());
    return object;
  }
  // Only the coefficient row of the requested channel is passed on.
  LocalRef<jfloatArray> coefficients(env, NewFloatArray5(env, r.wlCoeff[channel]));
  env->SetObjectField(object, field, coefficients.get());
  return object;
}

jobject BuildSpectrum(JNIEnv* env, std::int32_t specType, const SpectrumCopy& s) {
  const std::string name = PackageClass(SpectrumClassOfType(specType));
  const platform::jni::KeptJavaType* kept =
      Kept().Find(env, "nGetSpectrum", name, kSpectrumSignature);
  if (kept == nullptr) return nullptr;
  const jclass type = kept->type();
  const jmethodID constructor = (*kept)[kConstructorIndex];
  jobject object = NewObjectOrNull(
      env, type, constructor, static_cast<jfloat>(s.intTime), static_cast<jshort>(s.size),
      static_cast<jshort>(s.startPix), static_cast<jshort>(s.endPix), static_cast<jint>(s.average),
      static_cast<jint>(s.channel), static_cast<jshort>(s.smooth), static_cast<jlong>(s.timeMs));
  if (object == nullptr) {
    PRISMOL_LOG(JniCallsLog(), LogLevel::kWarn,
                "nGetSpectrum -- Objekt aus Klasse %s konnte nicht erzeugt werden", name.c_str());
    return nullptr;
  }
  // All arrays get s.size elements, the same length the constructor received.
  SetDoubleArrayField(env, type, name, object, "wavelength", s.size, s.wavelength);
  SetDoubleArrayField(env, type, name, object, "intensity", s.size, s.intensity);
  SetDoubleArrayFieldFromBytes(env, type, name, object, "saturated", s.size, s.saturated);
  // Reference and autotime spectra add the dark intensity; sample spectra add dark, reference,
  // transmittance and absorbance; dark, intensity and calibration spectra keep only wavelength,
  // intensity and saturated.
  if (specType == kSpecReference || specType == kSpecAutotime) {
    SetDoubleArrayField(env, type, name, object, "intensityDark", s.size, s.intensityDark);
  } else if (specType == kSpecSample) {
    SetDoubleArrayField(env, type, name, object, "intensityDark", s.size, s.intensityDark);
    SetDoubleArrayField(env, type, name, object, "intensityRef", s.size, s.intensityRef);
    SetDoubleArrayField(env, type, name, object, "transmittance", s.size, s.transmittance);
    SetDoubleArrayField(env, type, name, object, "absorbance", s.size, s.absorbance);
  }
  return object;
}

// Fills `found` with the name, class and constructor that NewMeasPointArray and FillMeasPoints
// use; false leaves the error pending.
bool FindMeasPointClass(JNIEnv* env, const char* method, MeasPointClass& found) {
  found.name = PackageClass(kMeasPointClass);
  const platform::jni::KeptJavaType* kept =
      Kept().Find(env, method, found.name, kMeasPointSignature);
  if (kept == nullptr) return false;
  found.type = kept->type();
  found.constructor = (*kept)[kConstructorIndex];
  return true;
}

jobjectArray NewMeasPointArray(JNIEnv* env, const char* method, const MeasPointClass& type,
                               jsize count) {
  jobjectArray array = env->NewObjectArray(count, type.type, nullptr);
  if (array == nullptr) {
    // The exception is cleared and only logged, so a null return is the caller's only sign of
    // failure.
    env->ExceptionClear();
    PRISMOL_LOG(JniCallsLog(), LogLevel::kWarn,
                "%s -- ObjektArray[%d] aus Klasse %s konnte nicht erzeugt werden", method,
                static_cast<int>(count), type.name.c_str());
  }
  return array;
}

void FillMeasPoints(JNIEnv* env, const MeasPointClass& type, jobjectArray array,
                    std::span<const MeasPoint> points) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    const MeasPoint& p = points[i];
    // Each element's local reference is freed every iteration, so a long array does not fill the
    // JNI local reference table.
    LocalRef<jobject> element(
        env, env->NewObject(type.type, type.constructor, p.absorbance, p.transmittance, p.counts,
                            p.countsRef, p.countsDark, p.wavelength, static_cast<jint>(p.pixel),
                            p.saturated, static_cast<jlong>(p.time)));
    // A pending exception from the constructor or the store ends the loop through ThrowIfPending;
    // elements already stored stay in the array.
    platform::jni::ThrowIfPending(env);
    env->SetObjectArrayElement(array, static_cast<jsize>(i), element.get());
    platform::jni::ThrowIfPending(env);
  }
}

}  // namespace prismol
