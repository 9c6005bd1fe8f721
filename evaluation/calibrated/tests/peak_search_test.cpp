#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "evaluation/calibrated/calibrated.h"
#include "evaluation/calibrated/peak_search.hpp"
#include "evaluation/calibrated/tests/line_lamp.hpp"

namespace {

using calibrated_test::Line;

constexpr int N = CALIB_PIXELS;

const std::vector<Line> kLamp = {
    {250.0, 12000.0, 2.0},  {700.4, 9000.0, 2.5},  {1000.0, 15000.0, 2.2}, {1500.6, 6000.0, 1.8},
    {2100.0, 11000.0, 2.4}, {2600.3, 8000.0, 2.0}, {3100.0, 13000.0, 2.6}, {3500.0, 7000.0, 2.1}};

// The pixels of the lines' maxima, by decreasing height.
const std::vector<int> kByHeight = {1000, 3100, 250, 2100, 700, 2600, 3500, 1501};

std::int64_t Level(float count) { return static_cast<std::int64_t>(std::nearbyint(count)); }

float Mean(const std::vector<float>& counts) {
  float sum = 0.0f;
  for (float c : counts) sum += c;
  return sum / static_cast<float>(counts.size());
}

std::array<CalibPeak, MAX_CALIBPOINTS> Zeroed() {
  std::array<CalibPeak, MAX_CALIBPOINTS> peaks;
  std::memset(peaks.data(), 0, sizeof(peaks));
  return peaks;
}

int Found(const std::array<CalibPeak, MAX_CALIBPOINTS>& peaks) {
  int n = 0;
  while (n < MAX_CALIBPOINTS && peaks[n].position != 0.0f) ++n;
  return n;
}

// A peak's bounds are where the rounded counts first rise again on either
// side, the detector's ends apart.
void ExpectBoundsAtFirstRise(const std::vector<float>& counts, const CalibPeak& peak) {
  const int p = static_cast<int>(peak.position);
  ASSERT_LE(peak.left, p);
  ASSERT_GE(peak.right, p);
  for (int j = peak.left; j < p; ++j) EXPECT_LE(Level(counts[j]), Level(counts[j + 1])) << j;
  for (int j = p; j < peak.right; ++j) EXPECT_GE(Level(counts[j]), Level(counts[j + 1])) << j;
  if (peak.left > 1) {
    EXPECT_GT(Level(counts[peak.left - 1]), Level(counts[peak.left]));
  }
  if (peak.right < N - 2) {
    EXPECT_GT(Level(counts[peak.right + 1]), Level(counts[peak.right]));
  }
}

TEST(FindPeaks, LineLampPeaksComeByHeightWithBoundsAtTheFloor) {
  const auto counts = calibrated_test::Spectrum(kLamp);
  auto peaks = Zeroed();
  ASSERT_EQ(findpeaks(MAX_CALIBPOINTS, 16384, counts.data(), peaks.data()), 0);
  ASSERT_EQ(Found(peaks), static_cast<int>(kByHeight.size()));
  for (std::size_t k = 0; k < kByHeight.size(); ++k) {
    SCOPED_TRACE(kByHeight[k]);
    const CalibPeak& peak = peaks[k];
    EXPECT_EQ(peak.position, static_cast<float>(kByHeight[k]));
    EXPECT_EQ(peak.height, Level(counts[kByHeight[k]]));
    ExpectBoundsAtFirstRise(counts, peak);
    // The flanks end at the rippled floor, within a few line widths.
    EXPECT_LT(peak.right - peak.left + 1, 52);
    if (k > 0) {
      EXPECT_LT(peak.height, peaks[k - 1].height);
    }
    // findpeaks writes only its own fields.
    EXPECT_EQ(peak.refined, 0.0f);
    EXPECT_EQ(peak.wavelength, 0.0f);
    EXPECT_EQ(peak.splineMax, 0.0f);
  }
}

TEST(FindPeaks, ThresholdDecidesTheLevels) {
  const auto counts = calibrated_test::Spectrum(kLamp);
  const int truncatedMean = static_cast<int>(Mean(counts));
  auto reference = Zeroed();
  ASSERT_EQ(findpeaks(MAX_CALIBPOINTS, 16384, counts.data(), reference.data()), 0);

  // A huge threshold starts at the highest count: the same peaks, at once.
  auto huge = Zeroed();
  ASSERT_EQ(findpeaks(MAX_CALIBPOINTS, std::numeric_limits<std::int32_t>::max(), counts.data(),
                      huge.data()),
            0);
  EXPECT_EQ(std::memcmp(huge.data(), reference.data(), sizeof(huge)), 0);

  // Below the truncated mean: no pass at all.
  auto none = Zeroed();
  ASSERT_EQ(findpeaks(MAX_CALIBPOINTS, truncatedMean - 1, counts.data(), none.data()), 0);
  EXPECT_EQ(Found(none), 0);

  // At the truncated mean: a single pass, so every pixel that passes is taken
  // in pixel order, the rising flanks first.
  auto onePass = Zeroed();
  ASSERT_EQ(findpeaks(MAX_CALIBPOINTS, truncatedMean, counts.data(), onePass.data()), 0);
  ASSERT_GT(Found(onePass), 8);
  for (int k = 1; k < Found(onePass); ++k) EXPECT_GT(onePass[k].position, onePass[k - 1].position);
  EXPECT_LT(onePass[0].position, 250.0f);

  // maxPeaks cuts the list after the highest peaks.
  auto three = Zeroed();
  ASSERT_EQ(findpeaks(3, 16384, counts.data(), three.data()), 0);
  EXPECT_EQ(Found(three), 3);
  EXPECT_EQ(std::memcmp(three.data(), reference.data(), 3 * sizeof(CalibPeak)), 0);
}

TEST(FindPeaks, HalvesRoundToEven) {
  // 2.5 is level 2 and 3.5 level 4: with threshold 3 the pixel at 200 comes
  // first although the one at 100 lies before it.
  std::vector<float> counts(N, 0.0f);
  counts[100] = 2.5f;
  counts[200] = 3.5f;
  auto peaks = Zeroed();
  ASSERT_EQ(findpeaks(MAX_CALIBPOINTS, 3, counts.data(), peaks.data()), 0);
  ASSERT_EQ(Found(peaks), 2);
  EXPECT_EQ(peaks[0].position, 200.0f);
  EXPECT_EQ(peaks[0].height, 4);
  EXPECT_EQ(peaks[0].left, 101);  // the walk stops where 2.5 rises above the floor
  EXPECT_EQ(peaks[0].right, N - 2);
  EXPECT_EQ(peaks[1].position, 100.0f);
  EXPECT_EQ(peaks[1].height, 2);
  EXPECT_EQ(peaks[1].left, 1);
  EXPECT_EQ(peaks[1].right, 199);
}

TEST(FindPeaks, BoundsAtTheDetectorEnds) {
  struct Case {
    int pixel, left, right;
  } cases[] = {{0, 0, N - 2},     {1, 0, N - 2},     {2, 1, N - 2},
               {N - 3, 1, N - 2}, {N - 2, 1, N - 1}, {N - 1, 1, N - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pixel);
    std::vector<float> counts(N, 0.0f);
    counts[c.pixel] = 100.0f;
    auto peaks = Zeroed();
    ASSERT_EQ(findpeaks(1, 1000, counts.data(), peaks.data()), 0);
    // A peak at pixel 0 has position 0.0, which ends the list for the others.
    EXPECT_EQ(peaks[0].position, static_cast<float>(c.pixel));
    EXPECT_EQ(peaks[0].height, 100);
    EXPECT_EQ(peaks[0].left, c.left);
    EXPECT_EQ(peaks[0].right, c.right);
  }
}

TEST(FindPeaks, RefusedCallsWriteNothing) {
  const auto lamp = calibrated_test::Spectrum(kLamp);
  auto peaks = Zeroed();
  EXPECT_EQ(findpeaks(MAX_CALIBPOINTS + 1, 16384, lamp.data(), peaks.data()), -1);
  EXPECT_EQ(Found(peaks), 0);

  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    auto counts = lamp;
    counts[2000] = bad;
    EXPECT_EQ(findpeaks(MAX_CALIBPOINTS, 16384, counts.data(), peaks.data()), -1);
    EXPECT_EQ(Found(peaks), 0);
  }
  // Finite counts whose sum overflows leave no mean either.
  std::vector<float> huge(N, 3.0e38f);
  EXPECT_EQ(findpeaks(MAX_CALIBPOINTS, 16384, huge.data(), peaks.data()), -1);
  EXPECT_EQ(findpeaks(MAX_CALIBPOINTS, 16384, nullptr, peaks.data()), -1);
  EXPECT_EQ(findpeaks(MAX_CALIBPOINTS, 16384, lamp.data(), nullptr), -1);
  EXPECT_EQ(Found(peaks), 0);
}

TEST(FindPeaks, HugeCountsSaturateInsteadOfOverflowing) {
  std::vector<float> counts(N, 0.0f);
  counts[500] = 1.0e30f;  // far beyond 64 bits, the sum stays finite
  counts[900] = 50.0f;
  auto peaks = Zeroed();
  ASSERT_EQ(findpeaks(MAX_CALIBPOINTS, std::numeric_limits<std::int32_t>::max(), counts.data(),
                      peaks.data()),
            0);
  // The mean (about 2.7e26) lies above every threshold: nothing is found.
  EXPECT_EQ(Found(peaks), 0);
}

TEST(PeakSearchCore, RoundingForms) {
  struct Case {
    float value;
    std::int64_t even, away;
  } cases[] = {{2.5f, 2, 3},
               {3.5f, 4, 4},
               {-2.5f, -2, -3},
               {0.49999997f, 0, 0},
               {2.4f, 2, 2},
               {2.6f, 3, 3},
               {-0.5f, 0, -1},
               {1.0e10f, 10000000000, 2147483647},
               {-1.0e10f, -10000000000, -2147483648LL},
               {1.0e30f, std::numeric_limits<std::int64_t>::max(), 2147483647}};
  for (const Case& c : cases) {
    EXPECT_EQ(calibrated::RoundHalfEven64(c.value), c.even) << c.value;
    EXPECT_EQ(calibrated::RoundHalfAwayFromZero32(c.value), c.away) << c.value;
  }
}

TEST(PeakSearchCore, WindowWithOtherRules) {
  // Ten pixels, mean 2.2: the pixel of 2.4 (level 2) passes the truncated
  // mean as last level but not the mean as a real number.
  const std::vector<float> window = {0, 0, 0, 10, 0, 0, 2.4f, 0, 0, 9.6f};
  const calibrated::PeakSearchRules library{};
  const calibrated::PeakSearchRules bridge{calibrated::RoundHalfAwayFromZero32,
                                           calibrated::LastLevel::MeanAsReal, -7, -8};
  struct Expected {
    float position;
    int left, right, height;
  };
  const std::vector<Expected> libraryPeaks = {{3, 1, 5, 10}, {9, 7, 9, 10}, {6, 4, 8, 2}};
  const std::vector<Expected> bridgePeaks = {{3, 1, 5, 10}, {9, 7, 9, 10}};
  for (const auto& [rules, expected] :
       {std::pair{library, libraryPeaks}, std::pair{bridge, bridgePeaks}}) {
    auto peaks = Zeroed();
    ASSERT_EQ(calibrated::FindPeaks(window.data(), 10, 60, 16384, peaks.data(), rules), 0);
    ASSERT_EQ(Found(peaks), static_cast<int>(expected.size()));
    for (std::size_t k = 0; k < expected.size(); ++k) {
      EXPECT_EQ(peaks[k].position, expected[k].position);
      EXPECT_EQ(peaks[k].left, expected[k].left);
      EXPECT_EQ(peaks[k].right, expected[k].right);
      EXPECT_EQ(peaks[k].height, expected[k].height);
    }
  }
  // The rules' own failure codes.
  auto peaks = Zeroed();
  EXPECT_EQ(calibrated::FindPeaks(window.data(), 10, 61, 16384, peaks.data(), bridge), -7);
  EXPECT_EQ(calibrated::FindPeaks(window.data(), 0, 60, 16384, peaks.data(), bridge), -8);
  // Halves away from zero: 2.5 is level 3 and found in the pass at 3.
  const std::vector<float> halves = {0, 2.5f, 0, 0, 0};
  ASSERT_EQ(calibrated::FindPeaks(halves.data(), 5, 60, 3, peaks.data(), bridge), 0);
  EXPECT_EQ(peaks[0].position, 1.0f);
  EXPECT_EQ(peaks[0].height, 3);
}

}  // namespace
