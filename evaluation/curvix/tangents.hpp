// Tangents of the smoothed curve within its visible runs: the tangent at a
// parameter t, the parallel tangent where the curve takes the same slope
// again, and the tangent where the curve crosses the line midway between the
// two.
#pragma once

#include <cstdint>

#include "evaluation/curvix/spline_object.hpp"

namespace curvix {

// A parallel tangent is taken only where the curve's slope equals the slope
// asked for to this share of its size (of the slope of the points' diagonal
// where that is larger).
inline constexpr double kParallelSlopeTolerance = 1e-6;

struct tangentRec {
  std::int32_t indx = 0;  // interval that holds the tangent point
  std::int32_t iDum = 0;  // always -1 once written
  double pGlo = 0.0;      // parameter t of the point
  double xWld = 0.0;      // the point, host's units
  double yWld = 0.0;
  double coef0 = 0.0;  // y = coef0 + coef1 x
  double coef1 = 0.0;
  double d2x = 0.0;  // d2y/dx2 at the point
};

// First entry and last exit of the visible runs.
struct VisibleRange {
  std::int32_t entryInterval = 0;
  double entryT = 0.0;
  std::int32_t exitInterval = 0;
  double exitT = 0.0;
};

bool MakeTangent(splParObj& obj, tangentRec& tangent, double u);
bool SetTangentSlope(tangentRec& tangent, double m);
bool TangentAt(splParObj& obj, const VisibleRange& range, tangentRec& tangent, double t);
// The three tangents for t (n is not used); false when one cannot be built,
// with the records as far as they were filled.
bool FindParallelTangents(splParObj& obj, double t, std::int32_t n, tangentRec& lft,
                          tangentRec& mid, tangentRec& rgt);

}  // namespace curvix
