// The log texts of a measurement, by the function and step that writes
// them. The host's users read these lines: they stay word for word,
// misspellings included.
#pragma once

#include <string_view>

#include "prismol/measure/measurement.hpp"

namespace prismol::measurement_texts {

// The raw buffers of a measurement or host spectrum.
namespace raw {
// Each of the three takes one int for its %d; they differ only in the buffer name they print.
inline constexpr char kWavelengthsAllocated[] = "resetRawData -- m_WavelengthData alloziert %d";
inline constexpr char kCountsAllocated[] = "resetRawData -- m_ScopeData alloziert %d";
inline constexpr char kFlagsAllocated[] = "resetRawData -- m_SaturatedData alloziert %d";
}  // namespace raw

// prepareMeasure: a refusal is the code, the device, the rule's text and
// the parameters asked for.
namespace prepare {
// The head of a refusal: the PrepareCode for %d and the spectrometer's serial for %s. It ends in a
// space, which separates it from the rule's text that follows.
inline constexpr char kRefusal[] = "prepareMeasure -- %d - Spektrometer %s ";
// Seven arguments in PrepareMeasure's parameter order: specType, startWL, endWL, intTime, average,
// smooth, channel. Through C varargs the float intTime is promoted to double and the int16 smooth
// to int, so %f and %d match them. The leading semicolon joins the line to the rule's text.
inline constexpr char kParameters[] =
    "; Spektrumtyp: %d, Startwellenlänge: %f, Endwellenlänge: %f, Integrationszeit: %f, Average "
    "%d, Smooth %d, Kanal: %d";

// Pairs a refusal code with the text logged for it. The std::string_view points at string
// literals, so the table stays constexpr and the texts live for the whole program.
struct Rule {
  PrepareCode code;
  std::string_view text;
};
// The rules in the order they are checked.
inline constexpr Rule kRules[] = {
    {kNotUsable, "ist ungültig oder nicht aktiviert"},
    {kBadSpecType, "falscher Spektrentyp"},
    {kAutotimeWithoutDark, "ungültiges Darkspektrum (bei Autotimespektrum)"},
    {kReferenceWithoutDark, "ungültiges Darkspektrum (bei Referenzspektrum)"},
    {kSampleWithoutDarkOrReference, "ungültiges Dark- oder Referenzspektrum (bei Probespektrum)"},
    {kStartAboveEnd, "StartWL > EndWL"},
    {kStartOutsideRange, "StartWL <min.WL oder >maxWL"},
    {kEndOutsideRange, "EndWL <min.WL oder >maxWL"},
    {kBadIntegrationTime, "Integrationszeit nicht möglich"},
    {kBadAverage, "Anzahl Spektren nicht möglich"},
    {kSmoothTooWide, "Glättung nicht möglich (>noPixel)"},
    {kCalibrationWithSmooth, "Kalibration mit Glättung nicht möglich (muss 0 sein)"},
    {kBadChannel, "Messkanal nicht möglich"},
    {kBadPixels, "Start- und Endpixel) sind ungültig"},
    {kReferencePixelsOutsideDark, "Dark- und Referenzparameter (Pixel) passen nicht überein"},
    {kReferenceIntTimeDiffers,
     "Dark- und Referenzparameter (Integrationszeit) passen nicht überein"},
    {kReferenceSmoothDiffers, "Dark- und Referenzparameter (Glättung) passen nicht überein"},
    {kSamplePixelsOutsideReference, "Probe- und Referenzparameter (Pixel) passen nicht überein"},
    {kSampleDarkIntTimeDiffers, "Probe- und Darkparameter (Integrationszeit) passen nicht überein"},
    {kSampleReferenceIntTimeDiffers,
     "Probe- und Referenzparameter (Integrationszeit) passen nicht überein"},
    {kSampleDarkSmoothDiffers, "Probe- und Darkparameter (Glättung) passen nicht überein"},
    {kSampleReferenceSmoothDiffers, "Probe- und Referenzparameter (Glättung) passen nicht überein"},
};

// The text of a rule's code (empty for a code without one).
constexpr std::string_view RuleText(PrepareCode code) {
  // A linear scan over the 22 entries; if a code appeared twice, its first entry would win.
  for (const Rule& rule : kRules) {
    if (rule.code == code) return rule.text;
  }
  // Of the enumerators only kPrepareOk has no entry, so an empty result separates success from
  // every refusal.
  return {};
}

// Three arguments: the communication type as int, the serial as string and the hmqHandle as int.
inline constexpr char kDevice[] =
    "prepareMeasure -- Kommunikationstyp: %d, Seriennummer %s, hmqHandle %d";
// Eleven arguments: the serial, the spectrum size in pixels, specType, the start pixel with its
// wavelength, the end pixel with its wavelength, intTime, average, smooth and strobe. Each %f
// takes a double.
inline constexpr char kBeforeRawBuffers[] =
    "prepareMeasure -- Spektrometer %s vor resetRawData mit Spektrengrösse %d Pixel; SpecType: "
    "%d, StartPixel: %d (%f), EndPixel: %d (%f), IntTime: %f, Average: %d, Smooth %d, strobe %d";
// The same list as kBeforeRawBuffers without the spectrum size, so ten arguments, serial first.
inline constexpr char kPrepared[] =
    "prepareMeasure -- erfolgreich auf Spektrometer %s; SpecType: %d, StartPixel: %d (%f), "
    "EndPixel: %d (%f), IntTime: %f, Average: %d, Smooth %d, strobe %d";
}  // namespace prepare

// measure: its checks, the wait for the previous measurement, the shutter
// of a dark and the start.
namespace measure {
// The serial, then the valid and activated flags as ints; completion::kNotUsable and
// stop::kNotUsable take the same three.
inline constexpr char kNotUsable[] =
    "measure -- kann nicht durchgeführt werden, Spektrometer %s, valid=%d, activated=%d";
// The serial, then start pixel, end pixel and channel as ints.
inline constexpr char kNotPrepared[] =
    "measure -- kann nicht durchgeführt werden, Spektrometer %s ist nicht vorbereitet: "
    "StartPixel %d, EndPixel %d, Kanal %d";
// The serial and the seconds still left of the wait, as an int.
inline constexpr char kPreviousWaiting[] =
    "measure -- Spektrometer %s Messthread in Java ist noch nicht beendet, Wartezeit noch %ds";
// The code 4711 and the ten seconds are part of the literal, not arguments, so the line does not
// change if kPreviousStillWaiting or kPreviousMeasurementWaits change. The serial is the only
// argument.
inline constexpr char kPreviousStillWaiting[] =
    "measure -- 4711 - kann nicht durchgeführt werden, Spektrometer %s, Messthread in Java nach "
    "10s immer noch nicht beendet";
// Carries the same literal 4711 as kPreviousStillWaiting; the serial is its only argument.
inline constexpr char kEarlierWakeUpBeingDelivered[] =
    "measure -- 4711 - kann nicht durchgeführt werden, Spektrometer %s, ein früherer Weckruf des "
    "Messthreads in Java wird noch zugestellt";
// The literal 4712 matches kNoThreadReference; only the serial is formatted.
inline constexpr char kNoThreadReference[] =
    "measure -- 4712 - kann nicht durchgeführt werden, Spektrometer %s, Messthread in Java kann "
    "nicht gefunden werden (NewGlobalRef==NULL)";
inline constexpr char kSpectrumType[] = "measure -- Spektrometer %s Spektrentyp %d";
// The serial and the library's error code from closing the shutter.
inline constexpr char kShutterNotClosed[] =
    "measure -- Spektrometer %s, HMQ-Fehler beim shutter schließen %d";
inline constexpr char kShutterClosed[] =
    "measure -- Spektrometer %s Shutter geschlossen, ref+dark Spektren auf ungültig gesetzt";
// The serial, then two codes in this order: the error from reopening the shutter, then the error
// of the start that made the reopening necessary.
inline constexpr char kShutterNotReopened[] =
    "measure -- Spektrometer %s, HMQ-Fehler beim shutter öffnen %d nach Fehler bei comm-measure "
    "%d";
// The serial, the library's error code, then the spectrum type.
inline constexpr char kStartRefused[] =
    "measure -- Spektrometer %s, HMQ-Fehler bei comm-measure %d, Spektrumtyp %d, Speicher wieder "
    "freigegeben, measureThread auf NULL gesetzt";
inline constexpr char kStarted[] = "measure -- erfolgreich gestartet auf Spektrometer %s";
// Only the serial; the rest of the line is fixed.
inline constexpr char kEndedDuringStart[] =
    "measure -- Spektrometer %s: Messung während des Starts beendet, measureThread wird "
    "unterbrochen";
// Unlike the other measure lines, the only argument is the count that CancelEarlierWakeUps
// returns, and no serial is printed.
inline constexpr char kEarlierWakeUpsCancelled[] =
    "measure -- %d frühere Weckrufe des measureThread verworfen, der Thread wartet nicht mehr "
    "auf sie";
}  // namespace measure

// newData: the completion, the shutter of a dark, the fetch of the scan and
// the fill steps of each spectrum type.
namespace completion {
// The serial, valid and activated, as in measure::kNotUsable.
inline constexpr char kNotUsable[] =
    "newData -- ungültiges oder nicht aktiviertes Spektrometer %s, valid=%d, activated=%d";
inline constexpr char kNobodyWaiting[] =
    "newData -- Spektrometer %s measureThread==NULL, sollte nicht auftreten";
// The serial and the completion code; the text itself reads any code other than 0 as an error.
inline constexpr char kEvent[] =
    "newData -- WindowsEvent für Spektrometer %s: Code: %d (!=0, dann Fehler bei Messung)";
inline constexpr char kShutterNotOpened[] =
    "newData -- Spektrometer %s, HMQ-Fehler beim shutter öffnen %d, Spektren werden nicht "
    "abgeholt.";
inline constexpr char kShutterOpened[] =
    "newData -- Spektrometer %s Shutter geöffnet, ref+dark Spektren initialisiert";
// The serial and the completion code.
inline constexpr char kFailedMeasurement[] =
    "newData -- WindowsEvent für Spektrometer %s: Code: %d (INVALID_MEAS_DATA?)";
inline constexpr char kBeforeFetch[] = "newData -- Spektrometer %s vor abholen der rohdaten";
// The serial and the fetch call's return value as an int.
inline constexpr char kNothingFetched[] =
    "newData -- Spektrometer %s, keine Rohdaten abgeholt (Rückgabe %d), Spektrum bleibt "
    "unverändert";
inline constexpr char kFetched[] =
    "newData -- Spektrometer %s Rohdaten erfolgreich abgeholt, kopieren des Wellenlängenarrays";
inline constexpr char kBeforeProperties[] =
    "newData -- Spektrometer %s vor Setzen der Spektreneigenschaften";
inline constexpr char kBeforeWavelengths[] =
    "newData -- Spektrometer %s vor Setzen des Wellenlängenarrays";

namespace dark {
// The fill lines of the dark, reference, sample and intensity groups take the serial and, where a
// count is printed, the number of values as an int.
inline constexpr char kCounts[] = "newData -- Spektrometer %s DARK: counts gesetzt, Anzahl %d";
inline constexpr char kFlags[] = "newData -- Spektrometer %s DARK: saturated gesetzt, Anzahl %d";
}  // namespace dark

// A reference or autotime spectrum, corrected with the dark.
namespace reference {
inline constexpr char kNoDark[] = "newData -- Spektrometer %s, REF/AUTOTIME: Darkspektrum ungültig";
// The serial and the offset as an int.
inline constexpr char kOffset[] = "newData -- Spektrometer %s REF/AUTOTIME: offset gesetzt: %d";
inline constexpr char kDarkCounts[] = "newData -- Spektrometer %s REF/AUTOTIME: countsDark gesetzt";
inline constexpr char kCounts[] =
    "newData -- Spektrometer %s REF/AUTOTIME: counts gesetzt, Anzahl %d";
inline constexpr char kFlags[] =
    "newData -- Spektrometer %s REF/AUTOTIME: saturated gesetzt, Anzahl %d";
}  // namespace reference

// A sample, corrected with the reference and its dark.
namespace sample {
// Only the serial.
inline constexpr char kNoBase[] =
    "newData -- Spektrometer %s, SAMPLE: Dark- oder Referenzspektrum ungültig";
// The offset's value has never been part of the line.
inline constexpr char kOffset[] = "newData -- Spektrometer %s SAMPLE: offset gesetzt: ";
inline constexpr char kDarkCounts[] = "newData -- Spektrometer %s SAMPLE: countsDark gesetzt";
inline constexpr char kReferenceCounts[] = "newData -- Spektrometer %s SAMPLE: countsRef gesetzt";
inline constexpr char kCounts[] = "newData -- Spektrometer %s SAMPLE: counts gesetzt, Anzahl %d";
inline constexpr char kFlags[] = "newData -- Spektrometer %s SAMPLE: saturated gesetzt, Anzahl %d";
inline constexpr char kTransmittance[] =
    "newData -- Spektrometer %s SAMPLE: Transmissionsspektrum berechnet";
inline constexpr char kAbsorbance[] =
    "newData -- Spektrometer %s SAMPLE: Extinktionsspektrum berechnet";
}  // namespace sample

// An intensity or calibration spectrum.
namespace intensity {
inline constexpr char kCounts[] = "newData -- Spektrometer %s INTENSITY: counts gesetzt, Anzahl %d";
inline constexpr char kFlags[] =
    "newData -- Spektrometer %s INTENSITY: saturated gesetzt, Anzahl %d";
}  // namespace intensity
}  // namespace completion

// The hand-over of the waiting host thread.
namespace interrupt {
// kBefore, kAfter and kReleased take only the serial and mark the steps around the interrupt:
// before it, after it, and once the reference is dropped.
inline constexpr char kBefore[] =
    "interruptMeasureThread -- Spektrometer %s nach Spektrenberechnung vor unterbrechen des "
    "measureThread";
// Only the serial; the exception's own text is not part of the line.
inline constexpr char kFailed[] =
    "interruptMeasureThread -- Spektrometer %s Exception während "
    "communication->interruptMeasurement";
inline constexpr char kAfter[] =
    "interruptMeasureThread -- Spektrometer %s nach Spektrenberechnung nach unterbrechen des "
    "measureThread";
inline constexpr char kReleased[] =
    "interruptMeasureThread -- Spektrometer %s nach Spektrenberechnung measureThread = NULL";
}  // namespace interrupt

namespace stop {
// The serial, valid and activated.
inline constexpr char kNotUsable[] =
    "stopMeasuring -- kann nicht durchgeführt werden, Spektrometer %s, valid=%d, activated=%d";
}  // namespace stop

// setSpectrum: the host spectrum's fields, its arrays and the reference's
// dark.
namespace host {
// The serial and the refused type as an int.
inline constexpr char kBadType[] =
    "setSpectrum -- Spektrometer %s, Spektrentyp %d ist unzulässig (nur DARK/EFERENCE)";
// Two strings: the serial, then the name of the JNI field that was not found.
inline constexpr char kMissingField[] =
    "setSpectrum -- Spektrometer %s, JNI-Feld %s nicht gefunden";
// The serial and the refused specSize.
inline constexpr char kBadSize[] = "setSpectrum -- Spektrometer %s, specSize %d unzulässig";
inline constexpr char kBadChannel[] = "setSpectrum -- Spektrometer %s, Kanal %d unzulässig";
// The four length lines each take the serial, then the host array's length, then the number of
// elements, in that order.
inline constexpr char kWavelengthLength[] =
    "setSpectrum -- Spektrometer %s, Arraygrösse wavelength in Java %d, Anzahl Elemente: %d";
inline constexpr char kIntensityLength[] =
    "setSpectrum -- Spektrometer %s, Arraygrösse intensity in Java %d, Anzahl Elemente: %d";
inline constexpr char kFlagsLength[] =
    "setSpectrum -- Spektrometer %s, Arraygrösse saturated Java %d, Anzahl Elemente: %d";
inline constexpr char kDarkCountsLength[] =
    "setSpectrum -- Spektrometer %s, Arraygrösse intensityDark Java %d, Anzahl Elemente: %d";
inline constexpr char kNoDark[] =
    "setSpectrum -- Spektrometer %s, reference.setsaturated - DARK Spektrum ungültig";
// The serial, then four ints: the reference's start and end pixel, then the dark's start and end
// pixel.
inline constexpr char kOutsideDark[] =
    "setSpectrum -- Spektrometer %s, Referenz (Pixel %d bis %d) liegt nicht im DARK Spektrum "
    "(Pixel %d bis %d)";
// The serial and the type that was set.
inline constexpr char kSet[] = "setSpectrum -- Spektrometer %s, Spektrentyp %d erfolgreich gesetzt";
}  // namespace host

}  // namespace prismol::measurement_texts
