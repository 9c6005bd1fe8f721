// The calculation object: both coordinates of the curve smoothed as functions
// of the knot parameter t, with the cache of one active interval that the
// evaluation and tangent units read.  Coefficients are in normalised units.
#pragma once

#include <cstdint>

#include "evaluation/curvix/points_and_knots.hpp"
#include "evaluation/curvix/spline_smoothing.hpp"

namespace curvix {

// What the host sets per coordinate.
struct SmoothSetting {
  std::int32_t forceMonoton = 0;  // kept, read by no calculation
  std::int32_t degree = 3;        // 1 straight segments, 3 smoothing spline
  double smtFct = 0.0;            // smoothing bound per knot
};

struct smoothParams {
  std::int32_t forceMonoton = 0;
  std::int32_t degree = 3;
  double smtFct = 0.0;
  std::int32_t lastExtremum = -1;
  rangeObj range;  // extent of the coordinate over the curve, host's units
  fltMin1ArrObj weights;
  fltMin1ArrObj a, b, c, d;
  fltMin1ArrObj extremumIntervals;
  bool hasCoefficients = false;  // a calculation has filled a..d
  SmoothOutcome smoothing;       // how the last smoothing spline calculation ended
};

// Values and derivatives at one curve parameter: x, y, dy/dx, d2y/dx2,
// dx/dt, dy/dt, d2x/dt2, d2y/dt2.
struct DerivRec {
  double x0 = 0.0;
  double f0 = 0.0;
  double f1 = 0.0;
  double f2 = 0.0;
  double x1 = 0.0;
  double y1 = 0.0;
  double x2 = 0.0;
  double y2 = 0.0;
};

// One interval's cubics in both coordinates with its start tL and length h:
// what the active interval caches, as a copy that a caller keeps for itself.
struct IntervalCubics {
  std::int32_t interval = -1;
  double tL = 0.0;
  double h = 0.0;
  cubicRec x;
  cubicRec y;
};

// x0, f0, x1, y1, x2, y2 of the cubics at u; f1, f2 untouched.
void EvalCubics(const cubicRec& x, const cubicRec& y, double u, DerivRec& D);

inline constexpr double kWeightX = 0.0005;
inline constexpr double kWeightY = 0.01;

class splSmtCalcObj : public xyListObj {
 public:
  explicit splSmtCalcObj(std::int32_t capacity);

  bool SetSmoothParams(const SmoothSetting& x, const SmoothSetting& y);
  bool Calc();

  bool IsInterval(std::int32_t i) const { return i >= 0 && i < knotCount - 1; }
  bool InTRange(double t) const { return knotT.range.min <= t && t < knotT.range.max; }
  bool SetActInterval(std::int32_t i);
  // Makes the interval whose cubics CubicsOf gave the active one.
  void MakeActive(const IntervalCubics& c);
  bool FindInterval(double t);
  // Interval i's cubics as SetActInterval caches them, without making it
  // active; false where there is no such interval.
  bool CubicsOf(std::int32_t i, IntervalCubics& c) const;
  // x0, f0, x1, y1, x2, y2 at u of the active interval; f1, f2 untouched.
  void EvalInterval(double u, DerivRec& D) const { EvalCubics(xCubic, yCubic, u, D); }
  bool CloseLastKnot();

  std::int32_t actInterval = 0;
  std::uint8_t actDegree = 0;
  double tL = 0.0, tR = 0.0;
  double axL = 0.0, axR = 0.0;
  double ayL = 0.0, ayR = 0.0;
  double h = 0.0;
  cubicRec xCubic;
  cubicRec yCubic;
  bool isCalculated = false;
  fltMin1RngArrObj slopeList;
  rangeObj secondDerivRange;
  smoothParams xParams;
  smoothParams yParams;

 private:
  bool SmoothCoordinate(smoothParams& p, const fltMin1RngArrObj& values);
};

}  // namespace curvix
