// HX110 measurement data processing on hand-built raw blocks: averaging,
// device-averaged sums, smoothing, lead and tail handling, stored scans, the
// dynamic dark correction, saturation flags and the re-measure merge, and
// the pure rules of a measurement (mode, passes, bytes, time-outs).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/sync.hpp"
#include "spectrometer/hx110/measurement_data.hpp"
#include "spectrometer/hx110/measurement_plan.hpp"

namespace spectrometer::hx110 {
namespace {

using Values = std::vector<std::int64_t>;

// A raw block from the channel byte on: channel, header words 1 and
// `label`, then the values as u16 counts or i32 sums.
std::vector<std::uint8_t> Block(BlockKind kind, std::uint8_t channel, std::uint16_t label,
                                const Values& values) {
  std::vector<std::uint8_t> b{channel, 1, 0, static_cast<std::uint8_t>(label),
                              static_cast<std::uint8_t>(label >> 8)};
  const int width = kind == BlockKind::kAveraged ? 4 : 2;
  for (std::int64_t v : values) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int k = 0; k < width; ++k) b.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
  }
  return b;
}

// Copies one pass's blocks (one value list per channel) and processes it.
bool RunPass(MeasurementData& data, BlockKind kind, const PassSettings& settings,
             PassProgress& progress, const std::vector<Values>& channels, std::uint16_t label = 0) {
  for (std::size_t c = 0; c < channels.size(); ++c) {
    const auto bytes = Block(kind, static_cast<std::uint8_t>(c), label, channels[c]);
    EXPECT_EQ(data.CopyIntoBlock(kind, static_cast<std::uint8_t>(c), 0, bytes), bytes.size());
  }
  switch (kind) {
    case BlockKind::kNormal:
      return data.ProcessNormalScan(settings, progress);
    case BlockKind::kAveraged:
      return data.ProcessAveragedScan(settings, progress);
    case BlockKind::kStored:
      return data.ProcessStoredScan(settings, progress);
  }
  return false;
}

Values Ramp(std::size_t n, std::int64_t first, std::int64_t step) {
  Values v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = first + step * static_cast<std::int64_t>(i);
  return v;
}

std::vector<double> Scope(const MeasurementData& data, std::uint8_t channel) {
  std::vector<double> out(data.OutputLength(channel), -1.0);
  EXPECT_TRUE(data.GetScopeData(channel, out));
  return out;
}

std::vector<std::int32_t> Flags(const MeasurementData& data, std::uint8_t channel) {
  std::vector<std::int32_t> out(data.OutputLength(channel), -1);
  EXPECT_TRUE(data.GetSaturatedPixels(channel, out));
  return out;
}

// --- The processing table -------------------------------------------------------

struct ProcessCase {
  const char* name;
  std::uint8_t detector;
  std::uint32_t pixels;
  std::uint32_t start, stop;  // channel 0's selection
  BlockKind kind;
  std::uint32_t averages;  // device-averaged: the device's scans
  std::uint8_t saturationMode;
  std::uint16_t halfWidth;
  std::vector<Values> passes;       // channel 0's raw values per pass
  std::vector<double> expected;     // what the reader hands out after the last pass
  std::vector<std::int32_t> flags;  // expected saturation flags (empty: not checked)
};

std::vector<ProcessCase> ProcessCases() {
  std::vector<ProcessCase> cases;
  {  // Three normal passes: (w1 + w2 + w3) / 12.
    const Values w1 = Ramp(16, 100, 7), w2 = Ramp(16, 4000, -3), w3 = Ramp(16, 65000, -1000);
    std::vector<double> expected(16);
    for (std::size_t i = 0; i < 16; ++i)
      expected[i] = static_cast<double>(w1[i] + w2[i] + w3[i]) / 12.0;
    cases.push_back({"NormalAverages3",
                     detector::kHamamatsu,
                     16,
                     0,
                     15,
                     BlockKind::kNormal,
                     1,
                     saturation::kOff,
                     0,
                     {w1, w2, w3},
                     expected,
                     {}});
  }
  {  // Ten device-averaged scans, two pixels saturated in all of them.
    Values sums = Ramp(20, 10 * 4000, 10 * 4);
    sums[3] = sums[17] = 10 * std::int64_t{kFullScale};
    std::vector<double> expected(20);
    std::vector<std::int32_t> flags(20, 0);
    for (std::size_t i = 0; i < 20; ++i) expected[i] = static_cast<double>(sums[i]) / 40.0;
    flags[3] = flags[17] = 1;
    cases.push_back({"DeviceAveragedSaturated",
                     detector::kHamamatsu,
                     20,
                     0,
                     19,
                     BlockKind::kAveraged,
                     10,
                     saturation::kDetect,
                     0,
                     {sums},
                     expected,
                     flags});
  }
  // Smoothing with half-width 2 of the values i^2 (counts 4 i^2): a moving
  // mean of five squares is i^2 + 2.  9 values: not applied; 10 values:
  // positions 2 to 7; 11 values: positions 2 to 8.
  for (std::uint32_t n : {9u, 10u, 11u}) {
    Values counts(n);
    std::vector<double> expected(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      counts[i] = 4 * std::int64_t{i} * i;
      const bool smoothed = n > 9 && i >= 2 && i + 2 < n;
      expected[i] = static_cast<double>(i) * i + (smoothed ? 2.0 : 0.0);
    }
    static const char* names[] = {"Smoothing9Values", "Smoothing10Values", "Smoothing11Values"};
    cases.push_back({names[n - 9],
                     detector::kHamamatsu,
                     32,
                     0,
                     n - 1,
                     BlockKind::kNormal,
                     1,
                     saturation::kOff,
                     2,
                     {counts},
                     expected,
                     {}});
  }
  {  // ILX pixels 100 to 199: 14 dark values, then pixels 100..199; the
     // output is the 100 pixel values, without the dark ones.
    Values counts(114);
    std::vector<double> expected(100);
    for (std::size_t i = 0; i < 14; ++i) counts[i] = 9999;
    for (std::size_t p = 0; p < 100; ++p) {
      counts[14 + p] = 4 * static_cast<std::int64_t>(100 + p);
      expected[p] = 100.0 + static_cast<double>(p);
    }
    cases.push_back({"IlxPixels100To199",
                     detector::kIlx511,
                     2048,
                     100,
                     199,
                     BlockKind::kNormal,
                     1,
                     saturation::kOff,
                     0,
                     {counts},
                     expected,
                     {}});
  }
  {  // A stored scan reaching into the ILX tail (pixels 2030..2047 of 2048:
     // the last deliverable pixel is 2033): 4 values, then 14 zeros.
    Values counts(18, 0);
    std::vector<double> expected(18, 0.0);
    for (std::size_t i = 0; i < 14; ++i) counts[i] = 77;
    for (std::size_t p = 0; p < 4; ++p) {
      counts[14 + p] = 400 + 4 * static_cast<std::int64_t>(p);
      expected[p] = 100.0 + static_cast<double>(p);
    }
    cases.push_back({"StoredScanTailZeros",
                     detector::kIlx511,
                     2048,
                     2030,
                     2047,
                     BlockKind::kStored,
                     1,
                     saturation::kOff,
                     0,
                     {Ramp(18, 8, 8), counts},
                     expected,
                     {}});
  }
  return cases;
}

class Processing : public testing::TestWithParam<ProcessCase> {};

TEST_P(Processing, ReaderGivesExpectedValues) {
  const ProcessCase& tc = GetParam();
  MeasurementData data;
  const auto scans =
      static_cast<std::uint32_t>(tc.kind == BlockKind::kStored ? tc.passes.size() : 0);
  ASSERT_TRUE(data.Allocate(tc.detector, tc.pixels, 1, scans));
  data.SetSelection(0, tc.start, tc.stop);
  data.SetHalfWidth(0, tc.halfWidth);
  PassSettings settings;
  settings.integrationMs = 10;
  settings.passes = static_cast<std::uint32_t>(tc.passes.size());
  settings.averages = tc.averages;
  settings.saturationMode = tc.saturationMode;
  PassProgress progress;
  std::vector<double> unready(1);
  for (std::size_t p = 0; p < tc.passes.size(); ++p) {
    EXPECT_FALSE(data.GetScopeData(0, unready)) << "ready before the last pass";
    const bool done = RunPass(data, tc.kind, settings, progress, {tc.passes[p]},
                              static_cast<std::uint16_t>(p + 40));
    EXPECT_EQ(done, p + 1 == tc.passes.size());
  }
  EXPECT_EQ(progress.passesDone, tc.passes.size());
  ASSERT_TRUE(data.DataReady());
  std::vector<double> out(data.OutputLength(0), -1.0);
  if (tc.kind == BlockKind::kStored) {
    const auto last = static_cast<std::uint32_t>(tc.passes.size() - 1);
    std::uint32_t label = 0;
    ASSERT_TRUE(data.GetMultiScopeData(last, &label, out));
    EXPECT_EQ(label, last + 40);
  } else {
    ASSERT_TRUE(data.GetScopeData(0, out));
  }
  EXPECT_EQ(out, tc.expected);
  if (!tc.flags.empty()) {
    EXPECT_EQ(Flags(data, 0), tc.flags);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Processing, testing::ValuesIn(ProcessCases()),
                         [](const testing::TestParamInfo<ProcessCase>& info) {
                           return info.param.name;
                         });

// Device-averaged sums of a 1500-value channel come in two parts: the
// first 1024 sums, then the remaining 476 from the second answer's start.
TEST(ProcessAveragedScan, AssemblesTwoParts) {
  MeasurementData data;
  ASSERT_TRUE(data.Allocate(detector::kHamamatsu, 1500, 2));
  data.SetSelection(0, 0, 1499);
  data.SetSelection(1, 0, 1499);
  PassSettings settings;
  settings.passes = 2;
  settings.averages = 5;
  PassProgress progress;
  const Values all0 = Ramp(1500, 20, 20), all1 = Ramp(1500, 40000, -20);
  auto part = [](const Values& v, bool second) {
    return second ? Values(v.begin() + 1024, v.end()) : Values(v.begin(), v.begin() + 1024);
  };
  EXPECT_FALSE(RunPass(data, BlockKind::kAveraged, settings, progress,
                       {part(all0, false), part(all1, false)}));
  EXPECT_TRUE(RunPass(data, BlockKind::kAveraged, settings, progress,
                      {part(all0, true), part(all1, true)}));
  const auto out0 = Scope(data, 0), out1 = Scope(data, 1);
  ASSERT_EQ(out0.size(), 1500u);
  for (std::size_t i = 0; i < 1500; ++i) {
    ASSERT_EQ(out0[i], static_cast<double>(all0[i]) / 20.0) << i;
    ASSERT_EQ(out1[i], static_cast<double>(all1[i]) / 20.0) << i;
  }
}

// --- Dynamic dark correction ------------------------------------------------------

// 14 leading values, ILX order: even positions 100, 10, 102, 98, 300, 100,
// 100 (level (810 - 10 - 300) / 5 = 100); odd positions 200, 204, 196, 0,
// 900, 200, 200 (level (1900 - 0 - 900) / 5 = 200).
Values DarkLead(std::int64_t scale) {
  const std::int64_t even[7] = {100, 10, 102, 98, 300, 100, 100};
  const std::int64_t odd[7] = {200, 204, 196, 0, 900, 200, 200};
  Values v;
  for (int k = 0; k < 7; ++k) {
    v.push_back(even[k] * scale);
    v.push_back(odd[k] * scale);
  }
  return v;
}

TEST(DynamicDark, DropsEachParitysExtremesAndCarriesTheLevel) {
  struct Case {
    const char* name;
    float factor;
    // Levels after pass 1 and pass 2 (even, odd); output of the body.
    std::uint16_t even1, odd1, even2, odd2;
    double outEven, outOdd;
  };
  // The body is 1000 everywhere; two passes, so output = (2000 - l1 - l2) / 8.
  const Case cases[] = {
      {"FactorOne", 1.0f, 100, 200, 100, 200, (2000 - 200) / 8.0, (2000 - 400) / 8.0},
      // Half: 0 -> 50 -> 75 (even), 0 -> 100 -> 150 (odd).
      {"FactorHalf", 0.5f, 50, 100, 75, 150, (2000 - 125) / 8.0, (2000 - 250) / 8.0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    MeasurementData data;
    ASSERT_TRUE(data.Allocate(detector::kIlx511, 64, 1));
    data.SetSelection(0, 0, 49);  // 14 + 50 values, up to pixel 64 - 15
    Values counts = DarkLead(1);
    counts.resize(64, 1000);
    PassSettings settings;
    settings.passes = 2;
    settings.dynamicDark = true;
    settings.darkFactor = tc.factor;
    PassProgress progress;
    RunPass(data, BlockKind::kNormal, settings, progress, {counts});
    EXPECT_EQ(data.CountDarkLevels(0).even, tc.even1);
    EXPECT_EQ(data.CountDarkLevels(0).odd, tc.odd1);
    EXPECT_TRUE(RunPass(data, BlockKind::kNormal, settings, progress, {counts}));
    EXPECT_EQ(data.CountDarkLevels(0).even, tc.even2);
    EXPECT_EQ(data.CountDarkLevels(0).odd, tc.odd2);
    const auto out = Scope(data, 0);  // pixel p is answer position 14 + p
    ASSERT_EQ(out.size(), 50u);
    for (std::size_t p = 0; p < out.size(); ++p)
      ASSERT_EQ(out[p], p % 2 == 0 ? tc.outEven : tc.outOdd) << p;
  }
}

// Levels are computed in 64 bits and clamped to their type, never wrapped.
TEST(DynamicDark, LevelsStayWithinTheirType) {
  constexpr std::int64_t kMaxSum = 32767 * std::int64_t{kFullScale};  // 2147287044
  // Counts: every leading value 40000 gives the level 40000; twice that
  // is beyond 16 bits, its negative below 0.
  struct Case {
    const char* name;
    float factor;
    std::int64_t level;
  };
  const Case cases[] = {
      {"CountsFactorTwoClampsHigh", 2.0f, 65535},
      {"CountsFactorMinusOneClampsLow", -1.0f, 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    MeasurementData data;
    ASSERT_TRUE(data.Allocate(detector::kIlx511, 64, 1));
    data.SetSelection(0, 0, 49);
    Values counts(14, 40000);
    counts.resize(64, 65000);
    PassSettings settings;
    settings.dynamicDark = true;
    settings.darkFactor = tc.factor;
    PassProgress progress;
    EXPECT_TRUE(RunPass(data, BlockKind::kNormal, settings, progress, {counts}));
    EXPECT_EQ(data.CountDarkLevels(0).even, tc.level);
    EXPECT_EQ(data.CountDarkLevels(0).odd, tc.level);
    EXPECT_EQ(Scope(data, 0)[0], (65000.0 - static_cast<double>(tc.level)) / 4.0);
  }
  // Device-averaged sums: seven leading sums of 32767 full-scale scans per
  // parity exceed 32 bits; the level is the value itself, the body 0.
  struct SumCase {
    const char* name;
    float factor;
    std::int32_t level;
  };
  const SumCase sumCases[] = {
      {"SumsOfFullScale", 1.0f, static_cast<std::int32_t>(kMaxSum)},
      {"SumsFactorTwoClampsHigh", 2.0f, std::numeric_limits<std::int32_t>::max()},
      {"SumsFactorMinusOneClampsLow", -1.0f, -static_cast<std::int32_t>(kMaxSum)},
  };
  for (const SumCase& tc : sumCases) {
    SCOPED_TRACE(tc.name);
    MeasurementData data;
    ASSERT_TRUE(data.Allocate(detector::kIlx511, 64, 1));
    data.SetSelection(0, 0, 49);
    Values sums(64, kMaxSum);
    PassSettings settings;
    settings.averages = 32767;
    settings.dynamicDark = true;
    settings.darkFactor = tc.factor;
    PassProgress progress;
    EXPECT_TRUE(RunPass(data, BlockKind::kAveraged, settings, progress, {sums}));
    EXPECT_EQ(data.SumDarkLevels(0).even, tc.level);
    EXPECT_EQ(data.SumDarkLevels(0).odd, tc.level);
    const double body =
        static_cast<double>(std::clamp<std::int64_t>(kMaxSum - tc.level, INT32_MIN, INT32_MAX));
    EXPECT_EQ(Scope(data, 0)[0], body / (32767 * 4.0));
  }
}

// --- Saturation flags by mode ------------------------------------------------------

TEST(SaturationFlags, FollowTheMode) {
  constexpr std::int64_t S = kFullScale;
  struct Case {
    const char* name;
    BlockKind kind;
    std::uint8_t mode;
    std::uint32_t averages;
    std::vector<Values> passes;
    std::vector<std::int32_t> flags;
  };
  const Case cases[] = {
      // Detect: the first pass sets 1 or 0, later passes count; a count
      // above full scale leaves the flag as it was.
      {"NormalDetectCountsPasses",
       BlockKind::kNormal,
       saturation::kDetect,
       1,
       {{S, 10, S, 0xFFFF}, {S, S, 10, 0xFFFF}, {S, 10, 10, S}},
       {3, 1, 1, 1}},
      {"NormalOff",
       BlockKind::kNormal,
       saturation::kOff,
       1,
       {{S, 10, S, 1}, {S, S, 10, 1}},
       {0, 0, 0, 0}},
      // Device-averaged: only a sum of averages x full scale is saturated.
      {"AveragedDetect",
       BlockKind::kAveraged,
       saturation::kDetect,
       3,
       {{3 * S, 3 * S - 1, 2 * S, 3 * S}},
       {1, 0, 0, 1}},
      {"AveragedOff",
       BlockKind::kAveraged,
       saturation::kOff,
       3,
       {{3 * S, 3 * S - 1, 2 * S, 3 * S}},
       {0, 0, 0, 0}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    MeasurementData data;
    ASSERT_TRUE(data.Allocate(detector::kHamamatsu, 4, 1));
    data.SetSelection(0, 0, 3);
    PassSettings settings;
    settings.passes =
        tc.kind == BlockKind::kAveraged ? 1 : static_cast<std::uint32_t>(tc.passes.size());
    settings.averages = tc.averages;
    settings.saturationMode = tc.mode;
    PassProgress progress;
    for (const Values& pass : tc.passes) RunPass(data, tc.kind, settings, progress, {pass});
    EXPECT_FALSE(progress.remeasure);
    EXPECT_EQ(Flags(data, 0), tc.flags);
  }
}

// --- The re-measure merge ----------------------------------------------------------

// First pass (counts F, also its work values P; dark correction off):
//   i   0     1     2     3     4     5     6     7
//   F  1000  2000   S     S    3000  1500   S    800
// Re-measure pass R:
//   R   500  1000 30000 40000 40000 40000 40000  400
// Runs of unsaturated values and the sums compared (F against R):
//   0..1 over 0..2: F 68532, R 31500;   4..5 over 3..6: F 135564, R 160000;
//   7 over 6..7 (the channel end): F 66332, R 40400.
// Saturated values keep P and count 1.  A run is spoilt when R > F after an
// integration time above 2 ms (R < F after 2 ms; never after 1 ms); then
// it takes the value before it (P[s - 1], or for a run at the channel start
// the closing saturated value) and counts 1, else it keeps its own P.
constexpr std::int32_t S = kFullScale;
const Values kFirstPass = {1000, 2000, S, S, 3000, 1500, S, 800};
const Values kRemeasure = {500, 1000, 30000, 40000, 40000, 40000, 40000, 400};

struct MergeCase {
  const char* name;
  std::uint32_t integrationMs;
  std::vector<std::int32_t> merged;
  std::vector<std::int32_t> flags;
};
const MergeCase kMergeCases[] = {
    {"LongerThan2ms", 10, {1000, 2000, S, S, S, S, S, 800}, {0, 0, 1, 1, 1, 1, 1, 0}},
    {"Exactly2ms", 2, {S, S, S, S, 3000, 1500, S, S}, {1, 1, 1, 1, 0, 0, 1, 1}},
    {"Exactly1ms", 1, {1000, 2000, S, S, 3000, 1500, S, 800}, {0, 0, 1, 1, 0, 0, 1, 0}},
};

// One pass: the merged values become the sums.  Two passes, the second
// saturated: its share of the sums is replaced by the merged values
// (sums - P + M), the first pass (1000 everywhere) kept, divided by 2 x 4.
TEST(RemeasureMerge, MergedValuesReplaceTheSaturatedPassShare) {
  for (const MergeCase& tc : kMergeCases) {
    for (std::uint32_t passes : {1u, 2u}) {
      SCOPED_TRACE(std::string(tc.name) + (passes == 1 ? " one pass" : " two passes"));
      MeasurementData data;
      ASSERT_TRUE(data.Allocate(detector::kHamamatsu, 8, 1));
      data.SetSelection(0, 0, 7);
      PassSettings settings;
      settings.integrationMs = tc.integrationMs;
      settings.passes = passes;
      settings.saturationMode = saturation::kCorrect;
      PassProgress progress;
      const Values plain(8, 1000);
      if (passes == 2) {
        EXPECT_FALSE(RunPass(data, BlockKind::kNormal, settings, progress, {plain}));
        EXPECT_FALSE(progress.remeasure);
      }
      EXPECT_FALSE(RunPass(data, BlockKind::kNormal, settings, progress, {kFirstPass}));
      EXPECT_TRUE(progress.remeasure);
      EXPECT_EQ(progress.passesDone, passes - 1);
      EXPECT_FALSE(data.DataReady());
      EXPECT_TRUE(RunPass(data, BlockKind::kNormal, settings, progress, {kRemeasure}));
      EXPECT_FALSE(progress.remeasure);
      EXPECT_EQ(progress.passesDone, passes);
      std::vector<double> expected;
      for (std::int32_t m : tc.merged)
        expected.push_back((m + (passes == 2 ? 1000 : 0)) / (passes * 4.0));
      EXPECT_EQ(Scope(data, 0), expected);
      EXPECT_EQ(Flags(data, 0), tc.flags);
    }
  }
}

// --- Sizing and bounds -------------------------------------------------------------

// Store-to-RAM arrays hold count x pixels values even when that is more than
// pixels x channels; a scan beyond the count is not stored; a block copy
// stops at the block's end.
TEST(MeasurementDataBounds, StoredScansAndBlocks) {
  MeasurementData data;
  ASSERT_TRUE(data.Allocate(detector::kHamamatsu, 2048, 1, 3));
  data.SetSelection(0, 0, 2047);
  PassSettings settings;
  settings.passes = 4;  // one more than was granted
  PassProgress progress;
  for (std::uint16_t k = 0; k < 4; ++k) {
    RunPass(data, BlockKind::kStored, settings, progress, {Values(2048, 4 * (k + 1))}, k);
  }
  ASSERT_TRUE(data.DataReady());
  std::vector<double> out(2048);
  for (std::uint32_t k = 0; k < 3; ++k) {
    std::uint32_t label = 99;
    ASSERT_TRUE(data.GetMultiScopeData(k, &label, out));
    EXPECT_EQ(label, k);
    EXPECT_EQ(out, std::vector<double>(2048, k + 1.0));
  }
  EXPECT_FALSE(data.GetMultiScopeData(3, nullptr, out));

  const std::vector<std::uint8_t> big(kSumBlockSize + 10, 0xAB);
  EXPECT_EQ(data.CopyIntoBlock(BlockKind::kNormal, 0, 0, big), kCountBlockSize);
  EXPECT_EQ(data.CopyIntoBlock(BlockKind::kNormal, 0, 4000, big), kCountBlockSize - 4000);
  EXPECT_EQ(data.CopyIntoBlock(BlockKind::kAveraged, 7, 0, big), kSumBlockSize);
  EXPECT_EQ(data.CopyIntoBlock(BlockKind::kStored, 0, kCountBlockSize, big), 0u);
  EXPECT_EQ(data.CopyIntoBlock(BlockKind::kStored, 8, 0, big), 0u);
  auto size = [](std::span<std::uint8_t> block) { return block.size(); };
  EXPECT_EQ(data.FillBlock(BlockKind::kStored, 7, size), kCountBlockSize);
  EXPECT_EQ(data.FillBlock(BlockKind::kAveraged, 0, size), kSumBlockSize);
  EXPECT_EQ(data.FillBlock(BlockKind::kNormal, 8, size), 0u);

  // A new allocation clears the data-ready flag; readers then refuse.
  ASSERT_TRUE(data.Allocate(detector::kHamamatsu, 2048, 1));
  EXPECT_FALSE(data.GetScopeData(0, out));
  EXPECT_FALSE(data.GetMultiScopeData(0, nullptr, out));
}

// --- The pure rules of a measurement ------------------------------------------------

TEST(MeasurementPlan, ModesPassesBytesAndTimes) {
  struct ModeCase {
    ModeInputs in;
    std::uint8_t mode;
  };
  const ModeCase modes[] = {
      {{true, true, 1, 1, saturation::kOff}, mode::kStoreToRam},
      {{true, false, 10, 1, saturation::kOff}, mode::kNormal},
      {{false, true, 10, 2, saturation::kDetect}, mode::kDeviceAveraged},
      {{false, true, 10, 3, saturation::kDetect}, mode::kNormal},
      {{false, true, 10, 1, saturation::kCorrect}, mode::kNormal},
      {{false, true, 1, 1, saturation::kOff}, mode::kNormal},
  };
  for (std::size_t k = 0; k < std::size(modes); ++k)
    EXPECT_EQ(ChooseMode(modes[k].in), modes[k].mode) << k;

  EXPECT_EQ(PassCount(mode::kDeviceAveraged, 10, 0, 1500), 2u);
  EXPECT_EQ(PassCount(mode::kDeviceAveraged, 10, 0, 1024), 1u);
  EXPECT_EQ(PassCount(mode::kNormal, 10, 0, 1500), 10u);
  EXPECT_EQ(PassCount(mode::kStoreToRam, 10, 7, 1500), 7u);

  // Two channels of 1500 device-averaged values: 4102, then 1910 bytes.
  EXPECT_EQ(ExpectedBytes(mode::kDeviceAveraged, 0, 1500), 4102u);
  EXPECT_EQ(ExpectedBytes(mode::kDeviceAveraged, 1, 1500), 1910u);
  EXPECT_EQ(SecondPartNumber(1500), kSecondPart);
  EXPECT_EQ(ExpectedBytes(mode::kDeviceAveraged, 0, 1000), 4006u);
  EXPECT_EQ(ExpectedBytes(mode::kDeviceAveraged, 1, 1000), 7u);
  EXPECT_EQ(SecondPartNumber(1000), kNoSecondPart);
  EXPECT_EQ(ExpectedBytes(mode::kNormal, 0, 2048), 4102u);
  EXPECT_EQ(ExpectedBytes(mode::kStoreToRam, 3, 100), 206u);

  EXPECT_EQ(PassTimeoutMs(mode::kNormal, false, 200, 10), 1200u);
  EXPECT_EQ(PassTimeoutMs(mode::kDeviceAveraged, false, 10, 10), 330u + 1000u);
  EXPECT_EQ(PassTimeoutMs(mode::kDeviceAveraged, false, 50, 10), 500u + 1000u);
  EXPECT_EQ(PassTimeoutMs(mode::kNormal, true, 200, 10), platform::kInfinite);
  EXPECT_EQ(PassTimeoutMs(mode::kStoreToRam, false, 200, 1), platform::kInfinite);
  EXPECT_LT(PassTimeoutMs(mode::kDeviceAveraged, false, 65535, 32767), platform::kInfinite);

  const std::pair<std::uint32_t, std::uint16_t> remeasure[] = {{1, 2}, {2, 3}, {3, 2},
                                                               {5, 3}, {6, 3}, {101, 51}};
  for (auto [t, r] : remeasure) EXPECT_EQ(RemeasureMs(t), r) << t;

  std::array<std::pair<std::uint32_t, std::uint32_t>, kMaxChannels> sel;
  sel.fill({1, 0});
  sel[0] = {0, 10};
  EXPECT_TRUE(StoreToRamSelection(sel, 2));
  sel[1] = {0, 10};
  EXPECT_FALSE(StoreToRamSelection(sel, 2));
  EXPECT_TRUE(StoreToRamSelection(sel, 1));  // channel 1 is beyond the record's channels
  sel[0] = {1, 0};
  EXPECT_FALSE(StoreToRamSelection(sel, 2));  // the one selecting channel is not channel 0

  EXPECT_EQ(ValueArrayEntries(2048, 2, 1), 4096u);
  EXPECT_EQ(ValueArrayEntries(2048, 2, 5), 5u * 2048u);
}

}  // namespace
}  // namespace spectrometer::hx110
