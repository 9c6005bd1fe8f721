#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "evaluation/calibrated/calibrated.h"
#include "evaluation/calibrated/tests/line_lamp.hpp"

namespace {

using calibrated_test::Line;

CalibPeak Peak(float position, int left, int right) {
  CalibPeak peak;
  std::memset(&peak, 0, sizeof(peak));
  peak.position = position;
  peak.left = left;
  peak.right = right;
  return peak;
}

// The peak that findpeaks reports for a spectrum of one line.
CalibPeak FoundPeak(const std::vector<float>& counts) {
  std::array<CalibPeak, MAX_CALIBPOINTS> peaks{};
  EXPECT_EQ(findpeaks(1, 16384, counts.data(), peaks.data()), 0);
  return peaks[0];
}

// The refined position, the maximum and the half-maximum positions against
// the model that the spectrum samples: the half-maximum crossings of the
// model at half the reported maximum, found by bisection.
void ExpectRefinedLine(const Line& line, double positionTolerance, double halfTolerance) {
  const std::vector<Line> lines = {line};
  const auto counts = calibrated_test::Spectrum(lines);
  CalibPeak peak = FoundPeak(counts);
  ASSERT_EQ(splinepeaks(1, counts.data(), &peak), 0);

  EXPECT_NEAR(peak.refined, line.centre, positionTolerance);
  const double top = calibrated_test::Model(lines, line.centre);
  EXPECT_NEAR(peak.splineMax, top, 1e-3 * top);
  const double half = peak.splineMax / 2.0;
  const double reach = 5.0 * line.sigma;
  EXPECT_NEAR(peak.halfLeft,
              calibrated_test::Crossing(lines, half, line.centre - reach, line.centre),
              halfTolerance);
  EXPECT_NEAR(peak.halfRight,
              calibrated_test::Crossing(lines, half, line.centre + reach, line.centre),
              halfTolerance);
}

TEST(SplinePeaks, RefinesANarrowLine) { ExpectRefinedLine({1000.3, 10000.0, 2.5}, 0.1, 0.005); }

TEST(SplinePeaks, RefinesALineWiderThanFiftyPixels) {
  // Its grid holds far more than 500 points.
  const std::vector<Line> lines = {{1800.45, 10000.0, 30.0}};
  const CalibPeak found = FoundPeak(calibrated_test::Spectrum(lines));
  ASSERT_GT(found.right - found.left + 1, 52);
  ASSERT_LT(found.right - found.left + 1, 500);
  ExpectRefinedLine(lines[0], 0.1, 0.005);
}

TEST(SplinePeaks, ReproducesALinearRampExactly) {
  // Equal end slopes on a straight line: the spline is the line itself, its
  // maximum the last grid point 0.1 before the right bound, and the left
  // half maximum where the line has half of that value.
  std::vector<float> counts(CALIB_PIXELS, 0.0f);
  for (int x = 400; x <= 420; ++x) counts[x] = 10.0f + 20.0f * static_cast<float>(x - 400);
  CalibPeak peak = Peak(420.0f, 400, 420);
  ASSERT_EQ(splinepeaks(1, counts.data(), &peak), 0);
  EXPECT_NEAR(peak.refined, 419.9f, 1e-4);
  EXPECT_NEAR(peak.splineMax, 408.0f, 1e-3);
  EXPECT_NEAR(peak.halfLeft, 409.7f, 1e-4);
  EXPECT_EQ(peak.halfRight, 0.0f);  // the grid ends before it falls to half
}

TEST(SplinePeaks, ASplineBelowOneKeepsTheFirstGridPoint) {
  std::vector<float> counts(CALIB_PIXELS, 0.0f);
  CalibPeak peak = Peak(305.0f, 300, 310);
  ASSERT_EQ(splinepeaks(1, counts.data(), &peak), 0);
  EXPECT_EQ(peak.refined, 300.0f);
  EXPECT_EQ(peak.splineMax, 1.0f);
  EXPECT_FLOAT_EQ(peak.halfLeft, 300.05f);  // the middle of the two equal first points
  EXPECT_EQ(peak.halfRight, 0.0f);          // no grid point before the first one
}

TEST(SplinePeaks, RefiningDoesNotDependOnEarlierPeaks) {
  // The second peak's grid never falls to half on the right; a wide peak
  // refined before it in the same call must not lend it a crossing.
  std::vector<Line> lines = {{600.0, 10000.0, 6.0}};
  auto counts = calibrated_test::Spectrum(lines);
  for (int x = 1200; x <= 1210; ++x) counts[x] = static_cast<float>(100 + 50 * (x - 1200));
  const CalibPeak wide = FoundPeak(counts);
  const CalibPeak ramp = Peak(1210.0f, 1200, 1210);

  CalibPeak alone = ramp;
  ASSERT_EQ(splinepeaks(1, counts.data(), &alone), 0);
  std::array<CalibPeak, 2> both = {wide, ramp};
  ASSERT_EQ(splinepeaks(2, counts.data(), both.data()), 0);
  EXPECT_EQ(std::memcmp(&both[1], &alone, sizeof(CalibPeak)), 0);
  EXPECT_EQ(alone.halfRight, 0.0f);
}

TEST(SplinePeaks, PeaksWithoutARefinementKeepTheirPosition) {
  std::vector<float> counts(CALIB_PIXELS, 100.0f);
  struct Case {
    int left, right;
  } cases[] = {
      {100, 599},            // 500 pixels: too wide
      {-5, 20},              // bounds outside the detector
      {3640, CALIB_PIXELS},  //
      {300, 300},            // a single pixel
      {310, 305},            // bounds in the wrong order
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    CalibPeak peak = Peak(307.0f, c.left, c.right);
    peak.splineMax = peak.halfLeft = peak.halfRight = -1.0f;
    ASSERT_EQ(splinepeaks(1, counts.data(), &peak), 0);
    EXPECT_EQ(peak.refined, 307.0f);
    EXPECT_EQ(peak.splineMax, -1.0f);
    EXPECT_EQ(peak.halfLeft, -1.0f);
    EXPECT_EQ(peak.halfRight, -1.0f);
  }
}

TEST(SplinePeaks, ListEndsAndRefusals) {
  const std::vector<Line> lines = {{800.0, 5000.0, 2.0}, {2000.0, 5000.0, 2.0}};
  const auto counts = calibrated_test::Spectrum(lines);
  std::array<CalibPeak, MAX_CALIBPOINTS> found{};
  ASSERT_EQ(findpeaks(2, 16384, counts.data(), found.data()), 0);

  // A zero position or a left bound at the last pixel ends the list.
  for (CalibPeak end : {Peak(0.0f, 10, 20), Peak(3647.0f, 3647, 3647)}) {
    std::array<CalibPeak, 3> peaks = {found[0], end, found[1]};
    ASSERT_EQ(splinepeaks(3, counts.data(), peaks.data()), 0);
    EXPECT_NE(peaks[0].refined, 0.0f);
    EXPECT_EQ(peaks[1].refined, 0.0f);
    EXPECT_EQ(peaks[2].refined, 0.0f);
  }

  std::array<CalibPeak, MAX_CALIBPOINTS + 1> many{};
  many[0] = found[0];
  EXPECT_EQ(splinepeaks(MAX_CALIBPOINTS + 1, counts.data(), many.data()), -1);
  EXPECT_EQ(many[0].refined, 0.0f);
  EXPECT_EQ(splinepeaks(MAX_CALIBPOINTS, counts.data(), many.data()), 0);
  EXPECT_NE(many[0].refined, 0.0f);
  EXPECT_EQ(splinepeaks(1, nullptr, many.data()), -2);
  EXPECT_EQ(splinepeaks(1, counts.data(), nullptr), -2);
  EXPECT_EQ(splinepeaks(0, nullptr, nullptr), 0);
}

}  // namespace
