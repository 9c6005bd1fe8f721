// What a record names but cannot hold in shared memory: its buffers, the
// global reference of the waiting thread and the calibration entry points.
// Each process keeps its own shadow of the 20 slots; only the process that
// reserved a slot ever fills its shadow.
#pragma once

#include <cstdint>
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

struct RecordShadow {
  std::vector<double> wavelengthTable;
  std::vector<double> wavelengthData;
  std::vector<double> scopeData;
  std::vector<std::int32_t> saturatedData;
  SpectrumBuffers dark;
  SpectrumBuffers reference;
  SpectrumBuffers sample;
  SpectrumBuffers intensity;
  void* measureThread = nullptr;  // JNI global reference, owned by the measurement
  void* splinePeaksEntry = nullptr;
  void* findWavelengthsEntry = nullptr;
};

}  // namespace prismol
