// The log lines of each path through preparation, start, completion and the
// copy of host spectra: every line's level and text, in the order written.
// The host reads these logs, so a step that moves, drops or rewords a line
// is a change it sees.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "prismol/tests/measurement_fixture.hpp"

namespace prismol::testing {
namespace {

using Lines = std::vector<std::string>;

// One path: the lines `act` logs after `setUp` (whose lines are not looked
// at), in order.
struct Path {
  // Printed after a failed comparison, so the report says which path's lines differ.
  const char* name;
  // Runs after Fresh and before logging is cleared, so it can prepare, start or complete earlier
  // measurements without its own lines being compared.
  std::function<void()> setUp;
  // The step under test; every line it logs, at any level, is compared.
  std::function<void()> act;
  // Each entry is "LEVEL text" exactly as LinesOf builds it, and the order must match: one added,
  // dropped or moved line fails the path.
  Lines lines;
};

// Runs a table of paths, each on a new record, and compares the full log of one step against the
// expected lines.
class MeasurementLogTest : public MeasurementTest {
 protected:
  // Each path on a fresh record.
  void Check(const std::vector<Path>& paths);
  // A fresh record and the fake's usual answers.
  void Fresh() {
    // A new record drops anything an earlier path left on the old one, such as a stored dark or
    // reference, activated set to 0, or a measurement still waiting for completion.
    record = std::make_unique<Spectrometer>(Ready(0, "M100", instance));
    // The fake outlives the record, so every answer a path may override is set back here; an
    // override left in place would change the next path's lines.
    fake.measureResult = 0;
    fake.shutterResult = 0;
    // Emptying the optional removes any forced answer for reopening the shutter that a path set.
    fake.shutterOpenResult.reset();
    // Raw data is reported as copied; the "no scan copied" path sets 0 to reach the branch that
    // leaves the spectrum unchanged.
    fake.rawDataResult = 1;
    // Each path starts with 32 counts of 500; Run overwrites them with its own counts before
    // completing.
    fake.rawCounts = std::vector<double>(32, 500.0);
    fake.intTimeValid = true;
    fake.averageValid = true;
  }
  // Prepares and starts, leaving the measurement waiting with kThread as its thread; completion is
  // left to the caller. An ASSERT here ends only this helper, not the calling lambda.
  void Started(std::int32_t type, double start, double end) {
    ASSERT_EQ(Prepare(type, start, end), 0);
    ASSERT_EQ(record->Measure(nullptr, kThread), 0);
  }
  // The lines `act` logs, as "LEVEL text".
  std::vector<std::string> LinesOf(const std::function<void()>& act) {
    // Clearing first leaves out what Fresh and setUp logged, so only act's lines are returned.
    logs->Clear();
    // act runs on this thread, so every line it logs is captured before the copy below.
    act();
    std::vector<std::string> lines;
    // Level and text joined by one space, matching the expected strings in each Path.
    for (const LogLine& line : logs->Lines()) lines.push_back(line.level + " " + line.text);
    return lines;
  }
};

// The three lines of the hand-over of the waiting host thread.
Lines Woken() {
  // These three lines close every completion path that found a waiting thread, after success and
  // after failure alike; paths where no thread is waiting end without them.
  return {
      "TRACE interruptMeasureThread -- Spektrometer M100 nach Spektrenberechnung vor unterbrechen "
      "des measureThread",
      "TRACE interruptMeasureThread -- Spektrometer M100 nach Spektrenberechnung nach unterbrechen "
      "des measureThread",
      "TRACE interruptMeasureThread -- Spektrometer M100 nach Spektrenberechnung measureThread = "
      "NULL",
  };
}

// The raw buffers and then the spectrum sized for a host spectrum of `n`
// values.
Lines Copied(int n) {
  // The count in the lines is the host spectrum's size; "dark from short arrays" shows it comes
  // from specSize (8), not the array length (5).
  const std::string size = std::to_string(n);
  // Three raw buffers are allocated first, then the spectrum, in this order.
  return {
      "DEBUG resetRawData -- m_WavelengthData alloziert " + size,
      "DEBUG resetRawData -- m_ScopeData alloziert " + size,
      "DEBUG resetRawData -- m_SaturatedData alloziert " + size,
      "TRACE resetData -- Spektrumgrösse WL, C, S auf " + size + " Pixel alloziert",
  };
}

// first is taken by value so a braced list can be passed and extended in place without touching
// the caller's copy.
Lines Joined(Lines first, const Lines& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Paths run in order on one fixture, so only what Fresh resets is independent between them; the
// callbacks set on the list, for example, are not reset.
void MeasurementLogTest::Check(const std::vector<Path>& paths) {
  for (const Path& path : paths) {
    // Fresh comes before setUp, so a path's setUp always starts from a new record and default fake
    // answers.
    Fresh();
    path.setUp();
    // EXPECT rather than ASSERT lets the remaining paths run after a mismatch.
    EXPECT_EQ(LinesOf(path.act), path.lines) << path.name;
  }
}

// Each refusal code of preparation is logged as one WARN line carrying the arguments, and a
// success logs the pixel range both before and after the raw buffers are allocated.
TEST_F(MeasurementLogTest, PreparationLogsItsRefusalOrItsRange) {
  // Equal to Prepare's default time, so darks and references built with it match a preparation
  // that keeps the default.
  const float time = 10.0f;
  // The next float above 10 is the smallest time that still differs, proving time is compared
  // exactly; it prints as 10.000001 in the expected lines.
  const float later = std::nextafter(time, 100.0f);
  // Writes a valid stored dark straight into the record's block, skipping a measurement; clearing
  // the block first removes fields from an earlier assignment.
  auto darkAt = [this, time](std::uint16_t first, std::uint16_t last, std::uint16_t smooth) {
    SpectrumBlock& d = R().dark;
    // Resetting to a value-initialized block first means only the five fields below differ from
    // their defaults.
    d = SpectrumBlock{};
    d.valid = 1;
    d.startPix = first;
    d.endPix = last;
    d.intTime = time;
    d.smooth = smooth;
  };
  // Same as darkAt for the reference's base block, with its time given so references later than
  // the dark can be built.
  auto withReference = [this](std::uint16_t first, std::uint16_t last, float at,
                              std::uint16_t smooth) {
    SpectrumBlock& b = R().reference.base;
    b = SpectrumBlock{};
    b.valid = 1;
    b.startPix = first;
    b.endPix = last;
    b.intTime = at;
    b.smooth = smooth;
  };
  // Answers `code` for the preparation of `type` over 500 to 600 nm.
  auto refused = [this](int code, std::int32_t type, float at = 10.0f, std::int16_t smooth = 0,
                        std::int32_t channel = 0) {
    // Captures by value so the lambda holds its own type, time, smoothing and channel after
    // refused returns.
    return [=, this] {
      EXPECT_EQ(record->PrepareMeasure(type, 500, 600, at, 1, smooth, channel), code);
    };
  };
  // Checks 2000 to 2006 log a single WARN line, while from 2007 on a TRACE line with the
  // communication type comes first, so the range and type checks run before the device is
  // consulted.
  Check({
      {"dark",
       [] {},
       [this] { EXPECT_EQ(Prepare(kSpecDark, 410, 430), 0); },
       {"TRACE prepareMeasure -- Kommunikationstyp: 2, Seriennummer M100, hmqHandle 7",
        "DEBUG prepareMeasure -- Spektrometer M100 vor resetRawData mit Spektrengrösse 23 Pixel; "
        "SpecType: 0, StartPixel: 10 (410.000000), EndPixel: 32 (430.000000), IntTime: 10.000000, "
        "Average: 1, Smooth 0, strobe 0",
        "DEBUG resetRawData -- m_WavelengthData alloziert 23",
        "DEBUG resetRawData -- m_ScopeData alloziert 23",
        "DEBUG resetRawData -- m_SaturatedData alloziert 23",
        "DEBUG prepareMeasure -- erfolgreich auf Spektrometer M100; SpecType: 0, StartPixel: 10 "
        "(410.000000), EndPixel: 32 (430.000000), IntTime: 10.000000, Average: 1, Smooth 0, strobe "
        "0"}},
      {"calibration",
       [] {},
       [this] { EXPECT_EQ(Prepare(kSpecCalibration, 0, 0), 0); },
       {"TRACE prepareMeasure -- Kommunikationstyp: 2, Seriennummer M100, hmqHandle 7",
        "DEBUG prepareMeasure -- Spektrometer M100 vor resetRawData mit Spektrengrösse 1001 Pixel; "
        "SpecType: 5, StartPixel: 0 (400.000000), EndPixel: 1000 (1400.000000), IntTime: "
        "10.000000, Average: 1, Smooth 0, strobe 0",
        "DEBUG resetRawData -- m_WavelengthData alloziert 1001",
        "DEBUG resetRawData -- m_ScopeData alloziert 1001",
        "DEBUG resetRawData -- m_SaturatedData alloziert 1001",
        "DEBUG prepareMeasure -- erfolgreich auf Spektrometer M100; SpecType: 5, StartPixel: 0 "
        "(400.000000), EndPixel: 1000 (1400.000000), IntTime: 10.000000, Average: 1, Smooth 0, "
        "strobe 0"}},
      {"not activated",
       [this] { R().activated = 0; },
       refused(2000, kSpecDark),
       {"WARN prepareMeasure -- 2000 - Spektrometer M100 ist ungültig oder nicht aktiviert; "
        "Spektrumtyp: 0, Startwellenlänge: 500.000000, Endwellenlänge: 600.000000, "
        "Integrationszeit: 10.000000, Average 1, Smooth 0, Kanal: 0"}},
      {"type beyond calibration",
       [] {},
       refused(2001, 6),
       {"WARN prepareMeasure -- 2001 - Spektrometer M100 falscher Spektrentyp; Spektrumtyp: 6, "
        "Startwellenlänge: 500.000000, Endwellenlänge: 600.000000, Integrationszeit: 10.000000, "
        "Average 1, Smooth 0, Kanal: 0"}},
      {"autotime without dark",
       [] {},
       refused(2021, kSpecAutotime),
       {"WARN prepareMeasure -- 2021 - Spektrometer M100 ungültiges Darkspektrum (bei "
        "Autotimespektrum); Spektrumtyp: 3, Startwellenlänge: 500.000000, Endwellenlänge: "
        "600.000000, Integrationszeit: 10.000000, Average 1, Smooth 0, Kanal: 0"}},
      {"reference without dark",
       [] {},
       refused(2002, kSpecReference),
       {"WARN prepareMeasure -- 2002 - Spektrometer M100 ungültiges Darkspektrum (bei "
        "Referenzspektrum); Spektrumtyp: 1, Startwellenlänge: 500.000000, Endwellenlänge: "
        "600.000000, Integrationszeit: 10.000000, Average 1, Smooth 0, Kanal: 0"}},
      {"sample without reference",
       [&] { darkAt(0, 1000, 0); },
       refused(2003, kSpecSample),
       {"WARN prepareMeasure -- 2003 - Spektrometer M100 ungültiges Dark- oder Referenzspektrum "
        "(bei Probespektrum); Spektrumtyp: 2, Startwellenlänge: 500.000000, Endwellenlänge: "
        "600.000000, Integrationszeit: 10.000000, Average 1, Smooth 0, Kanal: 0"}},
      {"end below start",
       [] {},
       [this] { EXPECT_EQ(Prepare(kSpecDark, 600, 500), 2004); },
       {"WARN prepareMeasure -- 2004 - Spektrometer M100 StartWL > EndWL; Spektrumtyp: 0, "
        "Startwellenlänge: 600.000000, Endwellenlänge: 500.000000, Integrationszeit: 10.000000, "
        "Average 1, Smooth 0, Kanal: 0"}},
      {"start outside",
       [] {},
       [this] { EXPECT_EQ(Prepare(kSpecDark, 399.5, 500), 2005); },
       {"WARN prepareMeasure -- 2005 - Spektrometer M100 StartWL <min.WL oder >maxWL; Spektrumtyp: "
        "0, Startwellenlänge: 399.500000, Endwellenlänge: 500.000000, Integrationszeit: 10.000000, "
        "Average 1, Smooth 0, Kanal: 0"}},
      {"end outside",
       [] {},
       [this] { EXPECT_EQ(Prepare(kSpecDark, 500, 1400.5), 2006); },
       {"WARN prepareMeasure -- 2006 - Spektrometer M100 EndWL <min.WL oder >maxWL; Spektrumtyp: "
        "0, Startwellenlänge: 500.000000, Endwellenlänge: 1400.500000, Integrationszeit: "
        "10.000000, Average 1, Smooth 0, Kanal: 0"}},
      {"time refused",
       [this] { fake.intTimeValid = false; },
       refused(2007, kSpecDark),
       {"TRACE prepareMeasure -- Kommunikationstyp: 2, Seriennummer M100, hmqHandle 7",
        "WARN prepareMeasure -- 2007 - Spektrometer M100 Integrationszeit nicht möglich; "
        "Spektrumtyp: 0, Startwellenlänge: 500.000000, Endwellenlänge: 600.000000, "
        "Integrationszeit: 10.000000, Average 1, Smooth 0, Kanal: 0"}},
      {"average refused",
       [this] { fake.averageValid = false; },
       refused(2008, kSpecDark),
       {"TRACE prepareMeasure -- Kommunikationstyp: 2, Seriennummer M100, hmqHandle 7",
        "WARN prepareMeasure -- 2008 - Spektrometer M100 Anzahl Spektren nicht möglich; "
        "Spektrumtyp: 0, Startwellenlänge: 500.000000, Endwellenlänge: 600.000000, "
        "Integrationszeit: 10.000000, Average 1, Smooth 0, Kanal: 0"}},
      {"smoothing too wide",
       [] {},
       refused(2009, kSpecDark, time, 1002),
       {"TRACE prepareMeasure -- Kommunikationstyp: 2, Seriennummer M100, hmqHandle 7",
        "WARN prepareMeasure -- 2009 - Spektrometer M100 Glättung nicht möglich (>noPixel); "
        "Spektrumtyp: 0, Startwellenlänge: 500.000000, Endwellenlänge: 600.000000, "
        "Integrationszeit: 10.000000, Average 1, Smooth 1002, Kanal: 0"}},
      {"calibration smoothed",
       [] {},
       refused(2023, kSpecCalibration, time, 2),
       {"TRACE prepareMeasure -- Kommunikationstyp: 2, Seriennummer M100, hmqHandle 7",
        "WARN prepareMeasure -- 2023 - Spektrometer M100 Kalibration mit Glättung nicht möglich "
        "(muss 0 sein); Spektrumtyp: 5, Startwellenlänge: 500.000000, Endwellenlänge: 600.000000, "
        "Integrationszeit: 10.000000, Average 1, Smooth 2, Kanal: 0"}},
      {"channel beyond",
       [] {},
       refused(2010, kSpecDark, time, 0, 1),
       {"TRACE prepareMeasure -- Kommunikationstyp: 2, Seriennummer M100, hmqHandle 7",
        "WARN prepareMeasure -- 2010 - Spektrometer M100 Messkanal nicht möglich; Spektrumtyp: 0, "
        "Startwellenlänge: 500.000000, Endwellenlänge: 600.000000, Integrationszeit: 10.000000, "
        "Average 1, Smooth 0, Kanal: 1"}},
      {"start below the first pixel",
       [this] { R().minWavelength = 300.0; },
       [this] { EXPECT_EQ(Prepare(kSpecDark, 350, 600), 2011); },
       {"TRACE prepareMeasure -- Kommunikationstyp: 2, Seriennummer M100, hmqHandle 7",
        "ERROR waveLengthToPixel -- Spektrometer M100: Wellenlänge 350.000000 liegt unter dem "
        "ersten Pixel (400.000000)",
        "WARN prepareMeasure -- 2011 - Spektrometer M100 Start- und Endpixel) sind ungültig; "
        "Spektrumtyp: 0, Startwellenlänge: 350.000000, Endwellenlänge: 600.000000, "
        "Integrationszeit: 10.000000, Average 1, Smooth 0, Kanal: 0"}},
      {"reference outside its dark",
       [&] { darkAt(100, 200, 0); },
       refused(2012, kSpecReference),
       {"TRACE prepareMeasure -- Kommunikationstyp: 2, Seriennummer M100, hmqHandle 7",
        "WARN prepareMeasure -- 2012 - Spektrometer M100 Dark- und Referenzparameter (Pixel) "
        "passen nicht überein; Spektrumtyp: 1, Startwellenlänge: 500.000000, Endwellenlänge: "
        "600.000000, Integrationszeit: 10.000000, Average 1, Smooth 0, Kanal: 0"}},
      {"reference later than its dark",
       [&] { darkAt(0, 1000, 0); },
       refused(2014, kSpecReference, later),
       {"TRACE prepareMeasure -- Kommunikationstyp: 2, Seriennummer M100, hmqHandle 7",
        "WARN prepareMeasure -- 2014 - Spektrometer M100 Dark- und Referenzparameter "
        "(Integrationszeit) passen nicht überein; Spektrumtyp: 1, Startwellenlänge: 500.000000, "
        "Endwellenlänge: 600.000000, Integrationszeit: 10.000001, Average 1, Smooth 0, Kanal: 0"}},
      {"reference smoothed unlike its dark",
       [&] { darkAt(0, 1000, 0); },
       refused(2017, kSpecReference, time, 3),
       {"TRACE prepareMeasure -- Kommunikationstyp: 2, Seriennummer M100, hmqHandle 7",
        "WARN prepareMeasure -- 2017 - Spektrometer M100 Dark- und Referenzparameter (Glättung) "
        "passen nicht überein; Spektrumtyp: 1, Startwellenlänge: 500.000000, Endwellenlänge: "
        "600.000000, Integrationszeit: 10.000000, Average 1, Smooth 3, Kanal: 0"}},
      {"sample outside its reference",
       [&] {
         // A dark over the whole detector with a reference of only pixels 100 to 200 isolates the
         // sample-against-reference pixel check, answered with 2013.
         darkAt(0, 1000, 0);
         // Reference at the default time and smoothing 0, so neither the time nor the smoothing
         // check can answer first.
         withReference(100, 200, time, 0);
       },
       refused(2013, kSpecSample),
       {"TRACE prepareMeasure -- Kommunikationstyp: 2, Seriennummer M100, hmqHandle 7",
        "WARN prepareMeasure -- 2013 - Spektrometer M100 Probe- und Referenzparameter (Pixel) "
        "passen nicht überein; Spektrumtyp: 2, Startwellenlänge: 500.000000, Endwellenlänge: "
        "600.000000, Integrationszeit: 10.000000, Average 1, Smooth 0, Kanal: 0"}},
      {"sample later than its dark",
       [&] {
         // Reference later than the dark and a sample at that same later time: the sample matches
         // its reference but not the dark, so 2015 is logged.
         darkAt(0, 1000, 0);
         // Here both sample and reference are later; the next path keeps this reference but
         // prepares at the default time to reach 2016 instead.
         withReference(0, 1000, later, 0);
       },
       refused(2015, kSpecSample, later),
       {"TRACE prepareMeasure -- Kommunikationstyp: 2, Seriennummer M100, hmqHandle 7",
        "WARN prepareMeasure -- 2015 - Spektrometer M100 Probe- und Darkparameter "
        "(Integrationszeit) passen nicht überein; Spektrumtyp: 2, Startwellenlänge: 500.000000, "
        "Endwellenlänge: 600.000000, Integrationszeit: 10.000001, Average 1, Smooth 0, Kanal: 0"}},
      {"sample later than its reference",
       [&] {
         // Same stored spectra as the 2015 path, but the sample keeps time 10: it matches the dark
         // and not the reference, so 2016 is logged.
         darkAt(0, 1000, 0);
         // The log shows Integrationszeit 10.000000, the sample's own time, not the reference's.
         withReference(0, 1000, later, 0);
       },
       refused(2016, kSpecSample),
       {"TRACE prepareMeasure -- Kommunikationstyp: 2, Seriennummer M100, hmqHandle 7",
        "WARN prepareMeasure -- 2016 - Spektrometer M100 Probe- und Referenzparameter "
        "(Integrationszeit) passen nicht überein; Spektrumtyp: 2, Startwellenlänge: 500.000000, "
        "Endwellenlänge: 600.000000, Integrationszeit: 10.000000, Average 1, Smooth 0, Kanal: 0"}},
      {"sample smoothed unlike its dark",
       [&] {
         // Dark smoothed 0, reference 3, sample 3: the sample matches its reference but not the
         // dark, giving 2018.
         darkAt(0, 1000, 0);
         // Reference smoothing 3 equals the sample's, so only the dark comparison can fail.
         withReference(0, 1000, time, 3);
       },
       refused(2018, kSpecSample, time, 3),
       {"TRACE prepareMeasure -- Kommunikationstyp: 2, Seriennummer M100, hmqHandle 7",
        "WARN prepareMeasure -- 2018 - Spektrometer M100 Probe- und Darkparameter (Glättung) "
        "passen nicht überein; Spektrumtyp: 2, Startwellenlänge: 500.000000, Endwellenlänge: "
        "600.000000, Integrationszeit: 10.000000, Average 1, Smooth 3, Kanal: 0"}},
      {"sample smoothed unlike its reference",
       [&] {
         // Dark smoothed 3, reference 0, sample 3: the dark matches and the reference does not,
         // giving 2019.
         darkAt(0, 1000, 3);
         // With the dark already matching, the reference's smoothing of 0 is the only mismatch
         // left.
         withReference(0, 1000, time, 0);
       },
       refused(2019, kSpecSample, time, 3),
       {"TRACE prepareMeasure -- Kommunikationstyp: 2, Seriennummer M100, hmqHandle 7",
        "WARN prepareMeasure -- 2019 - Spektrometer M100 Probe- und Referenzparameter (Glättung) "
        "passen nicht überein; Spektrumtyp: 2, Startwellenlänge: 500.000000, Endwellenlänge: "
        "600.000000, Integrationszeit: 10.000000, Average 1, Smooth 3, Kanal: 0"}},
  });
}

// Starting a measurement logs either why it cannot start or the type, a shutter step for darks,
// and a success line; failures of the device log a WARN and return the device's code.
TEST_F(MeasurementLogTest, StartLogsItsStepsOrWhyItCannotStart) {
  // The act starts with kThread as the host thread and checks the returned code.
  auto answers = [this](int code) {
    return [=, this] { EXPECT_EQ(record->Measure(nullptr, kThread), code); };
  };
  // A setUp that prepares `type` over 410 to 420 nm; the ASSERT ends only this lambda.
  auto prepared = [this](std::int32_t type) {
    return [=, this] { ASSERT_EQ(Prepare(type, 410, 420), 0); };
  };
  // "previous still waiting" starts in setUp and starts again in act: ten DEBUG lines count down
  // from 9 to 0 before the 4711 refusal.
  Check({
      {"not activated",
       [this] { R().activated = 0; },
       answers(kNeutralNumber),
       {"WARN measure -- kann nicht durchgeführt werden, Spektrometer M100, valid=1, activated=0"}},
      {"not prepared",
       [] {},
       answers(kNeutralNumber),
       {"WARN measure -- kann nicht durchgeführt werden, Spektrometer M100 ist nicht vorbereitet: "
        "StartPixel 0, EndPixel 0, Kanal 0"}},
      {"previous still waiting",
       [this] { Started(kSpecIntensity, 410, 420); },
       answers(kPreviousStillWaiting),
       {"DEBUG measure -- Spektrometer M100 Messthread in Java ist noch nicht beendet, Wartezeit "
        "noch 9s",
        "DEBUG measure -- Spektrometer M100 Messthread in Java ist noch nicht beendet, Wartezeit "
        "noch 8s",
        "DEBUG measure -- Spektrometer M100 Messthread in Java ist noch nicht beendet, Wartezeit "
        "noch 7s",
        "DEBUG measure -- Spektrometer M100 Messthread in Java ist noch nicht beendet, Wartezeit "
        "noch 6s",
        "DEBUG measure -- Spektrometer M100 Messthread in Java ist noch nicht beendet, Wartezeit "
        "noch 5s",
        "DEBUG measure -- Spektrometer M100 Messthread in Java ist noch nicht beendet, Wartezeit "
        "noch 4s",
        "DEBUG measure -- Spektrometer M100 Messthread in Java ist noch nicht beendet, Wartezeit "
        "noch 3s",
        "DEBUG measure -- Spektrometer M100 Messthread in Java ist noch nicht beendet, Wartezeit "
        "noch 2s",
        "DEBUG measure -- Spektrometer M100 Messthread in Java ist noch nicht beendet, Wartezeit "
        "noch 1s",
        "DEBUG measure -- Spektrometer M100 Messthread in Java ist noch nicht beendet, Wartezeit "
        "noch 0s",
        "WARN measure -- 4711 - kann nicht durchgeführt werden, Spektrometer M100, Messthread in "
        "Java nach 10s immer noch nicht beendet"}},
      {"no thread reference",
       prepared(kSpecIntensity),
       [this] { EXPECT_EQ(record->Measure(nullptr, nullptr), kNoThreadReference); },
       {"WARN measure -- 4712 - kann nicht durchgeführt werden, Spektrometer M100, Messthread in "
        "Java kann nicht gefunden werden (NewGlobalRef==NULL)"}},
      {"dark",
       prepared(kSpecDark),
       answers(0),
       {"DEBUG measure -- Spektrometer M100 Spektrentyp 0",
        "DEBUG measure -- Spektrometer M100 Shutter geschlossen, ref+dark Spektren auf ungültig "
        "gesetzt",
        "INFO measure -- erfolgreich gestartet auf Spektrometer M100"}},
      {"dark with strobe",
       [this] {
         // Preparation resets nothing set after it, so the strobe is set afterwards; the expected
         // lines equal the plain dark's, so a strobe of 5 adds no line to the start.
         ASSERT_EQ(Prepare(kSpecDark, 410, 420), 0);
         // A strobe value written straight into the block, after preparation, so the start reads
         // it as set.
         R().strobe = 5;
       },
       answers(0),
       {"DEBUG measure -- Spektrometer M100 Spektrentyp 0",
        "DEBUG measure -- Spektrometer M100 Shutter geschlossen, ref+dark Spektren auf ungültig "
        "gesetzt",
        "INFO measure -- erfolgreich gestartet auf Spektrometer M100"}},
      {"reference",
       [this] {
         // A completed dark over 410 to 430 nm makes the reference's preparation succeed; its
         // start then logs no shutter line, which only darks have.
         Run(kSpecDark, 410, 430, {});
         // 415 to 420 nm lies inside the stored dark's 410 to 430, so the 2012 pixel check passes.
         ASSERT_EQ(Prepare(kSpecReference, 415, 420), 0);
       },
       answers(0),
       {"DEBUG measure -- Spektrometer M100 Spektrentyp 1",
        "INFO measure -- erfolgreich gestartet auf Spektrometer M100"}},
      {"intensity",
       prepared(kSpecIntensity),
       answers(0),
       {"DEBUG measure -- Spektrometer M100 Spektrentyp 4",
        "INFO measure -- erfolgreich gestartet auf Spektrometer M100"}},
      {"shutter not closed",
       [this] {
         // Closing the shutter fails with -4: that code is returned, and the "Shutter geschlossen"
         // line never appears.
         ASSERT_EQ(Prepare(kSpecDark, 410, 420), 0);
         // Only the shutter step fails; measureResult stays 0, so the WARN can come only from
         // closing.
         fake.shutterResult = -4;
       },
       answers(-4),
       {"DEBUG measure -- Spektrometer M100 Spektrentyp 0",
        "WARN measure -- Spektrometer M100, HMQ-Fehler beim shutter schließen -4"}},
      {"dark refused, shutter opened again",
       [this] {
         // The device refuses the dark with -5 after the shutter closed; with no forced answer for
         // reopening, only the two DEBUG lines are logged and -5 is returned.
         ASSERT_EQ(Prepare(kSpecDark, 410, 420), 0);
         // The refusal comes after the shutter step, so the "Shutter geschlossen" line is still
         // logged.
         fake.measureResult = -5;
       },
       answers(-5),
       {"DEBUG measure -- Spektrometer M100 Spektrentyp 0",
        "DEBUG measure -- Spektrometer M100 Shutter geschlossen, ref+dark Spektren auf ungültig "
        "gesetzt"}},
      {"dark refused, shutter not opened again",
       [this] {
         // Here reopening also fails, with -3, which adds a WARN naming both codes; the return
         // stays the measure's -5.
         ASSERT_EQ(Prepare(kSpecDark, 410, 420), 0);
         fake.measureResult = -5;
         // Setting the optional gives the fake a forced answer for reopening.
         fake.shutterOpenResult = -3;
       },
       answers(-5),
       {"DEBUG measure -- Spektrometer M100 Spektrentyp 0",
        "DEBUG measure -- Spektrometer M100 Shutter geschlossen, ref+dark Spektren auf ungültig "
        "gesetzt",
        "WARN measure -- Spektrometer M100, HMQ-Fehler beim shutter öffnen -3 nach Fehler bei "
        "comm-measure -5"}},
      {"intensity refused",
       [this] {
         // An intensity needs no shutter, so the refusal logs one WARN saying memory was freed and
         // the thread reference cleared.
         ASSERT_EQ(Prepare(kSpecIntensity, 410, 420), 0);
         // Same -5 as the dark paths, to show the intensity branch logs its own single WARN.
         fake.measureResult = -5;
       },
       answers(-5),
       {"DEBUG measure -- Spektrometer M100 Spektrentyp 4",
        "WARN measure -- Spektrometer M100, HMQ-Fehler bei comm-measure -5, Spektrumtyp 4, "
        "Speicher wieder freigegeben, measureThread auf NULL gesetzt"}},
  });
}

// Completion logs a WindowsEvent line with the code, each fill step of the spectrum type in turn,
// then hands over the waiting thread.
TEST_F(MeasurementLogTest, CompletionLogsEachFillStepOfItsSpectrumType) {
  // The act delivers completion with `code`, where 0 means the device measured without error.
  auto completes = [this](std::int32_t code) { return [=, this] { record->NewData(code); }; };
  // A setUp that leaves a measurement of `type` over 410 to 420 nm waiting.
  auto started = [this](std::int32_t type) { return [=, this] { Started(type, 410, 420); }; };
  // A completed dark over 410 to 430 nm, then a started measurement that needs it; the reference's
  // "offset gesetzt: 5" matches the 5 nm, and so 5 pixels, between its start at 415 and the dark's
  // at 410.
  auto afterDark = [this](std::int32_t type, double start, double end) {
    return [=, this] {
      Run(kSpecDark, 410, 430, {});
      Started(type, start, end);
    };
  };
  // A completed dark and reference, a sample started inside both, then `then` to change the stored
  // spectra after the sample's preparation has passed its checks.
  auto afterReference = [this](std::function<void()> then) {
    return [=, this] {
      // The dark over 410 to 430 nm must come first, since the reference is checked against it.
      Run(kSpecDark, 410, 430, {});
      // The reference covers 415 to 425 nm, inside the dark, so it completes and is stored.
      Run(kSpecReference, 415, 425, {});
      // The sample's 417 to 419 nm lies inside both; the expected lines show 5 pixels.
      Started(kSpecSample, 417, 419);
      // Runs after the start, so its change is seen only by completion.
      then();
    };
  };
  Check({
      {"deactivated while waiting",
       [this] {
         // Deactivating after the start leaves a thread waiting: completion is refused with a
         // WARN, yet the thread is still handed over, as the trailing Woken lines show.
         Started(kSpecDark, 410, 420);
         // Set after the start, so the start itself succeeded and kThread is recorded as waiting.
         R().activated = 0;
       },
       completes(0),
       Joined({"WARN newData -- ungültiges oder nicht aktiviertes Spektrometer M100, valid=1, "
               "activated=0"},
              Woken())},
      {"deactivated, nobody waiting",
       [this] { R().activated = 0; },
       completes(0),
       {"WARN newData -- ungültiges oder nicht aktiviertes Spektrometer M100, valid=1, "
        "activated=0"}},
      {"nobody waiting",
       [] {},
       completes(0),
       {"ERROR newData -- Spektrometer M100 measureThread==NULL, sollte nicht auftreten"}},
      {"dark", started(kSpecDark), completes(0),
       Joined(
           {"DEBUG newData -- WindowsEvent für Spektrometer M100: Code: 0 (!=0, dann Fehler bei "
            "Messung)",
            "DEBUG newData -- Spektrometer M100 Shutter geöffnet, ref+dark Spektren initialisiert",
            "DEBUG newData -- Spektrometer M100 vor abholen der rohdaten",
            "DEBUG newData -- Spektrometer M100 Rohdaten erfolgreich abgeholt, kopieren des "
            "Wellenlängenarrays",
            "DEBUG newData -- Spektrometer M100 vor Setzen der Spektreneigenschaften",
            "TRACE resetData -- Spektrumgrösse WL, C, S auf 13 Pixel alloziert",
            "DEBUG newData -- Spektrometer M100 vor Setzen des Wellenlängenarrays",
            "TRACE newData -- Spektrometer M100 DARK: counts gesetzt, Anzahl 13",
            "TRACE newData -- Spektrometer M100 DARK: saturated gesetzt, Anzahl 13"},
           Woken())},
      {"dark, shutter not opened",
       [this] {
         // The shutter fails to reopen at completion with -4: no spectrum is fetched, and the
         // waiting thread is still handed over.
         Started(kSpecDark, 410, 420);
         // Set after the start so the shutter's closing at the start is unaffected.
         fake.shutterOpenResult = -4;
       },
       completes(0),
       Joined({"DEBUG newData -- WindowsEvent für Spektrometer M100: Code: 0 (!=0, dann Fehler bei "
               "Messung)",
               "WARN newData -- Spektrometer M100, HMQ-Fehler beim shutter öffnen -4, Spektren "
               "werden nicht abgeholt."},
              Woken())},
      {"measurement failed", started(kSpecIntensity), completes(-16),
       Joined(
           {"DEBUG newData -- WindowsEvent für Spektrometer M100: Code: -16 (!=0, dann Fehler bei "
            "Messung)",
            "WARN newData -- WindowsEvent für Spektrometer M100: Code: -16 (INVALID_MEAS_DATA?)"},
           Woken())},
      {"no scan copied",
       [this] {
         // With 0 raw scans copied, completion stops after the fetch and leaves the spectrum as it
         // was; only the fetch's DEBUG line precedes the WARN.
         Started(kSpecIntensity, 410, 420);
         // Set after the start, since only completion fetches the raw data.
         fake.rawDataResult = 0;
       },
       completes(0),
       Joined({"DEBUG newData -- WindowsEvent für Spektrometer M100: Code: 0 (!=0, dann Fehler bei "
               "Messung)",
               "DEBUG newData -- Spektrometer M100 vor abholen der rohdaten",
               "WARN newData -- Spektrometer M100, keine Rohdaten abgeholt (Rückgabe 0), Spektrum "
               "bleibt unverändert"},
              Woken())},
      {"reference", afterDark(kSpecReference, 415, 420), completes(0),
       Joined({"DEBUG newData -- WindowsEvent für Spektrometer M100: Code: 0 (!=0, dann Fehler bei "
               "Messung)",
               "DEBUG newData -- Spektrometer M100 vor abholen der rohdaten",
               "DEBUG newData -- Spektrometer M100 Rohdaten erfolgreich abgeholt, kopieren des "
               "Wellenlängenarrays",
               "DEBUG newData -- Spektrometer M100 vor Setzen der Spektreneigenschaften",
               "TRACE resetData -- Spektrumgrösse WL, C, S auf 8 Pixel alloziert",
               "DEBUG resetData -- Spektrumgrösse CD auf 8 Pixel alloziert",
               "DEBUG newData -- Spektrometer M100 vor Setzen des Wellenlängenarrays",
               "TRACE newData -- Spektrometer M100 REF/AUTOTIME: offset gesetzt: 5",
               "TRACE newData -- Spektrometer M100 REF/AUTOTIME: countsDark gesetzt",
               "TRACE newData -- Spektrometer M100 REF/AUTOTIME: counts gesetzt, Anzahl 8",
               "TRACE newData -- Spektrometer M100 REF/AUTOTIME: saturated gesetzt, Anzahl 8"},
              Woken())},
      {"autotime", afterDark(kSpecAutotime, 415, 420), completes(0),
       Joined({"DEBUG newData -- WindowsEvent für Spektrometer M100: Code: 0 (!=0, dann Fehler bei "
               "Messung)",
               "DEBUG newData -- Spektrometer M100 vor abholen der rohdaten",
               "DEBUG newData -- Spektrometer M100 Rohdaten erfolgreich abgeholt, kopieren des "
               "Wellenlängenarrays",
               "DEBUG newData -- Spektrometer M100 vor Setzen der Spektreneigenschaften",
               "TRACE resetData -- Spektrumgrösse WL, C, S auf 8 Pixel alloziert",
               "DEBUG resetData -- Spektrumgrösse CD auf 8 Pixel alloziert",
               "DEBUG newData -- Spektrometer M100 vor Setzen des Wellenlängenarrays",
               "TRACE newData -- Spektrometer M100 REF/AUTOTIME: offset gesetzt: 5",
               "TRACE newData -- Spektrometer M100 REF/AUTOTIME: countsDark gesetzt",
               "TRACE newData -- Spektrometer M100 REF/AUTOTIME: counts gesetzt, Anzahl 8",
               "TRACE newData -- Spektrometer M100 REF/AUTOTIME: saturated gesetzt, Anzahl 8"},
              Woken())},
      {"reference outside its dark",
       [this] {
         // The reference starts while its dark covers it, passing the 2012 check; shrinking the
         // dark's end to pixel 57 afterwards makes only completion find the dark unfit.
         Run(kSpecDark, 450, 460, {});
         // 455 to 458 nm lies inside the dark's 450 to 460 nm, so preparation and start both
         // succeed.
         Started(kSpecReference, 455, 458);
         // Changed only after the start, so the refusal comes at completion, after the 6-pixel
         // buffers are allocated.
         R().dark.endPix = 57;
       },
       completes(0),
       Joined({"DEBUG newData -- WindowsEvent für Spektrometer M100: Code: 0 (!=0, dann Fehler bei "
               "Messung)",
               "DEBUG newData -- Spektrometer M100 vor abholen der rohdaten",
               "DEBUG newData -- Spektrometer M100 Rohdaten erfolgreich abgeholt, kopieren des "
               "Wellenlängenarrays",
               "DEBUG newData -- Spektrometer M100 vor Setzen der Spektreneigenschaften",
               "TRACE resetData -- Spektrumgrösse WL, C, S auf 6 Pixel alloziert",
               "DEBUG resetData -- Spektrumgrösse CD auf 6 Pixel alloziert",
               "DEBUG newData -- Spektrometer M100 vor Setzen des Wellenlängenarrays",
               "WARN newData -- Spektrometer M100, REF/AUTOTIME: Darkspektrum ungültig"},
              Woken())},
      {"sample", afterReference([] {}), completes(0),
       Joined({"DEBUG newData -- WindowsEvent für Spektrometer M100: Code: 0 (!=0, dann Fehler bei "
               "Messung)",
               "DEBUG newData -- Spektrometer M100 vor abholen der rohdaten",
               "DEBUG newData -- Spektrometer M100 Rohdaten erfolgreich abgeholt, kopieren des "
               "Wellenlängenarrays",
               "DEBUG newData -- Spektrometer M100 vor Setzen der Spektreneigenschaften",
               "TRACE resetData -- Spektrumgrösse WL, C, S auf 5 Pixel alloziert",
               "DEBUG resetData -- Spektrumgrösse CD auf 5 Pixel alloziert",
               "DEBUG newData -- Spektrometer M100 vor Setzen des Wellenlängenarrays",
               "TRACE newData -- Spektrometer M100 SAMPLE: offset gesetzt: ",
               "TRACE newData -- Spektrometer M100 SAMPLE: countsDark gesetzt",
               "TRACE newData -- Spektrometer M100 SAMPLE: countsRef gesetzt",
               "TRACE newData -- Spektrometer M100 SAMPLE: counts gesetzt, Anzahl 5",
               "TRACE newData -- Spektrometer M100 SAMPLE: saturated gesetzt, Anzahl 5",
               "TRACE newData -- Spektrometer M100 SAMPLE: Transmissionsspektrum berechnet",
               "TRACE newData -- Spektrometer M100 SAMPLE: Extinktionsspektrum berechnet"},
              Woken())},
      {"sample without its reference", afterReference([this] { R().reference.base.valid = 0; }),
       completes(0),
       Joined({"DEBUG newData -- WindowsEvent für Spektrometer M100: Code: 0 (!=0, dann Fehler bei "
               "Messung)",
               "DEBUG newData -- Spektrometer M100 vor abholen der rohdaten",
               "DEBUG newData -- Spektrometer M100 Rohdaten erfolgreich abgeholt, kopieren des "
               "Wellenlängenarrays",
               "DEBUG newData -- Spektrometer M100 vor Setzen der Spektreneigenschaften",
               "TRACE resetData -- Spektrumgrösse WL, C, S auf 5 Pixel alloziert",
               "DEBUG resetData -- Spektrumgrösse CD auf 5 Pixel alloziert",
               "DEBUG newData -- Spektrometer M100 vor Setzen des Wellenlängenarrays",
               "WARN newData -- Spektrometer M100, SAMPLE: Dark- oder Referenzspektrum ungültig"},
              Woken())},
      {"intensity", started(kSpecIntensity), completes(0),
       Joined({"DEBUG newData -- WindowsEvent für Spektrometer M100: Code: 0 (!=0, dann Fehler bei "
               "Messung)",
               "DEBUG newData -- Spektrometer M100 vor abholen der rohdaten",
               "DEBUG newData -- Spektrometer M100 Rohdaten erfolgreich abgeholt, kopieren des "
               "Wellenlängenarrays",
               "DEBUG newData -- Spektrometer M100 vor Setzen der Spektreneigenschaften",
               "TRACE resetData -- Spektrumgrösse WL, C, S auf 13 Pixel alloziert",
               "DEBUG newData -- Spektrometer M100 vor Setzen des Wellenlängenarrays",
               "TRACE newData -- Spektrometer M100 INTENSITY: counts gesetzt, Anzahl 13",
               "TRACE newData -- Spektrometer M100 INTENSITY: saturated gesetzt, Anzahl 13"},
              Woken())},
      {"calibration",
       [this] {
         // Calibration covers the whole detector whatever wavelengths are given, hence 1001
         // pixels; its completion logs the INTENSITY fill lines.
         ASSERT_EQ(Prepare(kSpecCalibration, 0, 0), 0);
         // Started here with kThread, like Started, but preparing over 0 to 0 nm.
         ASSERT_EQ(record->Measure(nullptr, kThread), 0);
       },
       completes(0),
       Joined({"DEBUG newData -- WindowsEvent für Spektrometer M100: Code: 0 (!=0, dann Fehler bei "
               "Messung)",
               "DEBUG newData -- Spektrometer M100 vor abholen der rohdaten",
               "DEBUG newData -- Spektrometer M100 Rohdaten erfolgreich abgeholt, kopieren des "
               "Wellenlängenarrays",
               "DEBUG newData -- Spektrometer M100 vor Setzen der Spektreneigenschaften",
               "TRACE resetData -- Spektrumgrösse WL, C, S auf 1001 Pixel alloziert",
               "DEBUG newData -- Spektrometer M100 vor Setzen des Wellenlängenarrays",
               "TRACE newData -- Spektrometer M100 INTENSITY: counts gesetzt, Anzahl 1001",
               "TRACE newData -- Spektrometer M100 INTENSITY: saturated gesetzt, Anzahl 1001"},
              Woken())},
  });
}

// Copying a host spectrum logs the raw and spectrum allocations, any refusal or short array, and a
// success line naming the type.
TEST_F(MeasurementLogTest, HostSpectrumCopyLogsWhatItRefusesAndWhatItSet) {
  // Each act copies a host of 4 values from pixel 12, covering pixels 12 to 15, with arrays of 4,
  // after `change` has altered it.
  auto sets = [this](int code, std::int32_t type, std::function<void(HostSpectrum&)> change) {
    return [=, this] {
      // Built fresh on each call, so one path's change never reaches another.
      HostSpectrum host = HostOf(4, 12, 4);
      change(host);
      EXPECT_EQ(record->SetSpectrum(host, type), code);
    };
  };
  // Stores a host dark of 8 values from pixel 10, covering pixels 10 to 17; a reference from pixel
  // 16 runs to 19, past 17, and is refused.
  auto withDark = [this] { ASSERT_EQ(record->SetSpectrum(HostOf(8, 10, 8), kSpecDark), 0); };
  // Replaces the whole host, for paths that differ in size, start or array length.
  auto as = [](HostSpectrum value) { return [=](HostSpectrum& host) { host = value; }; };
  // Leaves HostOf's defaults, for paths that test the type or the stored dark.
  auto keep = [](HostSpectrum&) {};
  // Short arrays log one ERROR per array yet still succeed; a negative size is refused before
  // anything is allocated, while the channel is checked only after the spectrum is sized.
  std::vector<Path> paths = {
      {"sample refused",
       [] {},
       sets(kNeutralNumber, kSpecSample, keep),
       {"WARN setSpectrum -- Spektrometer M100, Spektrentyp 2 ist unzulässig (nur DARK/EFERENCE)"}},
      {"dark", [] {}, sets(0, kSpecDark, keep),
       Joined(Copied(4),
              {"DEBUG setSpectrum -- Spektrometer M100, Spektrentyp 0 erfolgreich gesetzt"})},
      {"dark from short arrays", [] {}, sets(0, kSpecDark, as(HostOf(8, 10, 5))),
       Joined(Copied(8),
              {"ERROR setSpectrum -- Spektrometer M100, Arraygrösse wavelength in Java 8, Anzahl "
               "Elemente: 5",
               "ERROR setSpectrum -- Spektrometer M100, Arraygrösse intensity in Java 8, Anzahl "
               "Elemente: 5",
               "ERROR setSpectrum -- Spektrometer M100, Arraygrösse saturated Java 8, Anzahl "
               "Elemente: 5",
               "DEBUG setSpectrum -- Spektrometer M100, Spektrentyp 0 erfolgreich gesetzt"})},
      {"reference", withDark, sets(0, kSpecReference, keep),
       Joined(Copied(4),
              {"DEBUG resetData -- Spektrumgrösse CD auf 4 Pixel alloziert",
               "DEBUG setSpectrum -- Spektrometer M100, Spektrentyp 1 erfolgreich gesetzt"})},
      {"reference from short arrays", withDark, sets(0, kSpecReference, as(HostOf(4, 12, 3))),
       Joined(Copied(4),
              {"DEBUG resetData -- Spektrumgrösse CD auf 4 Pixel alloziert",
               "ERROR setSpectrum -- Spektrometer M100, Arraygrösse wavelength in Java 4, Anzahl "
               "Elemente: 3",
               "ERROR setSpectrum -- Spektrometer M100, Arraygrösse intensity in Java 4, Anzahl "
               "Elemente: 3",
               "ERROR setSpectrum -- Spektrometer M100, Arraygrösse saturated Java 4, Anzahl "
               "Elemente: 3",
               "ERROR setSpectrum -- Spektrometer M100, Arraygrösse intensityDark Java 4, Anzahl "
               "Elemente: 3",
               "DEBUG setSpectrum -- Spektrometer M100, Spektrentyp 1 erfolgreich gesetzt"})},
      {"reference without dark", [] {}, sets(kNeutralNumber, kSpecReference, keep),
       Joined(Copied(4), {"DEBUG resetData -- Spektrumgrösse CD auf 4 Pixel alloziert",
                          "ERROR setSpectrum -- Spektrometer M100, reference.setsaturated - DARK "
                          "Spektrum ungültig"})},
      {"reference outside its dark", withDark,
       sets(kNeutralNumber, kSpecReference, as(HostOf(4, 16, 4))),
       Joined(Copied(4), {"DEBUG resetData -- Spektrumgrösse CD auf 4 Pixel alloziert",
                          "ERROR setSpectrum -- Spektrometer M100, Referenz (Pixel 16 bis 19) "
                          "liegt nicht im DARK Spektrum (Pixel 10 bis 17)"})},
      {"negative size",
       [] {},
       sets(kNeutralNumber, kSpecDark, [](HostSpectrum& h) { h.specSize = -1; }),
       {"ERROR setSpectrum -- Spektrometer M100, specSize -1 unzulässig"}},
      {"channel beyond", [] {},
       sets(kNeutralNumber, kSpecDark, [](HostSpectrum& h) { h.channel = 1; }),
       Joined(Copied(4), {"ERROR setSpectrum -- Spektrometer M100, Kanal 1 unzulässig"})},
  };
  // A field the host's object lacks ends the copy where it is read.
  const struct {
    // Also the field name put into the expected ERROR line.
    const char* field;
    // Empties one optional field of the host, standing for a field its object lacks.
    void (*drop)(HostSpectrum&);
  } missing[] = {
      {"average", [](HostSpectrum& h) { h.average.reset(); }},
      {"channel", [](HostSpectrum& h) { h.channel.reset(); }},
      {"startPix", [](HostSpectrum& h) { h.startPix.reset(); }},
      {"endPix", [](HostSpectrum& h) { h.endPix.reset(); }},
      {"intTime", [](HostSpectrum& h) { h.intTime.reset(); }},
      {"smooth", [](HostSpectrum& h) { h.smooth.reset(); }},
      {"wavelength", [](HostSpectrum& h) { h.wavelength.reset(); }},
      {"intensity", [](HostSpectrum& h) { h.intensity.reset(); }},
      {"saturated", [](HostSpectrum& h) { h.saturated.reset(); }},
  };
  // The ERROR line for an absent field; it is the last line, since the copy stops there.
  const auto notFound = [](const std::string& field) {
    return "ERROR setSpectrum -- Spektrometer M100, JNI-Feld " + field + " nicht gefunden";
  };
  // specSize is read before anything is allocated, so its absence logs only the ERROR, without the
  // Copied lines.
  paths.push_back({"no specSize",
                   [] {},
                   sets(kNeutralNumber, kSpecDark, [](HostSpectrum& h) { h.specSize.reset(); }),
                   {notFound("specSize")}});
  // Every other field is read after the buffers are sized for 4 values, so each path logs
  // Copied(4) before its ERROR.
  for (const auto& m : missing) {
    paths.push_back({m.field, [] {}, sets(kNeutralNumber, kSpecDark, m.drop),
                     Joined(Copied(4), {notFound(m.field)})});
  }
  // intensityDark is read only for a reference, after a stored dark and the CD buffer of 4 pixels,
  // so its path needs withDark.
  paths.push_back(
      {"no intensityDark", withDark,
       sets(kNeutralNumber, kSpecReference, [](HostSpectrum& h) { h.intensityDark.reset(); }),
       Joined(Copied(4), {"DEBUG resetData -- Spektrumgrösse CD auf 4 Pixel alloziert",
                          notFound("intensityDark")})});
  // All paths, built by hand and in the loops, run through one table.
  Check(paths);
}

// A host whose interrupt of the waiting thread fails.
class FailingInterrupt : public WaitRecorder {
 public:
  // Throws instead of recording, so the record's handling of a failed interrupt can be checked.
  void InterruptMeasurement(void*) override { throw std::runtime_error("thread gone"); }
};

// A throwing interrupt is logged as ERROR while the hand-over continues, and a stop on a
// deactivated record is refused with a WARN.
TEST_F(MeasurementLogTest, AFailedInterruptAndARefusedStopAreLogged) {
  // Declared before Check so it outlives every path that can reach it through the list.
  FailingInterrupt failing;
  Check({
      {"interrupt fails",
       [this, &failing] {
         // Started with the recording callbacks, so only the interrupt that follows meets the
         // throwing one.
         Started(kSpecIntensity, 410, 420);
         // Fresh does not reset the list's callbacks, so this swap stays in force for the next
         // path too.
         list.SetCallbacks(&failing);
       },
       [this] { record->InterruptMeasureThread(); },
       {"TRACE interruptMeasureThread -- Spektrometer M100 nach Spektrenberechnung vor "
        "unterbrechen des measureThread",
        "ERROR interruptMeasureThread -- Spektrometer M100 Exception während "
        "communication->interruptMeasurement",
        "TRACE interruptMeasureThread -- Spektrometer M100 nach Spektrenberechnung nach "
        "unterbrechen des measureThread",
        "TRACE interruptMeasureThread -- Spektrometer M100 nach Spektrenberechnung measureThread "
        "= NULL"}},
      {"stop of a deactivated record",
       [this] { R().activated = 0; },
       [this] { EXPECT_EQ(record->StopMeasuring(), kNeutralNumber); },
       {"WARN stopMeasuring -- kann nicht durchgeführt werden, Spektrometer M100, valid=1, "
        "activated=0"}},
  });
  // The list keeps the throwing callbacks after Check; pointing it back at waits before failing
  // goes out of scope leaves it holding a live object.
  list.SetCallbacks(&waits);
}

}  // namespace
}  // namespace prismol::testing
