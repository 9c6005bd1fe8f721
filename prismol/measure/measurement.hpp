// A measurement of one record: its set-up and validation (prepareMeasure),
// its start on the host's thread (measure), its completion on the
// communication's window thread (newData), and its end by the host
// (stopMeasuring), plus the copy of a host spectrum into the record
// (setSpectrum).
//
// The waiting host thread's reference is taken by exactly one side, which
// interrupts the thread and releases it; while the start runs nobody but
// the start takes it, so a start that fails leaves the thread alone.  The
// completion works from this process's copy of the parameters the start
// used, and fills the spectra under the slot's data lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/timing.hpp"
#include "prismol/list/spectrometer.hpp"
#include "prismol/list/spectrometer_list.hpp"

namespace prismol {

// The shutter's settling time around a dark spectrum.
inline constexpr platform::Timing kShutterSettle{"prismol", "shutterSettle", 2000};
// One of the waits for a previous measurement to complete.
inline constexpr platform::Timing kPreviousMeasurementWait{"prismol", "previousMeasurementWait",
                                                           1000};
inline constexpr int kPreviousMeasurementWaits = 10;

// Results of measure besides 0 and the library's codes.
inline constexpr int kPreviousStillWaiting = 4711;
inline constexpr int kNoThreadReference = 4712;

// Codes of prepareMeasure.
enum PrepareCode : int {
  kPrepareOk = 0,
  kNotUsable = 2000,
  kBadSpecType = 2001,
  kReferenceWithoutDark = 2002,
  kSampleWithoutDarkOrReference = 2003,
  kStartAboveEnd = 2004,
  kStartOutsideRange = 2005,
  kEndOutsideRange = 2006,
  kBadIntegrationTime = 2007,
  kBadAverage = 2008,
  kSmoothTooWide = 2009,
  kBadChannel = 2010,
  kBadPixels = 2011,
  kReferencePixelsOutsideDark = 2012,
  kSamplePixelsOutsideReference = 2013,
  kReferenceIntTimeDiffers = 2014,
  kSampleDarkIntTimeDiffers = 2015,
  kSampleReferenceIntTimeDiffers = 2016,
  kReferenceSmoothDiffers = 2017,
  kSampleDarkSmoothDiffers = 2018,
  kSampleReferenceSmoothDiffers = 2019,
  kAutotimeWithoutDark = 2021,
  kCalibrationWithSmooth = 2023,
};

// The host thread `thread` starts a measurement, so it no longer waits for
// any earlier one: every wake-up this process still owes it, recorded in a
// slot or taken by a side that ended the wait and not yet delivered, is
// cancelled, its reference released without an interrupt.  The earlier
// measurements still complete and fill their spectra.  A wake-up whose
// interrupt another thread is already delivering cannot be cancelled (see
// EarlierDeliveriesEnded).  The number cancelled.
int CancelEarlierWakeUps(SpectrometerList& list, JNIEnv_* env, void* thread);

// Whether no other thread is delivering a wake-up of an earlier
// measurement to `thread` any more.  Such an interrupt would end the new
// measurement's wait, so the new one may start only once it has landed: it
// is waited for as for a previous measurement, at most `waits` times
// kPreviousMeasurementWait, each wait logged; false (logged with the text
// that `serial` gives) when it still runs after the last, as when the
// delivered host code waits for something the calling thread holds.  No
// waits only looks, for a thread that may not wait (inside a native call,
// or a window thread).
bool EarlierDeliveriesEnded(SpectrometerList& list, JNIEnv_* env, void* thread, int waits,
                            const std::function<std::string()>& serial);

class MeasurementRoad : public MeasurementOperations {
 public:
  explicit MeasurementRoad(SpectrometerList& list) noexcept : list_(list) {}

  int PrepareMeasure(Spectrometer& record, std::int32_t specType, double startWL, double endWL,
                     float intTime, std::int32_t average, std::int16_t smooth,
                     std::int32_t channel) override;
  int Measure(Spectrometer& record, JNIEnv_* env, void* thread) override;
  void NewData(Spectrometer& record, std::int32_t code) override;
  int StopMeasuring(Spectrometer& record) override;
  void InterruptMeasureThread(Spectrometer& record) override;
  int SetSpectrum(Spectrometer& record, const HostSpectrum& host, std::int32_t type) override;

  // Releases the three raw buffers and, for n > 0, allocates noChannel rows
  // of n zeroed values each.
  static void ResetRawData(Spectrometer& record, int n);

 private:
  JavaCallbacks* Callbacks() const noexcept { return list_.Callbacks(); }
  // Pays a wake-up taken from the record (once the list mutex is free).
  void Interrupt(Spectrometer& record, WakeUp wakeUp);
  // The same for whatever a side that ended the wait took.
  void WakeTaken(Spectrometer& record, const MeasureThread::Taken& taken);

  SpectrometerList& list_;
};

}  // namespace prismol
