/*
 * Checks findwavelengths through its results. The wavelength is the fitted polynomial at each
 * peak's refined position, and reference lines go to peaks as the nearest free line within
 * tolerance. Peaks with zero position are left alone. The reference list ends at its count, at a
 * value that is not positive, or after 100 lines, and bad arguments give negative codes.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "evaluation/calibrated/calibrated.h"

namespace {

// wavelength = 400 + 0.1 x: a refined position of 1000 is 500 nm.
constexpr double kCoef[5] = {400.0, 0.1, 0.0, 0.0, 0.0};

// Builds a peak that the linear kCoef maps to nm: 500 nm gives (500 - 400) / 0.1 = 1000 for both
// refined and position. The memset leaves wavelength and reference at 0, so a peak that gets no
// line reads 0.
CalibPeak AtWavelength(double nm) {
  CalibPeak peak;
  std::memset(&peak, 0, sizeof(peak));
  peak.refined = static_cast<float>((nm - 400.0) / 0.1);
  peak.position = peak.refined;
  return peak;
}

// Runs findwavelengths on a copy of peaks and returns each peak's assigned reference, 0 where none
// was given; a negative refCount means all of refs.
std::vector<float> References(std::vector<CalibPeak> peaks, const std::vector<float>& refs,
                              float tolerance, int refCount = -1) {
  if (refCount < 0) refCount = static_cast<int>(refs.size());
  EXPECT_EQ(findwavelengths(static_cast<int>(peaks.size()), peaks.data(), kCoef, refs.data(),
                            tolerance, refCount),
            0);
  std::vector<float> assigned;
  for (const CalibPeak& p : peaks) assigned.push_back(p.reference);
  return assigned;
}

TEST(FindWavelengths, WavelengthIsThePolynomialAtTheRefinedPosition) {
  const double coef[5] = {180.5, 0.21, -3.0e-6, 4.0e-10, -2.0e-14};
  std::array<CalibPeak, 2> peaks{};
  peaks[0].position = 1234.0f;
  peaks[0].refined = 1234.3f;
  peaks[1].position = 3000.0f;
  peaks[1].refined = 2999.8f;
  // With no reference lines, only wavelengths are set and every reference stays at its zero start.
  ASSERT_EQ(findwavelengths(2, peaks.data(), coef, nullptr, 1.0f, 0), 0);
  for (const CalibPeak& p : peaks) {
    // The expected value is the polynomial in Horner's form, in long double at refined rather than
    // position, rounded to float once.
    const long double x = p.refined;
    const long double expected =
        180.5L + x * (0.21L + x * (-3.0e-6L + x * (4.0e-10L + x * -2.0e-14L)));
    EXPECT_FLOAT_EQ(p.wavelength, static_cast<float>(expected));
    EXPECT_EQ(p.reference, 0.0f);
  }
}

// In "a later peak lies closer", the peak at 500.2 is 0.2 from 500 but the next one is 0.1 away,
// so the first gets nothing and the second gets 500; with tolerance 0.05 neither does. In "no free
// line left", the 700 nm peak finds only the used 500 line and stays at 0.
TEST(FindWavelengths, NearestFreeLineWithinTolerance) {
  struct Case {
    const char* what;
    std::vector<double> peaks;  // nm
    std::vector<float> refs;
    float tolerance;
    int refCount;
    std::vector<float> expected;
  } cases[] = {
      {"each peak its nearest line",
       {500.02, 599.95},
       {600.0f, 500.0f, 700.0f},
       0.1f,
       3,
       {500.0f, 600.0f}},
      {"outside the tolerance", {500.3}, {500.0f}, 0.2f, 1, {0.0f}},
      {"a later peak lies closer", {500.2, 500.1}, {500.0f}, 0.5f, 1, {0.0f, 500.0f}},
      {"closer peak beyond the tolerance", {500.2, 500.1}, {500.0f}, 0.05f, 1, {0.0f, 0.0f}},
      {"a used line is not given again",
       {500.05, 500.3},
       {500.0f, 500.7f},
       0.5f,
       2,
       {500.0f, 500.7f}},
      {"the list ends at a line that is not positive",
       {500.0, 600.0},
       {500.0f, 0.0f, 600.0f},
       1.0f,
       3,
       {500.0f, 0.0f}},
      {"the list ends at its count", {500.0, 600.0}, {500.0f, 600.0f}, 1.0f, 1, {500.0f, 0.0f}},
      {"no free line left, even for a huge tolerance",
       {500.1, 700.0},
       {500.0f},
       20000.0f,
       1,
       {500.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<CalibPeak> peaks;
    for (double nm : c.peaks) peaks.push_back(AtWavelength(nm));
    EXPECT_EQ(References(peaks, c.refs, c.tolerance, c.refCount), c.expected);
  }
}

TEST(FindWavelengths, PeaksWithZeroPositionAreSkipped) {
  std::vector<CalibPeak> peaks = {AtWavelength(500.0), AtWavelength(550.0), AtWavelength(600.0)};
  // Zero position marks the peak as skipped: its wavelength 123 is not recomputed and it is given
  // no line.
  peaks[1].position = 0.0f;
  peaks[1].wavelength = 123.0f;
  const std::vector<float> refs = {500.0f, 550.0f, 600.0f};
  ASSERT_EQ(findwavelengths(3, peaks.data(), kCoef, refs.data(), 0.5f, 3), 0);
  EXPECT_EQ(peaks[0].reference, 500.0f);
  EXPECT_EQ(peaks[1].wavelength, 123.0f);
  EXPECT_EQ(peaks[1].reference, 0.0f);
  EXPECT_EQ(peaks[2].reference, 600.0f);
}

TEST(FindWavelengths, ReferenceListLimits) {
  // Only the first 100 lines are used.
  std::vector<float> refs(150);
  // Lines are 300, 310, ... so refs[99] is 1290 and refs[120] is 1500; the 1500 peak gets 0
  // although its exact line is in the list.
  for (int r = 0; r < 150; ++r) refs[r] = 300.0f + 10.0f * static_cast<float>(r);
  const double first = refs[99], beyond = refs[120];
  EXPECT_EQ(References({AtWavelength(first), AtWavelength(beyond)}, refs, 0.5f),
            (std::vector<float>{refs[99], 0.0f}));

  // Without lines none is read, whatever the tolerance (the sanitizer build
  // catches a read of the empty allocation).
  auto empty = std::make_unique<float[]>(0);
  std::vector<CalibPeak> peaks = {AtWavelength(500.0)};
  ASSERT_EQ(findwavelengths(1, peaks.data(), kCoef, empty.get(), 1.0e6f, 0), 0);
  EXPECT_EQ(peaks[0].reference, 0.0f);
  EXPECT_FLOAT_EQ(peaks[0].wavelength, 500.0f);
  // A null list with a positive count is read as no lines.
  ASSERT_EQ(findwavelengths(1, peaks.data(), kCoef, nullptr, 1.0e6f, 5), 0);
  EXPECT_EQ(peaks[0].reference, 0.0f);
}

TEST(FindWavelengths, Refusals) {
  std::array<CalibPeak, MAX_CALIBPOINTS + 1> peaks{};
  peaks[0] = AtWavelength(500.0);
  const float refs[] = {500.0f};
  // One peak over MAX_CALIBPOINTS is refused with -1 before any wavelength is written.
  EXPECT_EQ(findwavelengths(MAX_CALIBPOINTS + 1, peaks.data(), kCoef, refs, 1.0f, 1), -1);
  EXPECT_EQ(peaks[0].wavelength, 0.0f);
  EXPECT_EQ(findwavelengths(1, nullptr, kCoef, refs, 1.0f, 1), -3);
  EXPECT_EQ(findwavelengths(1, peaks.data(), nullptr, refs, 1.0f, 1), -3);
  // Exactly MAX_CALIBPOINTS is accepted; the zero-initialised peaks after the first have position
  // 0 and are skipped.
  EXPECT_EQ(findwavelengths(MAX_CALIBPOINTS, peaks.data(), kCoef, refs, 1.0f, 1), 0);
  EXPECT_EQ(peaks[0].reference, 500.0f);
}

}  // namespace
