// Buffer recognition: curve values at a temperature, buffer selection, gap
// filling of user curves, and whole requests of the host.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "evaluation/tamsel/recognition.hpp"
#include "evaluation/tamsel/single_precision.hpp"

namespace tamsel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Single-precision agreement.
void ExpectSingle(double actual, double expected, const std::string& what) {
  // The tolerance is 8 float epsilons relative to the expected value, and never less than 8
  // epsilons absolute; for 7.0 it is about 6.7e-6.
  EXPECT_NEAR(actual, expected, 8 * FLT_EPSILON * std::max(1.0, std::fabs(expected))) << what;
}

// The potential (mV) at which an ideal electrode shows pH at temperature T.
double Potential(double pH, double temperature) {
  // This is the inverse of MeasuredPh in double: pH 7 gives 0 mV at any temperature, and pH 6 at
  // 25 degC gives about 59.16 mV.
  return (7.0 - pH) * (temperature + 273.16) * 0.198417;
}

TEST(MeasuredPh, FollowsTheNernstSlope) {
  EXPECT_EQ(MeasuredPh(0.0f, 25.0f), 7.0f);
  EXPECT_EQ(MeasuredPh(0.0f, 95.0f), 7.0f);
  ExpectSingle(MeasuredPh(59.16f, 25.0f), 7.0 - 59.16 / (298.16 * 0.198417), "+59.16 mV");
  ExpectSingle(MeasuredPh(-177.0f, 0.0f), 7.0 + 177.0 / (273.16 * 0.198417), "-177 mV");
}

TEST(CurveValueAt, InterpolatesAndNegatesValuesTakenFromBeyondAGap) {
  // Values at 20, 25 and 30 degC only.
  const BufferCurve curve = {0, 0, 0, 0, 4.0f, 5.0f, 6.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const BufferCurve empty{};
  struct Case {
    const BufferCurve* curve;
    float temperature;
    float expected;
    const char* what;
  };
  // With only points 4 to 6 given, 21 degC is i = 4 and f = 1, so 4 + 1 * 1 / 5 = 4.2. At 0 degC
  // point 0 is missing, the walk down finds nothing, and the walk up reaches point 4, which is
  // negated. At 95 degC i = 19 and f = 0, so only the walk back to point 6 counts.
  const Case cases[] = {
      {&curve, 25.0f, 5.0f, "on a point"},
      {&curve, 27.5f, 5.5f, "between two points"},
      {&curve, 21.0f, 4.2f, "a fifth of the way"},
      {&curve, 0.0f, -4.0f, "before the first value: the first, negated"},
      {&curve, 17.5f, -4.0f, "lower point missing"},
      {&curve, 32.5f, -6.0f, "upper point missing"},
      {&curve, 95.0f, -6.0f, "at 95 degC: point 19 alone, missing here"},
      {&kBuiltInCurves[1], 95.0f, 7.02f, "at 95 degC: point 19"},
      {&kBuiltInCurves[1], 22.5f, 7.01f, "curve 1 between 20 and 25 degC"},
      {&empty, 50.0f, 0.0f, "no values at all"},
      {&curve, -0.1f, 0.0f, "outside the range"},
  };
  for (const Case& c : cases)
    ExpectSingle(CurveValueAt(*c.curve, c.temperature), c.expected, c.what);
}

TEST(NearestValidValue, WalksOneWayThenTheOther) {
  const BufferCurve curve = {0, 0, 3.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8.0f, 0, 0};
  // The curve has values only at points 2 (3.0) and 17 (8.0), so every walk ends at one of them or
  // finds nothing.
  EXPECT_EQ(NearestValidValue(curve, 5, -1), 3.0f);
  EXPECT_EQ(NearestValidValue(curve, 5, +1), 8.0f);
  EXPECT_EQ(NearestValidValue(curve, 1, -1), 3.0f);   // nothing below: upwards
  EXPECT_EQ(NearestValidValue(curve, 18, +1), 8.0f);  // nothing above: downwards
  EXPECT_EQ(NearestValidValue(curve, 2, +1), 3.0f);   // the start point itself counts
  EXPECT_EQ(NearestValidValue(BufferCurve{}, 10, +1), 0.0f);
}

TEST(SelectSlot, PicksTheNearestBufferWithinReach) {
  using Values = std::array<float, kSlotCount>;
  struct Case {
    Values values;
    float pH;
    std::optional<int> expected;
    const char* what;
  };
  // Unlisted slots are 0 and take no part. The reach is 5 pH beyond the outermost buffer: below
  // the lowest buffer 4, pH -1.0 is exactly 5 away and accepted while -1.5 is not; above 9, 14.0
  // is accepted and 15.0 not. In {9, 4, 7} at pH 8 the buffers 7 and 9 are equally near, so the
  // lower value in slot 2 wins.
  const Case cases[] = {
      {{4.0f, 7.0f, 9.0f}, 7.6f, 1, "nearest"},
      {{4.0f, 7.0f, 9.0f}, 5.5f, 0, "exactly between: the lower"},
      {{9.0f, 4.0f, 7.0f}, 8.0f, 2, "between in other slots: the lower buffer"},
      {{4.0f, 4.0f}, 4.5f, 0, "equal buffers: the lower slot"},
      {{4.0f, 7.0f, 9.0f}, 2.0f, 0, "only above, within reach"},
      {{4.0f, 7.0f, 9.0f}, -1.0f, 0, "only above, at the edge of reach"},
      {{4.0f, 7.0f, 9.0f}, -1.5f, std::nullopt, "only above, out of reach"},
      {{4.0f, 7.0f, 9.0f}, 14.0f, 2, "only below, at the edge of reach"},
      {{4.0f, 7.0f, 9.0f}, 15.0f, std::nullopt, "only below, out of reach"},
      {{0.0f, -7.08f, 0.0f, -4.0f}, 6.0f, 1, "negated values count by magnitude, empty slots not"},
      {{4.0f, 7.0f, 9.0f}, 30.0f, std::nullopt, "far away"},
      {{}, 7.0f, std::nullopt, "no buffers"},
      {{4.0f, 7.0f}, std::numeric_limits<float>::quiet_NaN(), std::nullopt, "no measured pH"},
  };
  for (const Case& c : cases) EXPECT_EQ(SelectSlot(c.values, c.pH), c.expected) << c.what;
}

TEST(FillGaps, FillsBetweenGivenPointsOnly) {
  struct Case {
    BufferCurve given;
    BufferCurve filled;
    const char* what;
  };
  // The second case fills points 1 and 2 with step (7 - 4) / 3 = 1, then points 4 to 18 with step
  // (11 - 7) / 16 = 0.25. In the last case, -2 and 2 at points 0 and 2 both count as given; the
  // fill writes -2 + 2 = 0 into point 1, so the curve looks unchanged.
  const Case cases[] = {
      {{0, 0, 4.0f, 0, 0, 0, 8.0f}, {0, 0, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f}, "points 2 and 6"},
      {{4.0f, 0, 0, 7.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 11.0f},
       {4.0f,  5.0f, 6.0f,  7.0f, 7.25f, 7.5f,  7.75f,  8.0f,  8.25f,  8.5f,
        8.75f, 9.0f, 9.25f, 9.5f, 9.75f, 10.0f, 10.25f, 10.5f, 10.75f, 11.0f},
       "two gaps, the second to point 19"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 5.0f}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 5.0f}, "one point"},
      {{}, {}, "no points"},
      {{-2.0f, 0, 2.0f}, {-2.0f, 0.0f, 2.0f}, "a negative point counts as given"},
  };
  for (const Case& c : cases) {
    BufferCurve curve = c.given;
    FillGaps(curve);
    for (int k = 0; k < kPointCount; ++k)
      ExpectSingle(curve[k], c.filled[k], std::string(c.what) + " point " + std::to_string(k));
  }
  // The filling adds the step point by point in single precision.
  BufferCurve thirds = {1.0f, 0, 0, 2.0f};
  FillGaps(thirds);
  const float step = (2.0f - 1.0f) / 3.0f;
  // Exact equality pins the rounding, since computing 1 + 2 * step in one go may round differently
  // from two float additions.
  EXPECT_EQ(thirds[1], 1.0f + step);
  EXPECT_EQ(thirds[2], (1.0f + step) + step);
}

TEST(NarrowToFloat, RoundsLikeAnIeeeConversion) {
  EXPECT_EQ(NarrowToFloat(0.1), 0.1f);
  EXPECT_EQ(NarrowToFloat(1e300), std::numeric_limits<float>::infinity());
  EXPECT_EQ(NarrowToFloat(-1e300), -std::numeric_limits<float>::infinity());
  // FLT_MAX times 1 + 1e-9 exceeds FLT_MAX by about 3.4e29, far below the half ulp 2^103 (about
  // 1.0e31), so it narrows to FLT_MAX and not to infinity.
  EXPECT_EQ(NarrowToFloat(static_cast<double>(FLT_MAX) * (1 + 1e-9)), FLT_MAX);
  EXPECT_EQ(NarrowToFloat(-std::numeric_limits<double>::infinity()),
            -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(NarrowToFloat(kNaN)));
}

// Requests on the built-in sets: the potential comes from the measured pH
// that the case wants, E = (7 - pH) * (T + 273.16) * 0.198417.
TEST(RecogniseBuffer, BuiltInSets) {
  struct Case {
    int set;
    double pH;
    double temperature;
    double expected;
    const char* what;
  };
  // Host set 11 has no 0 degC points, so point 0 walks up to 5 degC and comes back negated. In
  // host set 1 at 70 degC, curve 7 finds point 14 missing and walks down to point 12 (60 degC),
  // giving -11.449. 37.5 degC lies halfway between points 7 and 8. Temperatures out of range give
  // -7.0 (kTemperatureOutOfRange), while sets without a table give 0 before the temperature is
  // looked at.
  const Case cases[] = {
      {0, 7.0, 25, 7.00, "set 0, 0 mV"},
      {0, 2.0, 25, 4.00, "only a buffer above, within reach"},
      {0, 15.0, 25, 0.0, "only a buffer below, out of reach"},
      {0, 13.5, 25, 9.00, "only a buffer below, within reach"},
      {0, 8.2, 25, 9.00, "nearest above"},
      {0, 7.0, 95, 7.02, "95 degC: point 19"},
      {0, 7.0, 22.5, 7.01, "between two temperatures"},
      {0, 7.0, -0.1, -7.0, "below 0 degC"},
      {0, 7.0, 95.1, -7.0, "above 95 degC"},
      {0, 7.0, kNaN, -7.0, "no temperature"},
      {11, 4.0, 0, -4.00, "host set 11 at 0 degC: from 5 degC, negated"},
      {11, 7.0, 0, -7.08, "host set 11 at 0 degC: from 5 degC, negated"},
      {11, 9.9, 0, -10.22, "host set 11 at 0 degC: from 5 degC, negated"},
      {2, 6.8, 95, -6.80, "set 2 has no 95 degC values: from 90 degC, negated"},
      // The primary standards at their published values.
      {1, 6.865, 25, 6.865, "phosphate 1:1 at 25 degC"},
      {1, 4.008, 25, 4.008, "phthalate at 25 degC"},
      {1, 9.464, 0, 9.464, "borax at 0 degC"},
      {1, 9.011, 50, 9.011, "borax at 50 degC"},
      {1, 4.205, 90, 4.205, "phthalate at 90 degC"},
      {1, 12.454, 25, 12.454, "calcium hydroxide at 25 degC"},
      {1, 11.449, 60, 11.449, "calcium hydroxide at 60 degC"},
      {1, 11.4, 70, -11.449, "calcium hydroxide above 60 degC: from 60, negated"},
      {1, 1.7, 0, -1.668, "tetroxalate at 0 degC: from 5 degC, negated"},
      {1, 4.03, 37.5, 4.0295, "phthalate between 35 and 40 degC"},
      // Host indexes whose internal set differs.
      {7, 10.0, 25, 10.01, "host set 7 is internal set 8"},
      {8, 9.2, 25, 9.18, "host set 8 is internal set 9"},
      {12, 7.0, 25, 6.98, "host set 12 is internal set 10"},
      {13, 9.2, 25, 9.21, "host set 13 is internal set 11"},
      {14, 9.0, 25, 9.00, "host set 14 is internal set 12"},
      // Sets without a table: no buffer, whatever the temperature.
      {10, 7.0, 25, 0.0, "host set 10: internal set 13 has no row"},
      {10, 7.0, 200, 0.0, "host set 10 at an impossible temperature"},
      {-1, 7.0, 25, 0.0, "negative set index"},
      {15, 7.0, 25, 0.0, "set index past the end"},
      {INT_MIN, 7.0, 25, 0.0, "smallest int"},
      {INT_MAX, 7.0, 25, 0.0, "largest int"},
  };
  const UserBufferTable noUserBuffers;
  for (const Case& c : cases)
    ExpectSingle(
        RecogniseBuffer(c.set, Potential(c.pH, c.temperature), c.temperature, noUserBuffers),
        c.expected, c.what);
}

TEST(RecogniseBuffer, PotentialsWithoutAMeaningfulPh) {
  const UserBufferTable noUserBuffers;
  // Narrowing gives plus or minus infinity or NaN, so the measured pH is minus infinity, plus
  // infinity or NaN. The one-sided reach check fails for both infinities and NaN matches no
  // buffer, so each call gives 0.
  for (double potential : {1e300, -1e300, kNaN, std::numeric_limits<double>::infinity()})
    EXPECT_EQ(RecogniseBuffer(0, potential, 25, noUserBuffers), 0.0) << potential;
}

// Host set 9 maps to internal set 14, the user set.
constexpr int kUserJavaSet = 9;

TEST(RecogniseBuffer, UserSetFillsItsGapsOnACopy) {
  UserBufferTable table;
  // Buffer 0 gets 4 at point 2 (10 degC) and 8 at point 6 (30 degC); the fill on the copy gives 5,
  // 6 and 7 at points 3 to 5.
  table.Set(0, 2, 4.0);
  table.Set(0, 6, 8.0);
  const UserCurves before = table.Snapshot();
  // At 20 degC (point 4) the filled value is 6.
  ExpectSingle(RecogniseBuffer(kUserJavaSet, Potential(6.0, 20), 20, table), 6.0, "filled point");
  ExpectSingle(RecogniseBuffer(kUserJavaSet, Potential(6.0, 22.5), 22.5, table), 6.5,
               "between filled points");
  // At 0 degC point 0 is missing, so the nearest value is point 2's 4, negated.
  ExpectSingle(RecogniseBuffer(kUserJavaSet, Potential(4.0, 0), 0, table), -4.0,
               "before the first point");
  EXPECT_EQ(table.Snapshot(), before) << "evaluation must not change the stored curves";
  // 95.5 degC lies outside 0 to 95, so the call returns exactly -7, kTemperatureOutOfRange.
  EXPECT_EQ(RecogniseBuffer(kUserJavaSet, Potential(6.0, 95.5), 95.5, table), -7.0);

  // A later point changes the filling: no stale filled values stand in the way.
  table.Set(0, 6, 12.0);
  // With 12 at point 6 the step becomes (12 - 4) / 4 = 2, so point 4 now reads 8.
  ExpectSingle(RecogniseBuffer(kUserJavaSet, Potential(8.0, 20), 20, table), 8.0, "refilled point");
}

TEST(RecogniseBuffer, UserSetSelectsAmongItsNineBuffers) {
  UserBufferTable table;
  // With no points set, every curve value has magnitude 0 and SelectSlot finds no buffer.
  EXPECT_EQ(RecogniseBuffer(kUserJavaSet, 0.0, 25, table), 0.0) << "empty user set";
  for (int k = 0; k < kPointCount; ++k) {
    table.Set(3, k, 6.0);
    table.Set(8, k, 8.0);
  }
  // Potential 0 reads as pH 7; 6.0 is exact in float, so an exact comparison holds.
  EXPECT_EQ(RecogniseBuffer(kUserJavaSet, 0.0, 25, table), 6.0)
      << "pH 7 exactly between: the lower";
  ExpectSingle(RecogniseBuffer(kUserJavaSet, Potential(7.5, 40), 40, table), 8.0,
               "nearer the upper");
}

}  // namespace
}  // namespace tamsel
