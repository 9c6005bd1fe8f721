// A recording fake's record, activated and ready to measure, with a
// recorder of the host threads its measurements wake and release.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/timing.hpp"
#include "prismol/list/callbacks.hpp"
#include "prismol/measure/measurement.hpp"
#include "prismol/tests/record_fixture.hpp"

namespace prismol::testing {

// Interrupts and releases of waiting threads, and whether the list mutex
// was held by the delivering thread at that moment.
class WaitRecorder : public JavaCallbacks {
 public:
  void SendEvent(int, const std::string&) override {}
  void InterruptMeasurement(void* reference) override {
    std::lock_guard lock(mutex);
    interrupted.push_back(reference);
    underListMutex = underListMutex || ListMutex::HeldByThisThread();
  }
  void ReleaseThreadReference(void* reference) override {
    std::lock_guard lock(mutex);
    released.push_back(reference);
  }
  std::mutex mutex;
  std::vector<void*> interrupted;
  std::vector<void*> released;
  bool underListMutex = false;
};

inline bool HasLine(CaptureAppender& logs, const std::string& level, const std::string& start) {
  for (const LogLine& line : logs.Lines()) {
    if (line.level == level && line.text.rfind(start, 0) == 0) return true;
  }
  return false;
}

inline void* const kThread = reinterpret_cast<void*>(std::uintptr_t{0x7100});

// wl(p) = 400 + p on a 1001-pixel detector: pixel ranges are easy to read.
class MeasurementTest : public RecordTest {
 protected:
  MeasurementTest() : road(list) {
    EXPECT_TRUE(
        platform::SetTimingOverrides("prismol.shutterSettle=0;prismol.previousMeasurementWait=1"));
    fake.pixels = 1001;
    fake.lastPixel = 1000;
    fake.coefficients[0] = 400.0f;
    fake.coefficients[1] = 1.0f;
    fake.rawDataResult = 1;
    list.SetMeasurementOperations(&road);
    list.SetCallbacks(&waits);
    instance = list.HandOutInstance();
    record = std::make_unique<Spectrometer>(Ready(0, "M100", instance));
  }
  ~MeasurementTest() override { platform::SetTimingOverrides(""); }

  SpectrometerBlock& R() { return record->Block(); }
  int Prepare(std::int32_t type, double start, double end, float time = 10.0f,
              std::int16_t smooth = 0, std::int32_t channel = 0) {
    return record->PrepareMeasure(type, start, end, time, 1, smooth, channel);
  }
  // One measurement from preparation to completion with `counts` per pixel.
  void Run(std::int32_t type, double start, double end, std::vector<double> counts) {
    ASSERT_EQ(Prepare(type, start, end), 0);
    ASSERT_EQ(record->Measure(nullptr, kThread), 0);
    fake.rawCounts = std::move(counts);
    record->NewData(0);
  }

  MeasurementRoad road;
  WaitRecorder waits;
  std::int32_t instance = 0;
  std::unique_ptr<Spectrometer> record;
};

// A host spectrum of `size` values from pixel `start` on, whose arrays hold
// `arrays` values each.
inline HostSpectrum HostOf(std::int16_t size, std::int16_t start, std::size_t arrays) {
  HostSpectrum host;
  host.specSize = size;
  host.average = 2;
  host.channel = 0;
  host.startPix = start;
  host.endPix = static_cast<std::int16_t>(start + size - 1);
  host.intTime = 12.5f;
  host.smooth = 1;
  host.wavelength = std::vector<double>(arrays, 500.0);
  host.intensity = std::vector<double>(arrays, 300.0);
  host.saturated = std::vector<double>(arrays, 0.7);
  host.intensityDark = std::vector<double>(arrays, 40.0);
  return host;
}

}  // namespace prismol::testing
