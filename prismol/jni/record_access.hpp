// The record operations of the measurement road as the native methods
// reach them: stopping a measurement, a spectrum set by the host (read
// field by field from the host object), and the record's data lock for
// the readers.
#pragma once

#include <jni.h>

#include <mutex>

#include "prismol/list/spectrometer.hpp"
#include "prismol/list/spectrum.hpp"

namespace prismol {

// The fields of a host spectrum object; a field the object lacks (or a
// null array) stays empty.  Throws JavaExceptionPending when the JVM fails.
HostSpectrum ReadHostSpectrum(JNIEnv* env, jobject spectrum);

int StopMeasuringOf(Spectrometer& record);
int SetSpectrumOf(Spectrometer& record, JNIEnv* env, jobject spectrum, jint type);
// Held while a reader copies the record's spectra.
std::unique_lock<std::recursive_mutex> LockSpectraOf(Spectrometer& record);

}  // namespace prismol
