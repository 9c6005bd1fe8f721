// Peaks and curves for the limit-point tests: a peak with given maximum,
// feet and limit modes, a curve from listed values, and a comparison of the
// fields that the limit checks write.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrilo/core/engine_records.hpp"

namespace ostrilo::testing {

inline Result LimitPeak(const std::wstring& name, int peak, double front, double rear,
                        int modeFront = 1, int modeRear = 1) {
  Result p;
  p.substanceName = name;
  p.peakXCoarse = peak;
  p.peakYCoarse = 0.0;
  p.limitXFrontCoarse = front;
  p.limitXRearCoarse = rear;
  p.limitModeFront = modeFront;
  p.limitModeRear = modeRear;
  p.inflexionXFrontCoarse = peak - 1;
  p.inflexionXRearCoarse = peak + 1;
  p.inflexionXFrontFine = peak - 1;
  p.inflexionXRearFine = peak + 1;
  return p;
}

inline Curve CurveOf(const std::vector<double>& values) { return Curve(values); }

// The feet and limit modes of two lists agree (the fields the checks write).
inline void ExpectSameFeet(const PeakList& actual, const PeakList& expected) {
  ASSERT_EQ(actual.Count(), expected.Count());
  for (int i = 1; i <= actual.Count(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(actual[i].substanceName, expected[i].substanceName);
    EXPECT_EQ(actual[i].limitXFrontCoarse, expected[i].limitXFrontCoarse);
    EXPECT_EQ(actual[i].limitXRearCoarse, expected[i].limitXRearCoarse);
    EXPECT_EQ(actual[i].limitModeFront, expected[i].limitModeFront);
    EXPECT_EQ(actual[i].limitModeRear, expected[i].limitModeRear);
  }
}

}  // namespace ostrilo::testing
