// Dark correction, saturation, transmittance and absorbance of the embedded
// spectra, against values computed by hand.
#include <vector>

#include "platform/clock.hpp"
#include "prismol/tests/record_fixture.hpp"

namespace prismol::testing {
namespace {

struct TransmittanceCase {
  double counts;
  double countsRef;
  double transmittance;
  double absorbance;  // (2 - lg T) in thousandths
};

// lg 2 and lg 1.15 to 16 digits, for the absorbance of 50 % and 115 %.
constexpr double kLg2 = 0.3010299956639812;
constexpr double kLg1_15 = 0.06069784035361168;
// The absorbance loses the digits of 2 - lg T: agreement to a millionth.
constexpr double kAbsorbanceTolerance = 1e-6;

TEST_F(RecordTest, TransmittanceAndAbsorbanceStayWithinTheirLimits) {
  const std::vector<TransmittanceCase> cases = {
      {500, 1000, 50, kLg2 * 1000},        // the plain quotient, in percent
      {0, 0, 115, -kLg1_15 * 1000},        // 0 / 0
      {1, 0, 115, -kLg1_15 * 1000},        // infinite
      {0, 1000, 0.01, 4000},               // nothing transmitted
      {2000, 1000, 115, -kLg1_15 * 1000},  // above the upper limit
      {0.05, 1000, 0.01, 4000},            // below the lower limit
      {-1, 0, 0.01, 4000},  // minus infinity (never stored as a count, but bounded all the same)
  };
  Spectrometer record = Enter(0, "SNT");
  Spectrum sample = record.Sample();
  sample.Resize(static_cast<std::uint16_t>(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    sample.Buffers().counts[i] = cases[i].counts;
    sample.Buffers().countsRef[i] = cases[i].countsRef;
  }
  sample.CalcTransmittance();
  sample.CalcAbsorbance();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(sample.Buffers().transmittance[i], cases[i].transmittance);
    EXPECT_NEAR(sample.Buffers().absorbance[i], cases[i].absorbance, kAbsorbanceTolerance);
  }
}

TEST_F(RecordTest, DarkCorrectionThroughTheOffsetOfEachSpectrum) {
  Spectrometer record = Enter(0, "SND");
  // A dark of 30 pixels from pixel 90: counts 90 + i, pixel 95 saturated.
  Spectrum dark = record.Dark();
  dark.Resize(30);
  dark.Block().startPix = 90;
  std::vector<double> raw(30);
  std::vector<std::int32_t> flags(30, 0);
  for (int i = 0; i < 30; ++i) raw[i] = 90 + i;
  flags[5] = 7;
  dark.SetCounts(raw, true);  // a dark copies unchanged
  dark.SetSaturated(flags);
  EXPECT_EQ(dark.Buffers().counts[29], 119.0);
  EXPECT_EQ(dark.Buffers().saturated[5], 1);
  EXPECT_EQ(dark.Buffers().saturated[4], 0);

  // A reference from pixel 100 takes the dark's pixels from index 10.
  Spectrum reference = record.Reference();
  reference.Resize(10);
  reference.Block().startPix = 100;
  reference.Block().offset =
      static_cast<std::uint16_t>(reference.Block().startPix - dark.Block().startPix);
  reference.SetCountsDark(dark.Buffers().counts);
  std::vector<double> referenceRaw = {300, 50, 300, 300, 300, 300, 300, 300, 300, 300};
  std::vector<std::int32_t> referenceFlags(10, 0);
  referenceFlags[2] = 1;
  dark.Buffers().saturated[12] = 1;  // pixel 102, flagged by the reference too
  dark.Buffers().saturated[17] = 1;  // reference pixel 7 saturated only in the dark
  reference.SetCounts(referenceRaw, true);
  reference.SetSaturated(referenceFlags, dark.Buffers().saturated);
  EXPECT_EQ(reference.Buffers().countsDark[0], 100.0);
  EXPECT_EQ(reference.Buffers().counts[0], 200.0);
  EXPECT_EQ(reference.Buffers().counts[1], 0.0);  // raw below the dark: never negative
  EXPECT_EQ(reference.Buffers().saturated,
            (std::vector<std::uint8_t>{0, 0, 1, 0, 0, 0, 0, 1, 0, 0}));
  // Without the subtraction the raw counts stay.
  reference.SetCounts(referenceRaw, false);
  EXPECT_EQ(reference.Buffers().counts[0], 300.0);
  reference.SetCounts(referenceRaw, true);

  // A sample from pixel 104 takes the reference's pixels from index 4.
  Spectrum sample = record.Sample();
  sample.Resize(4);
  sample.Block().startPix = 104;
  sample.Block().offset =
      static_cast<std::uint16_t>(sample.Block().startPix - reference.Block().startPix);
  sample.SetCountsDark(reference.Buffers().countsDark);
  sample.SetCountsRef(reference.Buffers().counts);
  sample.SetCounts(std::vector<double>{204, 154, 100, 1000}, true);
  sample.CalcTransmittance();
  EXPECT_EQ(sample.Buffers().countsDark, (std::vector<double>{104, 105, 106, 107}));
  EXPECT_EQ(sample.Buffers().countsRef, (std::vector<double>{196, 195, 194, 193}));
  EXPECT_EQ(sample.Buffers().counts, (std::vector<double>{100, 49, 0, 893}));
  EXPECT_DOUBLE_EQ(sample.Buffers().transmittance[0], 100.0 / 196 * 100);
  EXPECT_DOUBLE_EQ(sample.Buffers().transmittance[2], 0.01);
  EXPECT_DOUBLE_EQ(sample.Buffers().transmittance[3], 115.0);
}

TEST_F(RecordTest, CopiesNeverReachBeyondEitherSide) {
  Spectrometer record = Enter(0, "SNB");
  Spectrum reference = record.Reference();
  reference.Resize(6);
  reference.Block().offset = 3;
  // A source of 5 values gives indices 0 and 1 from 3 and 4; the rest stays 0.
  const std::vector<double> shortSource = {1, 2, 3, 4, 5};
  reference.SetCountsDark(shortSource);
  EXPECT_EQ(reference.Buffers().countsDark, (std::vector<double>{4, 5, 0, 0, 0, 0}));
  // An offset beyond the source reads nothing.
  reference.Block().offset = 9;
  reference.SetCountsDark(shortSource);
  EXPECT_EQ(reference.Buffers().countsDark[0], 4.0);
  // Shorter flags and base: only what both hold.
  reference.Block().offset = 4;
  const std::vector<std::uint8_t> base = {0, 0, 0, 0, 0, 1};
  reference.SetSaturated(std::vector<std::int32_t>{0, 0, 0}, base);
  EXPECT_EQ(reference.Buffers().saturated, (std::vector<std::uint8_t>{0, 1, 0, 0, 0, 0}));
  reference.SetWavelength(std::vector<double>{500, 501});
  EXPECT_EQ(reference.Buffers().wavelength, (std::vector<double>{500, 501, 0, 0, 0, 0}));
  // A longer source fills the spectrum's size only.
  reference.SetCounts(std::vector<double>(100, 7.0), false);
  EXPECT_EQ(reference.Buffers().counts.size(), 6u);
}

TEST_F(RecordTest, TimeStampInMilliseconds) {
  Spectrum dark = Enter(0, "SNS").Dark();
  const std::int64_t before = platform::WallClockSeconds();
  dark.SetTimeStamp();
  const std::int64_t after = platform::WallClockSeconds();
  // Copied out: the packed record leaves the 64-bit field unaligned.
  const std::int64_t seconds = dark.Block().time;
  const int milliseconds = dark.Block().millitm;
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
  EXPECT_LT(milliseconds, 1000);
  EXPECT_EQ(dark.TimeMs(), seconds * 1000 + milliseconds);
  // The stamp survives a reset of the data.
  const std::int64_t stamp = dark.TimeMs();
  dark.Resize(0);
  EXPECT_EQ(dark.TimeMs(), stamp);
}

}  // namespace
}  // namespace prismol::testing
