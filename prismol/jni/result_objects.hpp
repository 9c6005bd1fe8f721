// The Java objects the native methods answer with: spectrometer
// descriptions, spectra, measuring points, coefficient and limit arrays.
// Each class is looked up in the entered package and kept with its
// constructor once both were found; every missing class, constructor or
// field is logged with the method's name, and the builder answers null (or,
// for a missing array field, the object without it).
// Values are copied out of the record (under the record's lock where the
// measurement may refill them) before any Java object is made.
#pragma once

#include <jni.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/jni/jni_refs.hpp"
#include "prismol/list/spectrometer.hpp"
#include "prismol/measure/measuring_points.hpp"

namespace prismol {

// A snapshot of one spectrum for its host object.
struct SpectrumCopy {
  float intTime = 0.0f;
  std::uint16_t size = 0;
  std::uint16_t startPix = 0;
  std::uint16_t endPix = 0;
  std::int32_t average = 0;
  std::int32_t channel = 0;
  std::uint16_t smooth = 0;
  std::int64_t timeMs = 0;
  std::vector<double> wavelength;
  std::vector<double> intensity;
  std::vector<std::uint8_t> saturated;
  std::vector<double> intensityDark;
  std::vector<double> intensityRef;
  std::vector<double> transmittance;
  std::vector<double> absorbance;
};

// The host class of a spectrum type ("DarkSpectrum", ...), null for none.
const char* SpectrumClassOfType(std::int32_t type) noexcept;

// Stores `count` doubles (count taken as unsigned 16-bit) in the array
// field; values beyond `values` are 0.  A missing field is logged (fatal)
// and skipped.
void SetDoubleArrayField(JNIEnv* env, jclass type, const std::string& className, jobject object,
                         const char* fieldName, std::uint16_t count,
                         std::span<const double> values);
void SetDoubleArrayFieldFromBytes(JNIEnv* env, jclass type, const std::string& className,
                                  jobject object, const char* fieldName, std::uint16_t count,
                                  std::span<const std::uint8_t> values);
jfloatArray NewFloatArray5(JNIEnv* env, const float values[5]);

jobject BuildSpectrometer(JNIEnv* env, const SpectrometerBlock& record, int channel);
jobject BuildSpectrum(JNIEnv* env, std::int32_t type, const SpectrumCopy& spectrum);
// The SpecMeasPoint class and constructor of the entered package for
// `method` (its name prefixes the log lines); false with the log line.
struct MeasPointClass {
  jclass type = nullptr;  // kept: valid on every thread while the process lives
  jmethodID constructor = nullptr;
  std::string name;
};
bool FindMeasPointClass(JNIEnv* env, const char* method, MeasPointClass& found);
// An array of `count` nulls; null with the log line when it cannot be made.
jobjectArray NewMeasPointArray(JNIEnv* env, const char* method, const MeasPointClass& type,
                               jsize count);
// Fills element i with a SpecMeasPoint of points[i].
void FillMeasPoints(JNIEnv* env, const MeasPointClass& type, jobjectArray array,
                    std::span<const MeasPoint> points);

}  // namespace prismol
