/*
 * Reads a host spectrum object into a HostSpectrum, one optional value per field, and passes
 * stopping, setting a spectrum and the spectra lock straight through to the record's own methods.
 */
#include "prismol/jni/record_access.hpp"

#include "platform/jni/jni_arrays.hpp"
#include "platform/jni/jni_fields.hpp"
#include "platform/jni/jni_refs.hpp"

namespace prismol {

namespace {

// Looks up the field on the object's class, then reads it with `read` and casts to T; a field that
// is not found gives an empty optional rather than a default value.
template <class T, class Read>
std::optional<T> ReadField(JNIEnv* env, jobject object, const char* name, const char* signature,
                           Read read) {
  jfieldID id = platform::jni::FieldOfObject(env, object, name, signature);
  if (id == nullptr) return std::nullopt;
  return static_cast<T>(read(id));
}

// Reads a double[] field; the array is copied out, and the local reference is released when
// `array` leaves scope.
std::optional<std::vector<double>> ReadDoubles(JNIEnv* env, jobject object, const char* name) {
  jfieldID id = platform::jni::FieldOfObject(env, object, name, "[D");
  if (id == nullptr) return std::nullopt;
  platform::jni::LocalRef<jdoubleArray> array(
      env, static_cast<jdoubleArray>(env->GetObjectField(object, id)));
  // The field exists but holds null: kept empty, the same as a missing field.
  if (!array) return std::nullopt;
  return platform::jni::CopyDoubles(env, array.get());
}

}  // namespace

HostSpectrum ReadHostSpectrum(JNIEnv* env, jobject spectrum) {
  HostSpectrum host;
  // A null host object gives a HostSpectrum with every field empty.
  if (spectrum == nullptr) return host;
  // The lambdas fix the JNI getter per field type so ReadField stays generic over short, int and
  // float fields.
  auto shortField = [&](jfieldID id) { return env->GetShortField(spectrum, id); };
  auto intField = [&](jfieldID id) { return env->GetIntField(spectrum, id); };
  auto floatField = [&](jfieldID id) { return env->GetFloatField(spectrum, id); };
  host.specSize = ReadField<std::int16_t>(env, spectrum, "specSize", "S", shortField);
  host.average = ReadField<std::int32_t>(env, spectrum, "average", "I", intField);
  host.channel = ReadField<std::int32_t>(env, spectrum, "channel", "I", intField);
  host.startPix = ReadField<std::int16_t>(env, spectrum, "startPix", "S", shortField);
  host.endPix = ReadField<std::int16_t>(env, spectrum, "endPix", "S", shortField);
  host.intTime = ReadField<float>(env, spectrum, "intTime", "F", floatField);
  host.smooth = ReadField<std::int16_t>(env, spectrum, "smooth", "S", shortField);
  host.wavelength = ReadDoubles(env, spectrum, "wavelength");
  host.intensity = ReadDoubles(env, spectrum, "intensity");
  host.saturated = ReadDoubles(env, spectrum, "saturated");
  host.intensityDark = ReadDoubles(env, spectrum, "intensityDark");
  return host;
}

int StopMeasuringOf(Spectrometer& record) { return record.StopMeasuring(); }

int SetSpectrumOf(Spectrometer& record, JNIEnv* env, jobject spectrum, jint type) {
  // The host object is fully read before SetSpectrum runs, so the record never sees the JNI
  // object.
  return record.SetSpectrum(ReadHostSpectrum(env, spectrum), type);
}

std::unique_lock<std::recursive_mutex> LockSpectraOf(Spectrometer& record) {
  return record.LockData();
}

}  // namespace prismol
