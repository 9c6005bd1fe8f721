// What a record names but cannot hold in shared memory: its buffers, the
// global reference of the waiting thread and the calibration entry points.
// Each process keeps its own shadow of the 20 slots; only the process that
// reserved a slot ever fills its shadow.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace prismol {

struct SpectrumBuffers {
  std::vector<double> wavelength;
  std::vector<double> counts;
  std::vector<std::uint8_t> saturated;
  std::vector<double> countsDark;     // reference and sample
  std::vector<double> countsRef;      // sample
  std::vector<double> transmittance;  // sample
  std::vector<double> absorbance;     // sample
};

// The parameters a measurement was started with, kept by this process, so
// that its completion works from them whatever the record holds by then.
struct StartedMeasurement {
  std::int32_t specType = 0;
  std::int32_t channel = 0;
  std::uint16_t startPixel = 0;
  std::uint16_t endPixel = 0;
  float intTime = 0.0f;
  std::int32_t average = 0;
  std::uint16_t smooth = 0;
};

struct RecordShadow {
  std::vector<double> wavelengthTable;
  std::vector<double> wavelengthData;
  std::vector<double> scopeData;
  std::vector<std::int32_t> saturatedData;
  SpectrumBuffers dark;
  SpectrumBuffers reference;
  SpectrumBuffers sample;
  SpectrumBuffers intensity;
  // JNI global reference, owned by the measurement; it changes hands only
  // by atomic exchange.
  void* measureThread = nullptr;
  StartedMeasurement started;  // written before measureThread is set
  // The spectra and raw buffers of the slot are refilled, released and read
  // under it: taken after the list mutex, never before it, and never held
  // across a call into the host.
  std::recursive_mutex dataMutex;
  void* splinePeaksEntry = nullptr;
  void* findWavelengthsEntry = nullptr;
};

}  // namespace prismol
