// Wavelength calibration from synthetic line-lamp spectra: lines placed by
// known true coefficients, windows built from the device's stored ones, and
// the calibration library loaded as the bridge loads it.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "evaluation/calibrated/tests/line_lamp.hpp"
#include "prismol/measure/calibration.hpp"
#include "prismol/tests/record_fixture.hpp"

namespace prismol::testing {
namespace {

constexpr int kPixels = CALIB_PIXELS;
constexpr double kLineHeight = 12000.0;
using Coefficients = std::array<double, 4>;
constexpr Coefficients kTrue = {350.0, 0.28, -2.1e-5, -1.3e-9};
constexpr Coefficients kStored = {350.3, 0.2799, -2.1e-5, -1.3e-9};

double Poly(const Coefficients& c, double p) { return ((c[3] * p + c[2]) * p + c[1]) * p + c[0]; }
double Poly(const float* c, double p) {
  return (((double{c[4]} * p + c[3]) * p + c[2]) * p + c[1]) * p + c[0];
}

// The pixel where the true calibration puts a wavelength (Newton).
double PixelOf(double wavelength) {
  double p = (wavelength - kTrue[0]) / kTrue[1];
  for (int i = 0; i < 50; ++i) {
    const double slope = kTrue[1] + 2 * kTrue[2] * p + 3 * kTrue[3] * p * p;
    p -= (Poly(kTrue, p) - wavelength) / slope;
  }
  return p;
}

std::vector<float> Spread(int count, double first, double last) {
  std::vector<float> lines(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    lines[i] = static_cast<float>(first + (last - first) * i / (count - 1));
  return lines;
}

class CalibrationTest : public RecordTest {
 protected:
  CalibrationTest() {
    const char* dir = std::getenv("SYSTEM_LIB_DIR");
    EXPECT_TRUE(LoadCalibrateDLL(dir == nullptr ? "" : dir, entryPoints));
  }

  // A device whose stored coefficients are `stored`, with an intensity
  // spectrum of the lamp's lines from pixel `startPix` on.
  Spectrometer Lamp(const std::vector<float>& lines, const Coefficients& stored,
                    std::uint16_t startPix = 0, std::uint16_t size = kPixels) {
    Spectrometer record = Enter(0, "SNC");
    SpectrometerBlock& r = record.Block();
    r.noChannel = 1;
    r.noPixel = kPixels;
    r.channelStartPixel[0] = 0;
    r.channelEndPixel[0] = kPixels - 1;
    for (int k = 0; k < 4; ++k) r.wlCoeff[0][k] = static_cast<float>(stored[k]);
    record.CalcWLArray();
    record.SetEntryPoints(entryPoints.splinePeaks, entryPoints.findWavelengths);
    std::vector<calibrated_test::Line> model;
    // Below the search's threshold, so that each line is found at its top.
    for (float wl : lines) model.push_back({PixelOf(wl), kLineHeight, 1.5});
    Spectrum intensity = record.Intensity();
    intensity.Resize(size);
    intensity.Block().startPix = startPix;
    intensity.Block().endPix = static_cast<std::uint16_t>(startPix + size - 1);
    for (std::uint16_t i = 0; i < size; ++i)
      intensity.Buffers().counts[i] = calibrated_test::Model(model, startPix + i);
    intensity.Block().valid = 1;
    return record;
  }

  CalibrationEntryPoints entryPoints;
};

TEST_F(CalibrationTest, RecoversTheTrueScaleBetweenTheOutermostLines) {
  for (int count : {12, 61}) {
    SCOPED_TRACE(count);
    const std::vector<float> lines = Spread(count, 365.0, 1013.0);
    Spectrometer record = Lamp(lines, kStored);
    float out[5] = {1, 1, 1, 1, 1};
    ASSERT_TRUE(Calibrate(record, count, lines.data(), 1.0f, out));
    EXPECT_EQ(out[4], 0.0f);
    double worst = 0.0;
    for (double p = PixelOf(lines.front()); p <= PixelOf(lines.back()); p += 1.0) {
      worst = std::max(worst, std::abs(Poly(out, p) - Poly(kTrue, p)));
    }
    EXPECT_LT(worst, 0.1);
    // The record keeps its coefficients.
    EXPECT_FLOAT_EQ(record.Block().wlCoeff[0][0], static_cast<float>(kStored[0]));
  }
}

TEST_F(CalibrationTest, LinesFoundWhereTheStoredScalePutsThem) {
  const std::vector<float> lines = Spread(8, 400.0, 950.0);
  Spectrometer record = Lamp(lines, kStored);
  std::vector<MeasPoint> out(lines.size());
  FindCalibrationMaxima(record, out.data(), static_cast<int>(lines.size()), lines.data(), 1.0f);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    const double pixel = PixelOf(lines[i]);
    EXPECT_NEAR(out[i].wavelength, Poly(kStored, pixel), 0.05);
    EXPECT_LE(std::abs(out[i].pixel - pixel), 1.0);
    EXPECT_GT(out[i].counts, 0.95 * kLineHeight);  // the spline maximum
    EXPECT_EQ(out[i].time, record.Intensity().TimeMs());
  }
}

TEST_F(CalibrationTest, FailedPointsCarryWavelengthZero) {
  const std::vector<float> lines = Spread(6, 400.0, 900.0);
  struct Case {
    const char* name;
    std::size_t point;  // the point that fails
    float shift;        // of its expected wavelength, nm
    float tolerance;
    std::uint16_t startPix;
    std::uint16_t size;
  };
  const std::vector<Case> cases = {
      {"line 0.6 nm off, tolerance 0.5", 2, 0.6f, 0.5f, 0, kPixels},
      {"expected beyond the detector", 5, 200.0f, 1.0f, 0, kPixels},
      // A partial spectrum from pixel 500 on: windows are indexed from its
      // first pixel, and a window before it fails only its own point.
      {"window before a partial spectrum", 0, 0.0f, 1.0f, 500, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Spectrometer record = Lamp(lines, kTrue, c.startPix, c.size);
    std::vector<float> expected = lines;
    expected[c.point] += c.shift;
    std::vector<MeasPoint> out(lines.size());
    FindCalibrationMaxima(record, out.data(), static_cast<int>(lines.size()), expected.data(),
                          c.tolerance);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(i);
      if (i == c.point) {
        EXPECT_EQ(out[i].wavelength, 0.0);
      } else {
        EXPECT_NEAR(out[i].wavelength, lines[i], 0.05);
      }
    }
    float coefficients[5] = {};
    EXPECT_FALSE(Calibrate(record, static_cast<int>(lines.size()), expected.data(), c.tolerance,
                           coefficients));
  }
}

TEST_F(CalibrationTest, RefusedRequests) {
  const std::vector<float> lines = Spread(6, 400.0, 900.0);
  Spectrometer record = Lamp(lines, kTrue);
  float out[5] = {};
  EXPECT_FALSE(Calibrate(record, 3, lines.data(), 1.0f, out));  // a cubic needs four lines
  // A negative tolerance empties every window.
  std::vector<MeasPoint> points(lines.size(), MeasPoint{1, 1, 1, 1, 1, 1, 1, 1, 1});
  FindCalibrationMaxima(record, points.data(), static_cast<int>(lines.size()), lines.data(), -0.5f);
  for (const MeasPoint& p : points) EXPECT_EQ(p.wavelength, 0.0);
  EXPECT_FALSE(Calibrate(record, static_cast<int>(lines.size()), lines.data(), -0.5f, out));
  // No tolerance leaves windows of one or two pixels: too few to search.
  points.assign(lines.size(), MeasPoint{1, 1, 1, 1, 1, 1, 1, 1, 1});
  FindCalibrationMaxima(record, points.data(), static_cast<int>(lines.size()), lines.data(), 0.0f);
  for (const MeasPoint& p : points) EXPECT_EQ(p.wavelength, 0.0);
  EXPECT_FALSE(Calibrate(record, static_cast<int>(lines.size()), lines.data(), 0.0f, out));
  // Without an intensity spectrum nothing is written.
  record.Intensity().Block().valid = 0;
  points.assign(2, MeasPoint{1, 1, 1, 1, 1, 1, 1, 1, 1});
  FindCalibrationMaxima(record, points.data(), 2, lines.data(), 1.0f);
  EXPECT_EQ(points[0].wavelength, 1.0);
  EXPECT_FALSE(Calibrate(record, static_cast<int>(lines.size()), lines.data(), 1.0f, out));
}

TEST(BridgePeakSearch, RulesOfTheBridge) {
  // Below the threshold but above the mean: found, because the passes run
  // down to the mean.
  std::vector<float> window = {100, 120, 900, 2500.5f, 880, 110, 100};
  CalibPeak peak{};
  ASSERT_EQ(
      FindPeaks(static_cast<int>(window.size()), 1, kCalibrationThreshold, window.data(), &peak),
      0);
  EXPECT_EQ(peak.position, 3.0f);
  EXPECT_EQ(peak.height, 2501);  // halves away from zero
  EXPECT_EQ(FindPeaks(static_cast<int>(window.size()), MAX_CALIBPOINTS + 1, kCalibrationThreshold,
                      window.data(), &peak),
            -1);
  // All equal: no pixel lies above the mean, so no pass finds a peak.
  std::vector<float> flat(7, 20000.0f);
  CalibPeak none{};
  EXPECT_EQ(FindPeaks(7, 1, kCalibrationThreshold, flat.data(), &none), 0);
  EXPECT_EQ(none.position, 0.0f);
}

TEST(WaveLengthToPixel, StartAndEndPixelsOfARange) {
  // wl(p) = 400 + p over 0..1000: a start between 10 and 11 gives 10, an end
  // between 20 and 21 gives 22.
  PrivateObjects objects;
  FakeCommunication fake;
  SpectrometerList list(objects.Suffix(), CommunicationTable(nullptr, &fake));
  Spectrometer record = list.Record(0);
  record.ResetEntry();
  SpectrometerBlock& r = record.Block();
  r.noChannel = 1;
  r.noPixel = 1001;
  r.channelStartPixel[0] = 0;
  r.channelEndPixel[0] = 1000;
  r.wlCoeff[0][0] = 400.0f;
  r.wlCoeff[0][1] = 1.0f;
  for (int k = 2; k < 5; ++k) r.wlCoeff[0][k] = 0.0f;
  record.CalcWLArray();
  struct Case {
    double wavelength;
    bool isStart;
    std::uint16_t pixel;
  };
  const std::vector<Case> cases = {{410.5, true, 10},       {420.5, false, 22},
                                   {399.0, true, kNoPixel}, {1400.5, false, kNoPixel},
                                   {400.0, true, 0},        {1400.0, false, kNoPixel},
                                   {1399.5, false, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wavelength);
    EXPECT_EQ(record.WaveLengthToPixel(0, c.wavelength, c.isStart), c.pixel);
  }
  EXPECT_EQ(record.WaveLengthToPixel(kMaxChannels, 410.5, true), kNoPixel);
}

}  // namespace
}  // namespace prismol::testing
