/*
 * Wavelength calibration from a line spectrum. LoadCalibrateDLL resolves the calibration library's
 * entry points once per process. CalculateCalibrationMaxima cuts a pixel window around each
 * expected line, finds its peak, refines it with the spline routine and converts it to a
 * wavelength. Calibrate fits a cubic through the refined pixels and the expected wavelengths,
 * while FindCalibrationMaxima reports the per-line peaks without fitting. The spline routine is
 * read from the record, not from the loaded entry points.
 */
#include "prismol/measure/calibration.hpp"

#include <dlfcn.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "evaluation/calibrated/peak_search.hpp"
#include "prismol/log/console.hpp"
#include "prismol/log/log_text.hpp"
#include "prismol/log/private_logger.hpp"

namespace prismol {

namespace {
// A window narrower than this is refused, so each peak search sees at least three counts.
constexpr int kMinWindowPixels = 3;
// Wavelengths are mapped to pixels on channel 0 only.
constexpr std::uint8_t kChannelOfCalibration = 0;

// What this process loaded; the library is never unloaded.
struct LoadedCalibration {
  // Guards both the one-time load and each copy of the entry points handed out.
  std::mutex mutex;
  CalibrationEntryPoints entryPoints;
};

LoadedCalibration& Loaded() {
  // The handle kept here lasts for the process; nothing calls dlclose on it once it is kept.
  static LoadedCalibration loaded;
  return loaded;
}

SplinePeaksFunction SplinePeaksOf(Spectrometer& record) {
  // Null when the record holds no spline entry; the refinement is then skipped.
  void* entry = record.Shadow().splinePeaksEntry;
  return reinterpret_cast<SplinePeaksFunction>(entry);
}

// Scales the pixel positions into [-1, 1] for the fit (powers of raw
// pixels up to 3647^6 would swamp the normal equations) and brings the
// coefficients back to raw pixels.
bool FitCubic(const std::vector<double>& x, const std::vector<double>& y,
              double coefficients[kCalibrationTerms]) {
  double scale = 0.0;
  for (double v : x) scale = std::max(scale, std::abs(v));
  // The largest absolute pixel sets the scale; empty or all-zero positions give 0 and the fit is
  // refused.
  if (!(scale > 0.0) || !std::isfinite(scale)) return false;
  std::vector<double> u(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) u[i] = x[i] / scale;
  if (!DoPolynomRegession(kCalibrationTerms, static_cast<int>(x.size()), u.data(), y.data(),
                          coefficients)) {
    return false;
  }
  double power = 1.0;
  for (int k = 0; k < kCalibrationTerms; ++k) {
    // A fit y = a_k·u^k with u = x/scale equals (a_k/scale^k)·x^k, so term k is divided by
    // scale^k: with scale 3000, a_1 is divided by 3000 and a_2 by 9,000,000.
    coefficients[k] /= power;
    power *= scale;
  }
  return true;
}
}  // namespace

bool LoadCalibrateDLL(const std::string& directory, CalibrationEntryPoints& entryPoints) {
  LoadedCalibration& loaded = Loaded();
  std::lock_guard<std::mutex> lock(loaded.mutex);
  // Once a handle is kept, later calls ignore directory and reuse it.
  if (loaded.entryPoints.library == nullptr) {
    const std::string path =
        directory.empty() ? kCalibrationLibraryFile : directory + "/" + kCalibrationLibraryFile;
    // RTLD_NOW resolves every symbol at once, so a library with unresolved symbols fails here;
    // RTLD_LOCAL keeps its symbols out of the global namespace.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      PRISMOL_LOG(AppLog(), LogLevel::kWarn,
                  "loadCalibrateDLL -- Laden der calibrate.dll nicht erfolgreich");
      return false;
    }
    void* splinePeaks = ::dlsym(library, "splinepeaks");
    if (splinePeaks == nullptr) {
      // A missing symbol closes the handle again and keeps nothing, so the next call loads anew.
      ConsoleLine("SplinePeaks not found");
      ::dlclose(library);
      return false;
    }
    void* findWavelengths = ::dlsym(library, "findwavelengths");
    if (findWavelengths == nullptr) {
      ConsoleLine("FindWavelengths not found");
      ::dlclose(library);
      return false;
    }
    loaded.entryPoints = CalibrationEntryPoints{library, splinePeaks, findWavelengths};
  }
  entryPoints = loaded.entryPoints;
  // Logged on every success, also when the library was already loaded.
  PRISMOL_LOG(AppLog(), LogLevel::kTrace, "loadCalibrateDLL -- calibrate.dll geladen");
  return true;
}

void UnloadCalibrateDLL(const CalibrationEntryPoints& entryPoints) {
  // Nothing is closed here, so copies of the entry points held elsewhere stay callable.
  if (entryPoints.library != nullptr) {
    PRISMOL_LOG(
        AppLog(), LogLevel::kTrace,
        "unloadCalibrateDLL -- vor freeLibrary calibrate.dll...(gefaket,wird nicht entladen)");
    PRISMOL_LOG(AppLog(), LogLevel::kTrace, "unloadCalibrateDLL -- calibrate.dll entladen");
  } else {
    PRISMOL_LOG(AppLog(), LogLevel::kTrace,
                "unloadCalibrateDLL -- calibrate.dll brauchte nicht entladen werden");
  }
}

int FindPeaks(int n, int maxPeaks, int threshold, const float* counts, CalibPeak* peaks) {
  // More peaks than MAX_CALIBPOINTS are refused with -1 before any search.
  if (maxPeaks > MAX_CALIBPOINTS) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kError, "findpeaks -- nrpeak> MAX_CALIBPOINTS (%d)",
                MAX_CALIBPOINTS);
    return -1;
  }
  calibrated::PeakSearchRules rules;
  rules.round = calibrated::RoundHalfAwayFromZero32;
  rules.lastLevel = calibrated::LastLevel::MeanAsReal;
  rules.tooManyPeaksCode = -1;
  // Ties round away from zero, and both the too-many-peaks and the invalid-input answers become
  // -1.
  rules.invalidInputCode = -1;
  return calibrated::FindPeaks(counts, n, maxPeaks, threshold, peaks, rules);
}

bool CalculateCalibrationMaxima(Spectrometer& record, int count, const float* expected,
                                float tolerance, CalibPeak* peaks) {
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
              "calculateCalibrationMaxima -- starte Kalibration mit %d Punkten", count);
  // Zero points succeed without reading anything; null arrays are refused only when there are
  // points to write.
  if (count < 0 || (count > 0 && (expected == nullptr || peaks == nullptr))) return false;
  Spectrum intensity = record.Intensity();
  const std::vector<double>& counts = intensity.Buffers().counts;
  // The smaller of the spectrum's size and its buffer's length bounds every index below.
  const std::size_t size = std::min<std::size_t>(intensity.Block().size, counts.size());
  const std::size_t startPix = intensity.Block().startPix;
  const SplinePeaksFunction splinePeaks = SplinePeaksOf(record);
  bool result = true;
  for (int p = 0; p < count; ++p) {
    // The window spans expected ± tolerance; for example, 546.1 ± 2 nm gives 544.1 to 548.1 nm.
    const double low = static_cast<double>(expected[p]) - tolerance;
    const double high = static_cast<double>(expected[p]) + tolerance;
    const std::uint16_t s = record.WaveLengthToPixel(kChannelOfCalibration, low, true);
    const std::uint16_t e = record.WaveLengthToPixel(kChannelOfCalibration, high, false);
    // The window in the spectrum's own pixels: it must lie inside the
    // spectrum and hold at least three pixels (a negative tolerance empties
    // it); otherwise only this point fails.
    if (s == kNoPixel || e == kNoPixel || s < startPix || e < s + kMinWindowPixels ||
        static_cast<std::size_t>(e) - startPix > size) {
      PRISMOL_LOG(
          SpectrometerLog(), LogLevel::kInfo,
          "calculateCalibrationMaxima -- gefundenes Maximum %fnm nicht im erwarteten Bereich", 0.0);
      peaks[p].wavelength = 0.0f;
      result = false;
      continue;
    }
    const std::size_t len = static_cast<std::size_t>(e - s);
    std::vector<float> window(len);
    // The window holds pixels s to e-1: with startPix 100, s 150 and e 160 it copies
    // counts[50..59].
    for (std::size_t k = 0; k < len; ++k) window[k] = static_cast<float>(counts[s - startPix + k]);
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
                "calculateCalibrationMaxima -- counts umgefüllt");
    // A failed search ends the whole run at once, and the remaining points are left as they were.
    if (FindPeaks(static_cast<int>(len), 1, kCalibrationThreshold, window.data(), &peaks[p]) != 0) {
      PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
                  "calculateCalibrationMaxima -- Fehler bei findPeaks");
      return false;
    }
    // A refinement that did not happen leaves the refined position at 0,
    // which the tolerance test below rejects.
    if (splinePeaks != nullptr) splinePeaks(1, window.data(), &peaks[p]);
    // The search and the spline work in window positions; adding s makes them detector pixels.
    peaks[p].position += static_cast<float>(s);
    peaks[p].refined += static_cast<float>(s);
    peaks[p].wavelength = static_cast<float>(record.PixelToWavelength(peaks[p].refined));
    // The negated test also rejects a NaN wavelength.
    if (!(peaks[p].wavelength >= low && peaks[p].wavelength <= high)) {
      PRISMOL_LOG(
          SpectrometerLog(), LogLevel::kInfo,
          "calculateCalibrationMaxima -- gefundenes Maximum %fnm nicht im erwarteten Bereich",
          peaks[p].wavelength);
      peaks[p].wavelength = 0.0f;
      result = false;
    }
  }
  return result;
}

void FindCalibrationMaxima(Spectrometer& record, MeasPoint* out, int count, const float* expected,
                           float tolerance) {
  Spectrum intensity = record.Intensity();
  // Without a valid intensity spectrum, out is left untouched.
  if (intensity.Block().valid == 0) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn,
                "findCalibrationMaxima -- kein Intensitätsspektrum vorhanden");
    return;
  }
  if (count <= 0 || out == nullptr || expected == nullptr) return;
  std::vector<CalibPeak> peaks(static_cast<std::size_t>(count), CalibPeak{});
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
              "findCalibrationMaxima -- starte Kalibration mit %d Punkten, Spektrengrösse %d Pixel",
              count, intensity.Block().size);
  // Its answer is not checked: a point that failed still yields a MeasPoint, carrying wavelength 0
  // or its peak's initial values.
  CalculateCalibrationMaxima(record, count, expected, tolerance, peaks.data());
  for (int i = 0; i < count; ++i) {
    out[i] = MeasPoint{};
    out[i].counts = peaks[i].splineMax;
    // Truncated toward zero from the unrefined peak position.
    out[i].pixel = static_cast<std::int32_t>(peaks[i].position);
    out[i].wavelength = peaks[i].wavelength;
    out[i].time = intensity.TimeMs();
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
                "findCalibrationMaxima -- Messpunkt erzeugt %fnm, %f", out[i].wavelength,
                out[i].counts);
  }
}

bool Calibrate(Spectrometer& record, int count, const float* expected, float tolerance,
               float out[5]) {
  if (record.Intensity().Block().valid == 0) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn,
                "calibrate -- kein Intensitätsspektrum vorhanden");
    return false;
  }
  // A cubic needs at least four lines.
  if (count < kCalibrationTerms) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn,
                "calibrate -- zu wenig Datenpunkte (%d) für Regression mit %d Koeffizienten", count,
                kCalibrationTerms);
    return false;
  }
  if (expected == nullptr || out == nullptr) return false;
  std::vector<CalibPeak> peaks(static_cast<std::size_t>(count), CalibPeak{});
  // Any failed line ends the calibration before out is written.
  if (!CalculateCalibrationMaxima(record, count, expected, tolerance, peaks.data())) return false;
  for (int i = 0; i < count; ++i) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
                "calibrate -- peak %d before FindWavelengths: %fnm (%f splinepixel), %f pixel, , "
                "%f splinecounts",
                i, peaks[i].wavelength, peaks[i].refined, peaks[i].position, peaks[i].splineMax);
  }
  for (const CalibPeak& peak : peaks) {
    if (std::isnan(peak.wavelength) || peak.wavelength == INFINITY) {
      PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn,
                  "calibrate -- FindWavelengths-Wellenlänge NaN oder Inf");
      return false;
    }
  }
  // The regression buffers hold as many points as there are lines; each
  // line is to have the wavelength it was expected at.
  std::vector<double> xData(static_cast<std::size_t>(count));
  std::vector<double> yData(static_cast<std::size_t>(count));
  for (int j = 0; j < count; ++j) {
    // x is the spline-refined pixel and y the wavelength the line was expected at, not the one
    // measured.
    xData[j] = peaks[j].refined;
    yData[j] = expected[j];
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
                "calibrate -- doPolynomRegession with XData(%d. pixel) %f, YData(wavelenght) %fnm, "
                "no points %d, "
                "polynom %d",
                j, xData[j], yData[j], count, kCalibrationTerms);
  }
  double solution[kCalibrationTerms] = {};
  // A failed fit leaves out untouched.
  if (!FitCubic(xData, yData, solution)) return false;
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
              "calibrate -- erfolgreich beendet, neue Wellenlängenkoeffizienten: %f, %f, %f, %f",
              solution[0], solution[1], solution[2], solution[3]);
  for (int k = 0; k < kCalibrationTerms; ++k) out[k] = static_cast<float>(solution[k]);
  // The fifth coefficient is always zeroed.
  out[kCalibrationTerms] = 0.0f;
  // Reached only after a successful fit.
  record.CalcWLArray();
  return true;
}

}  // namespace prismol
