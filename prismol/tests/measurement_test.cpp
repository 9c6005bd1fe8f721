// The measurement of a record over the recording fake: validation, start,
// completion, the hand-over of the waiting thread, the end of waits that
// can no longer complete, and the copy of host spectra.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "prismol/tests/measurement_fixture.hpp"

namespace prismol::testing {
namespace {

TEST_F(MeasurementTest, ValidationAnswersTheFirstViolatedRuleInOrder) {
  const float time = 10.0f;
  auto darkAt = [this, time](std::uint16_t first, std::uint16_t last) {
    SpectrumBlock& d = R().dark;
    d.valid = 1;
    d.startPix = first;
    d.endPix = last;
    d.intTime = time;
    d.smooth = 0;
  };
  auto referenceAt = [this, time](std::uint16_t first, std::uint16_t last) {
    SpectrumBlock& b = R().reference.base;
    b.valid = 1;
    b.startPix = first;
    b.endPix = last;
    b.intTime = time;
    b.smooth = 0;
  };
  const float later = std::nextafter(time, 100.0f);
  struct Row {
    const char* name;
    std::function<void()> setUp;
    std::int32_t type;
    double start, end;
    float time;
    std::int16_t smooth;
    std::int32_t channel;
    int code;
  };
  const std::vector<Row> rows = {
      {"not activated", [this] { R().activated = 0; }, 0, 500, 600, time, 0, 0, 2000},
      {"type above 5", [] {}, 6, 500, 600, time, 0, 0, 2001},
      {"type below 0", [] {}, -1, 500, 600, time, 0, 0, 2001},
      {"autotime without dark before reference rules", [] {}, 3, 500, 600, time, 0, 0, 2021},
      {"reference without dark", [] {}, 1, 500, 600, time, 0, 0, 2002},
      {"sample without reference", [&] { darkAt(0, 1000); }, 2, 500, 600, time, 0, 0, 2003},
      {"end below start", [] {}, 0, 600, 500, time, 0, 0, 2004},
      {"start just below the range", [] {}, 0, 400.05, 600, time, 0, 0, 2005},
      {"end above the range", [] {}, 0, 500, 1400.0, time, 0, 0, 2006},
      {"time refused", [this] { fake.intTimeValid = false; }, 0, 500, 600, time, 0, 0, 2007},
      {"average refused", [this] { fake.averageValid = false; }, 0, 500, 600, time, 0, 0, 2008},
      {"smooth wider than the detector", [] {}, 0, 500, 600, time, 1002, 0, 2009},
      {"calibration with smoothing", [] {}, 5, 0, 0, time, 1, 0, 2023},
      {"channel beyond the device", [] {}, 0, 500, 600, time, 0, 1, 2010},
      {"negative channel", [] {}, 0, 500, 600, time, 0, -1, 2010},
      {"start below the first pixel", [this] { R().minWavelength = 300.0; }, 0, 350, 600, time, 0,
       0, 2011},
      {"reference outside its dark", [&] { darkAt(100, 200); }, 1, 150.5 + 400, 250.5 + 400, time,
       0, 0, 2012},
      {"reference time one step off", [&] { darkAt(0, 1000); }, 1, 500, 600, later, 0, 0, 2014},
      {"reference smoothing differs", [&] { darkAt(0, 1000); }, 1, 500, 600, time, 3, 0, 2017},
      {"sample outside its reference",
       [&] {
         darkAt(0, 1000);
         referenceAt(100, 200);
       },
       2, 600, 700, time, 0, 0, 2013},
      {"sample time differs from the dark",
       [&] {
         darkAt(0, 1000);
         referenceAt(0, 1000);
         R().dark.intTime = later;
       },
       2, 500, 600, time, 0, 0, 2015},
      {"sample time differs from the reference",
       [&] {
         darkAt(0, 1000);
         referenceAt(0, 1000);
         R().reference.base.intTime = later;
       },
       2, 500, 600, time, 0, 0, 2016},
      {"sample smoothing differs from the dark",
       [&] {
         darkAt(0, 1000);
         referenceAt(0, 1000);
         R().reference.base.smooth = 3;
       },
       2, 500, 600, time, 3, 0, 2018},
      {"sample smoothing differs from the reference",
       [&] {
         darkAt(0, 1000);
         referenceAt(0, 1000);
         R().dark.smooth = 3;
       },
       2, 500, 600, time, 3, 0, 2019},
      {"dark with smoothing as wide as the detector", [] {}, 0, 500, 600, time, 1001, 0, 0},
      {"intensity compared with no spectrum", [] {}, 4, 500, 600, later, 5, 0, 0},
  };
  for (const Row& row : rows) {
    record = std::make_unique<Spectrometer>(Ready(0, "M100", instance));
    fake.intTimeValid = true;
    fake.averageValid = true;
    row.setUp();
    EXPECT_EQ(
        record->PrepareMeasure(row.type, row.start, row.end, row.time, 1, row.smooth, row.channel),
        row.code)
        << row.name;
    if (row.code != 0) {
      EXPECT_TRUE(HasLine(
          *logs, "WARN", "prepareMeasure -- " + std::to_string(row.code) + " - Spektrometer M100 "))
          << row.name;
    }
  }
}

TEST_F(MeasurementTest, PixelRangesAndRawBuffersOfAPreparation) {
  // Start half-way between pixels 10 and 11, end half-way between 20 and 21.
  ASSERT_EQ(Prepare(kSpecDark, 410.5, 420.5), 0);
  EXPECT_EQ(R().startPixel, 10);
  EXPECT_EQ(R().endPixel, 22);
  EXPECT_EQ(record->Shadow().scopeData.size(), 13u);
  EXPECT_EQ(record->Shadow().saturatedData.size(), 13u);
  EXPECT_EQ(record->WaveLengthToPixel(0, 410.5, true), 10);
  EXPECT_EQ(record->WaveLengthToPixel(0, 420.5, false), 22);
  // The calibration intensity measures the whole detector, whatever was asked.
  ASSERT_EQ(Prepare(kSpecCalibration, 0, 0), 0);
  EXPECT_EQ(R().startPixel, 0);
  EXPECT_EQ(R().endPixel, 1000);
  EXPECT_EQ(R().startWL, 400.0);
  EXPECT_EQ(R().endWL, 1400.0);
  EXPECT_EQ(record->Shadow().wavelengthData.size(), 1001u);
}

TEST_F(MeasurementTest, DarkReferenceAndSampleThroughStartAndCompletion) {
  Run(kSpecDark, 410, 430, std::vector<double>(21, 100.0));
  EXPECT_TRUE(fake.Called("useShutter 7 0 0"));  // closed before the start
  EXPECT_TRUE(fake.Called("useShutter 7 1 0"));  // open again on completion
  ASSERT_EQ(R().dark.valid, 1);
  EXPECT_EQ(record->Dark().Buffers().wavelength[0], 410.0);
  // The reference starts 5 pixels into the dark and is corrected from there.
  std::vector<double> reference(11, 1100.0);
  reference[0] = 50.0;  // below the dark: 0, never negative
  Run(kSpecReference, 415, 423, reference);
  ASSERT_EQ(R().reference.base.valid, 1);
  EXPECT_EQ(R().reference.base.offset, 5);
  EXPECT_EQ(record->Reference().Buffers().counts[0], 0.0);
  EXPECT_EQ(record->Reference().Buffers().counts[1], 1000.0);
  std::vector<double> sample(5, 600.0);
  Run(kSpecSample, 417, 419, sample);
  ASSERT_EQ(R().sample.base.valid, 1);
  EXPECT_EQ(R().sample.base.offset, 2);
  EXPECT_DOUBLE_EQ(record->Sample().Buffers().transmittance[0], 50.0);
  EXPECT_DOUBLE_EQ(record->Sample().Buffers().absorbance[0], (2.0 - std::log10(50.0)) * 1000.0);
  EXPECT_EQ(waits.interrupted, (std::vector<void*>{kThread, kThread, kThread}));
  EXPECT_FALSE(waits.underListMutex);
  // A new dark empties what depended on the old one.
  Run(kSpecDark, 410, 430, std::vector<double>(21, 100.0));
  EXPECT_EQ(R().reference.base.valid, 0);
  EXPECT_EQ(R().sample.base.valid, 0);
}

TEST_F(MeasurementTest, CorrectionOutsideTheBaseSpectrumStaysInvalid) {
  Run(kSpecDark, 450, 460, std::vector<double>(13, 100.0));
  // A reference beyond its dark (set by the host after the dark) cannot be
  // corrected with it.
  ASSERT_EQ(Prepare(kSpecReference, 455, 458), 0);
  R().dark.endPix = 57;  // the dark the reference meets ends before it
  ASSERT_EQ(record->Measure(nullptr, kThread), 0);
  record->NewData(0);
  EXPECT_EQ(R().reference.base.valid, 0);
  EXPECT_TRUE(
      logs->Has("WARN", "newData -- Spektrometer M100, REF/AUTOTIME: Darkspektrum ungültig"));
  EXPECT_EQ(waits.interrupted.size(), 2u);  // the host still learns of it
}

TEST_F(MeasurementTest, AStartWithoutAUsablePreparationIsRefused) {
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"never prepared", [] {}},
      {"prepared, then the entry reset",
       [this] {
         ASSERT_EQ(Prepare(kSpecDark, 410, 430), 0);
         record->ResetEntry();
         record = std::make_unique<Spectrometer>(Ready(0, "M100", instance));
       }},
      {"a preparation that failed after its pixels were stored",
       [this] {
         ASSERT_EQ(Prepare(kSpecDark, 410, 430), 0);
         R().dark.valid = 1;
         R().dark.startPix = 900;
         R().dark.endPix = 1000;
         ASSERT_EQ(Prepare(kSpecReference, 500, 700), 2012);
       }},
      {"raw buffers sized by a host spectrum",
       [this] {
         ASSERT_EQ(Prepare(kSpecDark, 410, 430), 0);
         HostSpectrum host;
         host.specSize = 4;
         host.average = 1;
         host.channel = 0;
         host.startPix = 10;
         host.endPix = 13;
         host.intTime = 10.0f;
         host.smooth = 0;
         host.wavelength = std::vector<double>(4, 0.0);
         host.intensity = std::vector<double>(4, 0.0);
         host.saturated = std::vector<double>(4, 0.0);
         ASSERT_EQ(record->SetSpectrum(host, kSpecDark), 0);
       }},
  };
  for (const auto& [name, setUp] : cases) {
    record = std::make_unique<Spectrometer>(Ready(0, "M100", instance));
    setUp();
    fake.calls.clear();
    EXPECT_EQ(record->Measure(nullptr, kThread), kNeutralNumber) << name;
    EXPECT_FALSE(fake.Called("useShutter 7 0 0")) << name;
    EXPECT_FALSE(record->Shadow().measureThread.Running()) << name;
  }
}

TEST_F(MeasurementTest, TheCompletionWorksFromTheParametersTheStartUsed) {
  ASSERT_EQ(Prepare(kSpecIntensity, 410, 420), 0);
  ASSERT_EQ(record->Measure(nullptr, kThread), 0);
  // A new preparation while the measurement is outstanding.
  ASSERT_EQ(Prepare(kSpecIntensity, 500, 900), 0);
  fake.rawCounts = std::vector<double>(13, 7.0);
  record->NewData(0);
  ASSERT_EQ(R().intensity.valid, 1);
  EXPECT_EQ(R().intensity.size, 13);
  EXPECT_EQ(R().intensity.startPix, 10);
  EXPECT_TRUE(fake.Called("getRawData 7 0 13"));
  EXPECT_EQ(record->Intensity().Buffers().counts[12], 7.0);
}

TEST_F(MeasurementTest, StopThenLateCompletionIsDropped) {
  ASSERT_EQ(Prepare(kSpecDark, 410, 430), 0);
  ASSERT_EQ(record->Measure(nullptr, kThread), 0);
  fake.calls.clear();
  EXPECT_EQ(record->StopMeasuring(), 0);
  EXPECT_TRUE(fake.Called("stopMeasure 7"));
  EXPECT_TRUE(fake.Called("useShutter 7 1 0"));  // the stopped dark leaves the shutter open
  EXPECT_EQ(waits.interrupted, std::vector<void*>{kThread});
  fake.calls.clear();
  record->NewData(0);  // the library's completion of the stopped scan
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_EQ(R().dark.valid, 0);
  EXPECT_EQ(waits.interrupted.size(), 1u);
  EXPECT_TRUE(logs->Has(
      "ERROR", "newData -- Spektrometer M100 measureThread==NULL, sollte nicht auftreten"));
}

TEST_F(MeasurementTest, CompletionsWithoutDataLeaveTheTargetAndWakeTheHost) {
  Run(kSpecIntensity, 410, 420, std::vector<double>(13, 5.0));
  ASSERT_EQ(R().intensity.valid, 1);
  const struct {
    const char* name;
    int code;
    int rawResult;
  } cases[] = {{"library error", -16, 1}, {"no scan to copy", 0, 0}, {"copy failed", 0, -4}};
  for (const auto& c : cases) {
    ASSERT_EQ(Prepare(kSpecIntensity, 410, 420), 0);
    ASSERT_EQ(record->Measure(nullptr, kThread), 0);
    fake.rawDataResult = c.rawResult;
    fake.rawCounts = std::vector<double>(13, 99.0);
    record->NewData(c.code);
    EXPECT_EQ(record->Intensity().Buffers().counts[0], 5.0) << c.name;
    EXPECT_FALSE(record->Shadow().measureThread.Running()) << c.name;
  }
  EXPECT_EQ(waits.interrupted.size(), 4u);
}

// The spectra are not fetched, but the host's wait ends: on a lost device
// this completion can come before the removal, which then finds nobody
// waiting.
TEST_F(MeasurementTest, AFailedShutterOpeningEndsTheWaitWithoutFetching) {
  ASSERT_EQ(Prepare(kSpecDark, 410, 430), 0);
  ASSERT_EQ(record->Measure(nullptr, kThread), 0);
  fake.shutterResult = -4;
  fake.calls.clear();
  record->NewData(0);
  EXPECT_EQ(waits.interrupted, std::vector<void*>{kThread});
  EXPECT_TRUE(waits.released.empty());
  EXPECT_FALSE(record->Shadow().measureThread.Running());
  EXPECT_EQ(R().dark.valid, 0);
  for (const std::string& call : fake.calls) EXPECT_NE(call.rfind("getRawData", 0), 0u) << call;
}

TEST_F(MeasurementTest, SecondStartWaitsForTheFirstThenAnswers4711) {
  ASSERT_EQ(Prepare(kSpecIntensity, 410, 420), 0);
  ASSERT_EQ(record->Measure(nullptr, kThread), 0);
  EXPECT_EQ(record->Measure(nullptr, kThread), kPreviousStillWaiting);
  EXPECT_TRUE(logs->Has(
      "DEBUG",
      "measure -- Spektrometer M100 Messthread in Java ist noch nicht beendet, Wartezeit noch 0s"));
  // Without a thread reference nothing starts.
  record->StopMeasuring();
  EXPECT_EQ(record->Measure(nullptr, nullptr), kNoThreadReference);
}

TEST_F(MeasurementTest, FailedStartsGiveTheReferenceBack) {
  ASSERT_EQ(Prepare(kSpecDark, 410, 420), 0);
  fake.measureResult = -5;
  fake.calls.clear();
  EXPECT_EQ(record->Measure(nullptr, kThread), -5);
  EXPECT_TRUE(fake.Called("useShutter 7 1 0"));  // reopened without waiting
  fake.measureResult = 0;
  fake.shutterResult = -4;
  EXPECT_EQ(record->Measure(nullptr, kThread), -4);
  EXPECT_EQ(waits.released, (std::vector<void*>{kThread, kThread}));
  EXPECT_FALSE(record->Shadow().measureThread.Running());
  // A start that ends in a failure of the bridge's own gives it back too.
  fake.shutterResult = 0;
  fake.whileStarting = [] { throw std::runtime_error("start"); };
  EXPECT_THROW(record->Measure(nullptr, kThread), std::runtime_error);
  fake.whileStarting = nullptr;
  EXPECT_EQ(waits.released, (std::vector<void*>{kThread, kThread, kThread}));
  EXPECT_TRUE(waits.interrupted.empty());
  EXPECT_FALSE(record->Shadow().measureThread.Running());
}

// A wait ended while the measurement starts, on another thread (the
// device's removal, which takes the waiting thread as it deactivates the
// record, or a completion that comes before the start has returned): a
// start that fails gives the reference back and leaves the host's thread
// alone, even if the removal's interrupt would be delivered only after the
// start answered; a start that succeeds wakes the thread once, as it
// returns.
TEST_F(MeasurementTest, AWaitEndedDuringTheStartWakesTheThreadOnlyWhenItStarted) {
  // What the removal does to a waiting measurement: its interrupt goes out
  // once the list mutex is free, which may be after the start answered.
  std::vector<WakeUp> inFlight;
  const auto removal = [&] {
    R().activated = 0;
    if (const MeasureThread::Taken taken = record->Shadow().measureThread.Take();
        taken.claim == MeasureThread::Claim::kWakeUp)
      inFlight.push_back(taken.wakeUp);
  };
  const auto completion = [&] { record->NewData(0); };
  enum class At { kShutter, kStart };
  struct Case {
    const char* name;
    std::int32_t type;
    At at;
    std::function<void()> end;
    int shutterResult;
    int measureResult;
  };
  const std::vector<Case> cases = {
      {"removal during the shutter's wait, the shutter fails", kSpecDark, At::kShutter, removal, -4,
       0},
      {"removal during the shutter's wait, the start fails", kSpecDark, At::kShutter, removal, 0,
       -4},
      {"removal during the start, which fails", kSpecIntensity, At::kStart, removal, 0, -4},
      {"removal during the start, which succeeds", kSpecIntensity, At::kStart, removal, 0, 0},
      {"completion during the start, which fails", kSpecIntensity, At::kStart, completion, 0, -5},
      {"completion during the start, which succeeds", kSpecIntensity, At::kStart, completion, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record = std::make_unique<Spectrometer>(Ready(0, "M100", instance));
    ASSERT_EQ(Prepare(c.type, 410, 420), 0);
    waits.interrupted.clear();
    waits.released.clear();
    inFlight.clear();
    fake.shutterResult = c.shutterResult;
    fake.measureResult = c.measureResult;
    fake.rawCounts = std::vector<double>(11, 3.0);
    bool ended = false;
    const auto endOnce = [&] {
      if (!std::exchange(ended, true)) c.end();
    };
    (c.at == At::kShutter ? fake.whileClosingShutter : fake.whileStarting) = endOnce;
    const int expected = c.shutterResult != 0 ? c.shutterResult : c.measureResult;
    EXPECT_EQ(record->Measure(nullptr, kThread), expected);
    fake.whileClosingShutter = nullptr;
    fake.whileStarting = nullptr;
    EXPECT_TRUE(ended);
    EXPECT_TRUE(inFlight.empty());
    if (expected != 0) {
      EXPECT_TRUE(waits.interrupted.empty());
      EXPECT_EQ(waits.released, std::vector<void*>{kThread});
    } else {
      EXPECT_EQ(waits.interrupted, std::vector<void*>{kThread});
      EXPECT_TRUE(waits.released.empty());
    }
    EXPECT_FALSE(record->Shadow().measureThread.Running());
    // A completion that comes later wakes nobody.
    record->NewData(0);
    EXPECT_EQ(waits.interrupted.size(), expected != 0 ? 0u : 1u);
  }
  // The completion that came first filled its spectrum.
  EXPECT_EQ(R().intensity.valid, 1);
  EXPECT_EQ(record->Intensity().Buffers().counts[0], 3.0);
}

// A completion that comes on the window thread while the start still runs
// fills its spectrum after the start has answered: the host's thread wakes
// only once that spectrum is filled, and only when the start succeeded and
// the thread still waits for it.  A stop during the fill finds nothing to
// wake.
TEST_F(MeasurementTest, ACompletionDuringTheStartWakesTheThreadOnceItsSpectrumIsFilled) {
  enum class DuringFill { kNothing, kStop, kMeasureAgainElsewhere };
  const struct {
    const char* name;
    int measureResult;
    DuringFill during;
    bool wakes;
  } cases[] = {
      {"the start succeeds", 0, DuringFill::kNothing, true},
      {"the start fails", -5, DuringFill::kNothing, false},
      {"a stop during the fill", 0, DuringFill::kStop, true},
      {"the thread measures again elsewhere during the fill", 0, DuringFill::kMeasureAgainElsewhere,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    record = std::make_unique<Spectrometer>(Ready(0, "M100", instance));
    ASSERT_EQ(Prepare(kSpecIntensity, 410, 420), 0);
    waits.interrupted.clear();
    waits.released.clear();
    R().intensity.valid = 0;
    fake.measureResult = c.measureResult;
    fake.rawCounts = std::vector<double>(11, 6.0);
    std::binary_semaphore fetching{0}, filled{0};
    std::thread window;
    fake.whileStarting = [&] {
      window = std::thread([&] { record->NewData(0); });
      fetching.acquire();  // the completion has taken the thread and fetches
    };
    fake.whileFetching = [&] {
      fetching.release();
      filled.acquire();
    };
    EXPECT_EQ(record->Measure(nullptr, kThread), c.measureResult);
    fake.whileStarting = nullptr;
    EXPECT_TRUE(waits.interrupted.empty());
    EXPECT_TRUE(record->Shadow().measureThread.Running() || c.measureResult != 0);
    if (c.during == DuringFill::kStop) {
      EXPECT_EQ(record->StopMeasuring(), 0);
    } else if (c.during == DuringFill::kMeasureAgainElsewhere) {
      EXPECT_EQ(CancelEarlierWakeUps(list, nullptr, kThread), 1);
    }
    EXPECT_TRUE(waits.interrupted.empty());
    filled.release();
    window.join();
    fake.whileFetching = nullptr;
    EXPECT_EQ(waits.interrupted, c.wakes ? std::vector<void*>{kThread} : std::vector<void*>{});
    EXPECT_EQ(waits.released, c.wakes ? std::vector<void*>{} : std::vector<void*>{kThread});
    EXPECT_FALSE(record->Shadow().measureThread.Running());
    EXPECT_EQ(R().intensity.valid, 1);
    EXPECT_EQ(record->Intensity().Buffers().counts[0], 6.0);
    // A later measurement is its own again.
    fake.measureResult = 0;
    ASSERT_EQ(record->Measure(nullptr, kThread), 0);
    record->NewData(0);
    EXPECT_EQ(waits.interrupted.size(), c.wakes ? 2u : 1u);
  }
}

// Each way an entry stops being measurable ends the wait of its
// measurement; the host thread is interrupted once the list mutex is free.
TEST_F(MeasurementTest, WaitsThatCanNoLongerCompleteAreEnded) {
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"unReserve", [this] { record->UnReserve(instance); }},
      {"deactivate", [this] { record->Deactivate(instance); }},
      {"releaseData", [this] { record->ReleaseData(); }},
      {"resetEntry under the list mutex",
       [this] {
         ListLock lock(list.Mutex());
         record->ResetEntry();
         EXPECT_TRUE(waits.interrupted.empty());
       }},
      {"completion for a deactivated entry",
       [this] {
         R().activated = 0;
         record->NewData(0);
       }},
  };
  for (const auto& [name, end] : cases) {
    record = std::make_unique<Spectrometer>(Ready(0, "M100", instance));
    ASSERT_EQ(Prepare(kSpecDark, 410, 420), 0) << name;
    ASSERT_EQ(record->Measure(nullptr, kThread), 0) << name;
    waits.interrupted.clear();
    fake.calls.clear();
    end();
    EXPECT_EQ(waits.interrupted, std::vector<void*>{kThread}) << name;
    EXPECT_FALSE(waits.underListMutex) << name;
    EXPECT_FALSE(record->Shadow().measureThread.Running()) << name;
    // A dark given up while the device stays activated leaves the shutter open.
    EXPECT_EQ(fake.Called("useShutter 7 1 0"),
              std::string(name) == "unReserve" || std::string(name) == "releaseData")
        << name;
  }
}

// A host thread that measures again has stopped waiting for its earlier
// measurements: every wake-up still owed to it is cancelled (its reference
// released, no interrupt), whether the earlier measurement's thread is
// still recorded on this or another device or already taken by a
// completion whose interrupt waits for the list mutex.  The earlier
// measurement still fills its spectrum; the thread's next wake-up is its
// new measurement's, and another thread's wake-up stays.
TEST_F(MeasurementTest, AThreadThatMeasuresAgainIsOwedNoEarlierWakeUp) {
  void* const other = reinterpret_cast<void*>(std::uintptr_t{0x7200});
  Spectrometer second = Ready(1, "M200", instance);
  ASSERT_EQ(second.PrepareMeasure(kSpecIntensity, 410, 420, 10.0f, 1, 0, 0), 0);
  enum class Earlier { kOtherDevice, kSameDevice, kTakenByItsCompletion };
  for (const Earlier earlier :
       {Earlier::kOtherDevice, Earlier::kSameDevice, Earlier::kTakenByItsCompletion}) {
    SCOPED_TRACE(static_cast<int>(earlier));
    record = std::make_unique<Spectrometer>(Ready(0, "M100", instance));
    ASSERT_EQ(Prepare(kSpecIntensity, 410, 420), 0);
    Spectrometer& first = earlier == Earlier::kOtherDevice ? second : *record;
    ASSERT_EQ(first.Measure(nullptr, kThread), 0);
    waits.interrupted.clear();
    waits.released.clear();
    fake.rawCounts = std::vector<double>(11, 5.0);
    first.Intensity().Block().valid = 0;
    if (earlier == Earlier::kTakenByItsCompletion) {
      // The completion fills and owes the interrupt until the mutex is free.
      ListLock lock(list.Mutex());
      first.NewData(0);
      EXPECT_EQ(CancelEarlierWakeUps(list, nullptr, kThread), 1);
    } else {
      EXPECT_EQ(CancelEarlierWakeUps(list, nullptr, kThread), 1);
      EXPECT_TRUE(first.Shadow().measureThread.Running());
      if (earlier == Earlier::kSameDevice) {
        // The earlier measurement still runs on the device.
        EXPECT_EQ(record->Measure(nullptr, kThread), kPreviousStillWaiting);
      }
      first.NewData(0);
    }
    EXPECT_TRUE(waits.interrupted.empty());
    EXPECT_EQ(waits.released, std::vector<void*>{kThread});
    EXPECT_FALSE(HasLine(*logs, "ERROR", "newData -- Spektrometer M100 measureThread==NULL"));
    EXPECT_FALSE(HasLine(*logs, "ERROR", "newData -- Spektrometer M200 measureThread==NULL"));
    EXPECT_EQ(first.Intensity().Block().valid, 1);
    EXPECT_EQ(first.Intensity().Buffers().counts[0], 5.0);
    EXPECT_FALSE(first.Shadow().measureThread.Running());
    // The new measurement wakes its thread once.
    ASSERT_EQ(record->Measure(nullptr, kThread), 0);
    EXPECT_EQ(CancelEarlierWakeUps(list, nullptr, other), 0);
    record->NewData(0);
    EXPECT_EQ(waits.interrupted, std::vector<void*>{kThread});
  }
  // Another thread's wake-up is not this thread's to cancel.
  ASSERT_EQ(record->Measure(nullptr, other), 0);
  EXPECT_EQ(CancelEarlierWakeUps(list, nullptr, kThread), 0);
  record->NewData(0);
  EXPECT_EQ(waits.interrupted, (std::vector<void*>{kThread, other}));
  // A measurement given up and then stopped, or whose device goes, wakes
  // nobody either.
  for (const bool stopped : {true, false}) {
    ASSERT_EQ(record->Measure(nullptr, kThread), 0);
    EXPECT_EQ(CancelEarlierWakeUps(list, nullptr, kThread), 1);
    if (stopped) {
      record->StopMeasuring();
    } else {
      record->Deactivate(instance);
    }
    EXPECT_FALSE(record->Shadow().measureThread.Running());
    EXPECT_EQ(waits.interrupted.size(), 2u);
  }
}

TEST_F(MeasurementTest, HostSpectraAreCopiedWithinTheirArraysAndTheirDark) {
  EXPECT_EQ(record->SetSpectrum(HostOf(4, 0, 4), kSpecSample), kNeutralNumber);
  EXPECT_EQ(R().sample.base.size, 0);
  // A reference needs its dark.
  EXPECT_EQ(record->SetSpectrum(HostOf(4, 12, 4), kSpecReference), kNeutralNumber);
  // The dark's arrays are short: the rest stays 0, with the length line.
  HostSpectrum dark = HostOf(8, 10, 5);
  (*dark.saturated)[1] = 1.0;
  ASSERT_EQ(record->SetSpectrum(dark, kSpecDark), 0);
  EXPECT_TRUE(logs->Has(
      "ERROR",
      "setSpectrum -- Spektrometer M100, Arraygrösse intensity in Java 8, Anzahl Elemente: 5"));
  EXPECT_EQ(R().dark.valid, 1);
  EXPECT_EQ(record->Dark().Buffers().counts[4], 300.0);
  EXPECT_EQ(record->Dark().Buffers().counts[7], 0.0);
  EXPECT_EQ(record->Dark().Buffers().saturated[0], 0);  // 0.7 truncates to 0
  EXPECT_EQ(record->Dark().Buffers().saturated[1], 1);
  // The reference's offset comes from the dark it lies in.
  ASSERT_EQ(record->SetSpectrum(HostOf(4, 12, 4), kSpecReference), 0);
  EXPECT_EQ(R().reference.base.offset, 2);
  EXPECT_EQ(record->Reference().Buffers().countsDark[3], 40.0);
  EXPECT_EQ(record->Reference().Buffers().saturated[0], 0);
  EXPECT_EQ(record->Reference().Buffers().saturated[3], 0);
  EXPECT_EQ(R().reference.base.intTime, 12.5f);
  EXPECT_EQ(R().startPixel, 12);
  // Outside the dark it is refused.
  EXPECT_EQ(record->SetSpectrum(HostOf(4, 16, 4), kSpecReference), kNeutralNumber);
  // A missing field ends the copy.
  HostSpectrum noSmooth = HostOf(4, 12, 4);
  noSmooth.smooth.reset();
  EXPECT_EQ(record->SetSpectrum(noSmooth, kSpecDark), kNeutralNumber);
  EXPECT_TRUE(
      logs->Has("ERROR", "setSpectrum -- Spektrometer M100, JNI-Feld smooth nicht gefunden"));
}

}  // namespace
}  // namespace prismol::testing
