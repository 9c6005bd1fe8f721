// The processing of hand-made scans: dark correction, saturation flags and
// the second-scan merge, defective pixels, scaling and smoothing, each
// expectation worked out by hand from the scan's numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "spectrometer/hx2040/measure/measurement_result.hpp"
#include "spectrometer/hx2040/measure/measurement_setup.hpp"

namespace spectrometer::hx2040 {
namespace {

constexpr std::uint16_t kEndOfList = 0xFFFF;
// 4294967295 - kNear32 = 295, the difference the near-2^32 case divides by 400.
constexpr std::uint32_t kTop16 = 65535;
constexpr std::uint32_t kNear32 = 4294967000u;

// One scan to load: its samples, the averages its header would report, and what ProcessScan should
// return. False marks a saturated first scan awaiting its second.
struct ScanIn {
  std::vector<std::uint32_t> samples;  // the whole scan, extra pixels first
  std::uint16_t averages = 1;          // as the header reports
  bool processed = true;               // what ProcessScan answers for it
};

// One hand-made case. Fields left out take these defaults, and values, flags and dark values are
// compared only when the case lists them.
struct PipelineCase {
  const char* name;
  SampleWidth width = SampleWidth::k16Bit;
  std::uint8_t sensorType = 1;  // 1: no extra pixels; 3: 18 (dark 2..15); 9: 8 (all dark)
  std::uint16_t start = 0;
  std::uint16_t stop = 0;
  std::uint16_t nrPixels = 2048;
  bool dark = false;
  // ForgetPercentage 100 takes each scan's dark levels outright; the forget cases vary it.
  std::uint8_t forget = 100;
  std::uint8_t saturation = kSaturationOff;
  float integrationMs = 10.0f;
  std::uint32_t nrAverages = 1;
  std::uint16_t smoothPix = 0;
  std::vector<std::uint16_t> defective = {};
  // The sample value treated as saturated; the early-hardware case lowers it to
  // kSaturationValueEarlyHardware.
  std::uint32_t saturationValue = kSaturationValue;
  double divisor = kDivisorHighRes;
  std::vector<ScanIn> scans = {};
  std::vector<double> values = {};       // the range's values after the last scan
  std::vector<std::uint8_t> flags = {};  // the range's flags (not checked when empty)
  std::vector<double> darkValues = {};   // not checked when empty
};

// extra is taken by value and returned with the range samples appended, giving a whole scan with
// the extra pixels first.
std::vector<std::uint32_t> Join(std::vector<std::uint32_t> extra,
                                const std::vector<std::uint32_t>& range) {
  extra.insert(extra.end(), range.begin(), range.end());
  return extra;
}

// Type 3: samples 0 and 1 far outside the dark values, 2..15 dark (even:
// 100..105 and 130, odd: 200..212 in steps of 2), 16 and 17 not dark.
const std::vector<std::uint32_t> kType3Extra = {0,   60000, 100, 200, 101, 202, 102, 204, 103,
                                                206, 104,   208, 105, 210, 130, 212, 7,   60000};

// Type 9 dark samples with even level `even` and odd level `odd` (all equal).
std::vector<std::uint32_t> Type9Dark(std::uint32_t even, std::uint32_t odd) {
  return {even, odd, even, odd, even, odd, even, odd};
}

// Type 3 dark with every even dark sample `even` and every odd one `odd`.
std::vector<std::uint32_t> Type3Dark(std::uint32_t even, std::uint32_t odd) {
  // Samples 0, 1, 16 and 17 stay 0; each pair from 2 to 15 gets even, then odd.
  std::vector<std::uint32_t> extra(18, 0);
  for (std::size_t k = 2; k < 16; k += 2) {
    extra[k] = even;
    extra[k + 1] = odd;
  }
  return extra;
}

// The saved (first, saturated) scan of the merge cases and two second scans.
const std::vector<std::uint32_t> kSaturatedFirst = {100, kTop16, kTop16, 200,
                                                    300, kTop16, 400,    500};
// Against kSaturatedFirst, 30000 sits in every saturated stretch, and samples 0, 3, 4, 6 and 7 are
// darker (50 < 100, 100 < 200, 150 < 300, ...).
const std::vector<std::uint32_t> kDarkerSecond = {50, 30000, 30000, 100, 150, 30000, 200, 250};
// As kDarkerSecond, except that samples 3 and 4, at 40000, are brighter than the first scan's 200
// and 300.
const std::vector<std::uint32_t> kBrighterStretch = {50,    30000, 30000, 40000,
                                                     40000, 30000, 200,   250};

std::vector<PipelineCase> Cases() {
  // Worked checks. Type 9 gives 111 - 100 = 11 as the even level, although the even dark samples
  // 10..13 average 11.5. Forget 255 lifts level 0 toward 40000 by 2.55 × 40000 = 102000, held at
  // 65535. SmoothPix 2 makes value 2 equal (0+1+4+9+16)/5 = 6 and value 7 equal (25+36+49+64+81)/5
  // = 51. Divisor 4 with 10 reported averages gives 4004 / 40 = 100.1. The near-2^32 case divides
  // 295 and 95 by 4 × 100. The last case puts pixel 1 at 4000000015 / 100.
  return {
      {.name = "type 9: even level 11, odd level 21",
       .sensorType = 9,
       .start = 0,
       .stop = 3,
       .dark = true,
       .scans = {{Join({10, 20, 11, 21, 12, 22, 13, 23}, {111, 221, 112, 222})}},
       .values = {100, 200, 101, 201},
       .darkValues = {10, 20, 11, 21, 12, 22, 13, 23}},
      {.name = "type 3: samples 0 and 1 lie outside the dark values",
       .sensorType = 3,
       .start = 0,
       .stop = 4,
       .dark = true,
       // even (100+..+105+130 - 100 - 130) / 5 = 103, odd (200+..+212 - 200 - 212) / 5 = 206
       .scans = {{Join(kType3Extra, {1103, 1206, 2103, 2206, 3103})}},
       .values = {1000, 1000, 2000, 2000, 3000}},
      {.name = "dark correction off: raw values",
       .sensorType = 3,
       .start = 0,
       .stop = 1,
       .dark = false,
       .scans = {{Join(kType3Extra, {1103, 1206})}},
       .values = {1103, 1206}},
      {.name = "forget 0 keeps the levels made with the buffer (0)",
       .sensorType = 9,
       .start = 0,
       .stop = 1,
       .dark = true,
       .forget = 0,
       .scans = {{Join(Type9Dark(100, 200), {1000, 1000})},
                 {Join(Type9Dark(300, 400), {1000, 1000})}},
       .values = {1000, 1000}},
      {.name = "forget 50 blends half and half over two scans",
       .sensorType = 9,
       .start = 0,
       .stop = 1,
       .dark = true,
       .forget = 50,
       // even 0 -> 50 -> 175, odd 0 -> 100 -> 250
       .scans = {{Join(Type9Dark(100, 200), {1000, 1000})},
                 {Join(Type9Dark(300, 400), {1000, 1000})}},
       .values = {825, 750}},
      {.name = "forget 100 takes the new levels",
       .sensorType = 9,
       .start = 0,
       .stop = 1,
       .dark = true,
       .forget = 100,
       .scans = {{Join(Type9Dark(100, 200), {1000, 1000})},
                 {Join(Type9Dark(300, 400), {1000, 1000})}},
       .values = {700, 600}},
      {.name = "forget above 100: a level below 0 is held at 0",
       .sensorType = 9,
       .start = 0,
       .stop = 1,
       .dark = true,
       .forget = 200,
       // even 0 -> 600 -> -600 + 200 (held at 0); odd 0 -> 800 -> -800 + 400 (held at 0)
       .scans = {{Join(Type9Dark(300, 400), {1000, 1000})},
                 {Join(Type9Dark(100, 200), {1000, 1000})}},
       .values = {1000, 1000}},
      {.name = "forget above 100: a 16-bit level above its range is held at 65535",
       .sensorType = 9,
       .start = 0,
       .stop = 1,
       .dark = true,
       .forget = 255,
       .scans = {{Join(Type9Dark(40000, 40000), {50000, 50000})}},
       .values = {50000.0 - 65535, 50000.0 - 65535}},
      {.name = "an odd last range sample takes the even level",
       .sensorType = 9,
       .start = 4,
       .stop = 6,
       .dark = true,
       .scans = {{Join(Type9Dark(10, 20), {110, 120, 110})}},
       .values = {100, 100, 100}},
      {.name = "saturation off",
       .start = 0,
       .stop = 5,
       .saturation = kSaturationOff,
       .scans = {{{kTop16, 100, 65532, kTop16, 7, 65534}}},
       .values = {65535, 100, 65532, 65535, 7, 65534},
       .flags = {0, 0, 0, 0, 0, 0}},
      {.name = "saturation flags at 65535",
       .start = 0,
       .stop = 5,
       .saturation = kSaturationFlag,
       .scans = {{{kTop16, 100, 65532, kTop16, 7, 65534}}},
       .flags = {1, 0, 0, 1, 0, 0}},
      {.name = "early hardware saturates at 65532; 65535 is not flagged",
       .start = 0,
       .stop = 5,
       .saturation = kSaturationFlag,
       .saturationValue = kSaturationValueEarlyHardware,
       .scans = {{{kTop16, 100, 65532, kTop16, 7, 65534}}},
       .flags = {0, 0, 1, 0, 0, 0}},
      {.name = "a listed defective pixel is not flagged, and lies on its neighbours' line",
       .start = 0,
       .stop = 5,
       .saturation = kSaturationFlag,
       .defective = {3},
       .scans = {{{kTop16, 100, 65532, kTop16, 7, 65534}}},
       // (2 x 65532 + (7 - 65532)) / 2 = 32769.5, truncated
       .values = {65535, 100, 65532, 32769, 7, 65534},
       .flags = {1, 0, 0, 0, 0, 0}},
      {.name = "32-bit sums saturate at the value times NrAverages",
       .width = SampleWidth::k32Bit,
       .start = 0,
       .stop = 2,
       .saturation = kSaturationFlag,
       .nrAverages = 3,
       .scans = {{{3 * kTop16, kTop16, 3 * kTop16 - 1}, 3}},
       .flags = {1, 0, 0}},
      {.name = "saturation correction without a saturated sample needs no second scan",
       .start = 0,
       .stop = 2,
       .saturation = kSaturationCorrect,
       .scans = {{{1, 2, 65534}}},
       .values = {1, 2, 65534},
       .flags = {0, 0, 0}},
      {.name = "merge above 1.1 ms, second scan darker: first scan's values, saturated flagged",
       .start = 0,
       .stop = 7,
       .saturation = kSaturationCorrect,
       .integrationMs = 10.0f,
       .scans = {{kSaturatedFirst, 1, false}, {kDarkerSecond}},
       // the last sample lies in no stretch and keeps the second scan's value
       .values = {100, 65535, 65535, 200, 300, 65535, 400, 250},
       .flags = {0, 1, 1, 0, 0, 1, 0, 0}},
      {.name = "merge above 1.1 ms, a stretch brighter in the second scan is suspect",
       .start = 0,
       .stop = 7,
       .saturation = kSaturationCorrect,
       .integrationMs = 10.0f,
       .scans = {{kSaturatedFirst, 1, false}, {kBrighterStretch}},
       .values = {100, 65535, 65535, 65535, 65535, 65535, 400, 250},
       .flags = {0, 1, 1, 1, 1, 1, 0, 0}},
      {.name = "merge at 1.1 ms: stretches darker in the second scan are suspect",
       .start = 0,
       .stop = 7,
       .saturation = kSaturationCorrect,
       .integrationMs = 1.1f,
       // the first stretch (from sample 0) takes its right neighbour, the others their left one
       .scans = {{kSaturatedFirst, 1, false}, {kDarkerSecond}},
       .values = {65535, 65535, 65535, 65535, 65535, 65535, 65535, 250},
       .flags = {1, 1, 1, 1, 1, 1, 1, 0}},
      {.name = "merge at 1.1 ms, a brighter stretch is not suspect",
       .start = 0,
       .stop = 7,
       .saturation = kSaturationCorrect,
       .integrationMs = 1.1f,
       .scans = {{kSaturatedFirst, 1, false}, {kBrighterStretch}},
       .values = {65535, 65535, 65535, 200, 300, 65535, 65535, 250},
       .flags = {1, 1, 1, 0, 0, 1, 1, 0}},
      // Defective runs on a range 10..19 of a type-9 sensor (8 extra samples).
      {.name = "defective pixel at StartPixel takes its right neighbour",
       .sensorType = 9,
       .start = 10,
       .stop = 19,
       .defective = {10},
       .scans = {{Join(Type9Dark(0, 0), {9999, 60, 80, 100, 120, 140, 160, 180, 200, 220})}},
       .values = {60, 60, 80, 100, 120, 140, 160, 180, 200, 220}},
      {.name = "defective run from before StartPixel into the range",
       .sensorType = 9,
       .start = 10,
       .stop = 19,
       .defective = {8, 9, 10, 11},
       .scans = {{Join(Type9Dark(0, 0), {9999, 9999, 80, 100, 120, 140, 160, 180, 200, 220})}},
       .values = {80, 80, 80, 100, 120, 140, 160, 180, 200, 220}},
      {.name = "defective run at StopPixel and beyond takes the left neighbour",
       .sensorType = 9,
       .start = 10,
       .stop = 19,
       .defective = {18, 19, 20},
       .scans = {{Join(Type9Dark(0, 0), {40, 60, 80, 100, 120, 140, 160, 180, 9999, 9999})}},
       .values = {40, 60, 80, 100, 120, 140, 160, 180, 180, 180}},
      {.name = "defective run over StartPixel and StopPixel gives zeros",
       .sensorType = 9,
       .start = 10,
       .stop = 19,
       .defective = {9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
       .scans = {{Join(Type9Dark(0, 0), {40, 60, 80, 100, 120, 140, 160, 180, 200, 220})}},
       .values = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {.name = "inner run of two between 100 and 130 becomes 110 and 120",
       .sensorType = 9,
       .start = 10,
       .stop = 19,
       .defective = {14, 15},
       .scans = {{Join(Type9Dark(0, 0), {40, 60, 80, 100, 9999, 9999, 130, 150, 170, 190})}},
       .values = {40, 60, 80, 100, 110, 120, 130, 150, 170, 190}},
      {.name = "runs in list order; the list ends at an entry not below NrPixels",
       .sensorType = 9,
       .start = 10,
       .stop = 19,
       .nrPixels = 20,
       .defective = {17, 14, 15, 20, 12},
       .scans = {{Join(Type9Dark(0, 0), {40, 60, 80, 100, 9999, 9999, 130, 9999, 170, 190})}},
       .values = {40, 60, 80, 100, 110, 120, 130, 150, 170, 190}},
      {.name = "an inner run truncates toward zero below 0",
       .sensorType = 9,
       .start = 0,
       .stop = 4,
       .dark = true,
       .defective = {2, 3},
       // dark 10: working 0, -10, *, *, 0 -> left -10, right 0, steps 3: -6 (-6.67), -3 (-3.33)
       .scans = {{Join(Type9Dark(10, 10), {10, 0, 9999, 9999, 10})}},
       .values = {0, -10, -6, -3, 0}},
      {.name = "divisor 4 with 16-bit samples",
       .start = 0,
       .stop = 1,
       .divisor = kDivisorDefault,
       .scans = {{{400, 402}}},
       .values = {100, 100.5}},
      {.name = "divisor 4 with 32-bit sums of 10 scans",
       .width = SampleWidth::k32Bit,
       .start = 0,
       .stop = 1,
       .nrAverages = 10,
       .divisor = kDivisorDefault,
       .scans = {{{4000, 4004}, 10}},
       .values = {100, 100.1}},
      {.name = "0 averages reported scale as 1",
       .width = SampleWidth::k32Bit,
       .start = 0,
       .stop = 0,
       .nrAverages = 10,
       .divisor = kDivisorDefault,
       .scans = {{{400}, 0}},
       .values = {100}},
      {.name = "SmoothPix 2 over 10 values smooths values 2 to 7",
       .start = 0,
       .stop = 9,
       .smoothPix = 2,
       .scans = {{{0, 1, 4, 9, 16, 25, 36, 49, 64, 81}}},
       .values = {0, 1, 6, 11, 18, 27, 38, 51, 64, 81}},
      {.name = "SmoothPix 3 over 10 values does nothing",
       .start = 0,
       .stop = 9,
       .smoothPix = 3,
       .scans = {{{0, 1, 4, 9, 16, 25, 36, 49, 64, 81}}},
       .values = {0, 1, 4, 9, 16, 25, 36, 49, 64, 81}},
      {.name = "32-bit sums near 2^32: dark correction in 64 bits",
       .width = SampleWidth::k32Bit,
       .sensorType = 3,
       .start = 0,
       .stop = 2,
       .dark = true,
       .nrAverages = 100,
       .divisor = kDivisorDefault,
       .scans = {{Join(Type3Dark(kNear32, kNear32 + 200), {4294967295u, 4294967295u, kNear32}),
                  100}},
       .values = {295 / 400.0, 95 / 400.0, 0}},
      {.name = "32-bit sums near 2^32 undarkened, an inner defective pixel on the line",
       .width = SampleWidth::k32Bit,
       .sensorType = 3,
       .start = 0,
       .stop = 2,
       .nrAverages = 100,
       .defective = {1},
       .scans = {{Join(Type3Dark(0, 0), {4000000000u, 7, 4000000030u}), 100}},
       .values = {40000000, 40000000.15, 40000000.3}},
  };
}

// Turns a case into a ScanSetup. The defective list is filled with the end entry first, so the
// entries past the case's list end it.
ScanSetup SetupOf(const PipelineCase& c) {
  ScanSetup setup;
  setup.config.StartPixel = c.start;
  setup.config.StopPixel = c.stop;
  setup.config.IntegrationTime = c.integrationMs;
  setup.config.NrAverages = c.nrAverages;
  setup.config.DarkCorrectionEnable = c.dark ? 1 : 0;
  setup.config.ForgetPercentage = c.forget;
  setup.config.SmoothPix = c.smoothPix;
  setup.config.SaturationDetection = c.saturation;
  setup.sensorType = c.sensorType;
  setup.nrPixels = c.nrPixels;
  setup.defectivePixels.fill(kEndOfList);
  // Precondition: no case lists more entries than defectivePixels holds.
  std::copy(c.defective.begin(), c.defective.end(), setup.defectivePixels.begin());
  setup.saturationValue = c.saturationValue;
  setup.divisor = c.divisor;
  return setup;
}

// Each case uses one result for all its scans, so dark levels and a held first scan carry from one
// scan to the next.
TEST(ScanPipeline, HandMadeScans) {
  for (const PipelineCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const ScanSetup setup = SetupOf(c);
    // Samples in the whole scan, extra pixels included: for type 3 over pixels 0..4 that is 18 + 5
    // = 23, the length Join gives that case.
    const auto total = static_cast<std::uint16_t>(ScanPixels(c.start, c.stop, c.sensorType));
    const auto range = static_cast<std::uint16_t>(c.stop - c.start + 1);
    const auto result = MakeMeasurementResult(c.width, total, range);
    ASSERT_EQ(result->Width(), c.width);
    for (const ScanIn& scan : c.scans) {
      ASSERT_TRUE(result->LoadSamples(scan.samples));
      // The averages the header would report; the 32-bit cases are scaled by this, and a reported
      // 0 scales as 1.
      result->SetAveragesTaken(scan.averages);
      // False is expected only for a saturated first scan held for its merge.
      EXPECT_EQ(ProcessScan(*result, setup), scan.processed);
    }
    if (!c.values.empty()) {
      const std::vector<double> values(result->Values().begin(), result->Values().end());
      EXPECT_EQ(values, c.values);
    }
    if (!c.flags.empty()) {
      const auto flags = result->RangeSaturationFlags();
      EXPECT_EQ(std::vector<std::uint8_t>(flags.begin(), flags.end()), c.flags);
    }
    if (!c.darkValues.empty()) {
      const std::vector<double> dark(result->DarkValues().begin(), result->DarkValues().end());
      EXPECT_EQ(dark, c.darkValues);
    }
    // This is checked even where the case lists no values, such as the flag-only cases.
    for (const double v : result->Values()) EXPECT_TRUE(std::isfinite(v));
  }
}

// A second scan that never came (its start failed): once cleared, the next
// scan is an ordinary first scan again, not merged with the stale one.
TEST(ScanPipeline, ClearedSecondScanIsNotMerged) {
  // With designated initializers, every other field keeps its default: 16-bit samples and sensor
  // type 1.
  PipelineCase c{.name = "stale", .start = 0, .stop = 7, .saturation = kSaturationCorrect};
  const ScanSetup setup = SetupOf(c);
  const auto result = MakeMeasurementResult(SampleWidth::k16Bit, 8, 8);
  ASSERT_TRUE(result->LoadSamples(kSaturatedFirst));
  // Three saturated samples make this first scan wait for a second.
  EXPECT_FALSE(ProcessScan(*result, setup));
  EXPECT_TRUE(result->SecondScanPending());
  // Once cleared, the next load is processed as a first scan, so the plain values come out
  // unchanged.
  result->ClearSecondScan();
  const std::vector<std::uint32_t> plain = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(result->LoadSamples(plain));
  EXPECT_TRUE(ProcessScan(*result, setup));
  EXPECT_EQ(std::vector<double>(result->Values().begin(), result->Values().end()),
            (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// Samples beyond the buffer's scan are never taken; a short load is told.
TEST(ScanPipeline, LoadIsBoundedByTheRawArea) {
  // Room for exactly 3 samples, all of them in the range.
  const auto result = MakeMeasurementResult(SampleWidth::k16Bit, 3, 3);
  // Five samples are too many and one is too few: both loads report false.
  EXPECT_FALSE(result->LoadSamples(std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(result->LoadSamples(std::vector<std::uint32_t>{9}));
  EXPECT_TRUE(result->LoadSamples(std::vector<std::uint32_t>{4, 5, 6}));
  // A set-up over pixels up to 2, with no defective pixels and divisor 1; every other field keeps
  // ScanSetup's defaults.
  ScanSetup setup;
  setup.config.StopPixel = 2;
  setup.defectivePixels.fill(kEndOfList);
  setup.divisor = kDivisorHighRes;
  EXPECT_TRUE(ProcessScan(*result, setup));
  EXPECT_EQ(std::vector<double>(result->Values().begin(), result->Values().end()),
            (std::vector<double>{4, 5, 6}));
}

}  // namespace
}  // namespace spectrometer::hx2040
