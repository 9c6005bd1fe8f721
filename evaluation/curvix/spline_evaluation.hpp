// Evaluation of the curve in the host's units: point, derivatives by t,
// slope and curvature term, the parameter at which the active interval
// reaches a given x or y, the tangent segment within the unit square, and the
// ranges that graphs and tangent searches need.
#pragma once

#include <cstdint>

#include "evaluation/curvix/spline_calculation.hpp"

namespace curvix {

// y = m x + q, or x = m y + q where said so.
struct lineRec {
  double m = 0.0;
  double q = 0.0;
};

class splEvalObj : public splSmtCalcObj {
 public:
  using Evaluator = double (splEvalObj::*)(double) const;

  explicit splEvalObj(std::int32_t capacity) : splSmtCalcObj(capacity) {}

  // All u are offsets t - tL within the active interval.
  double EvalX(double u) const { return RealX(CubicValue(xCubic, 0, u)); }
  double EvalDX(double u) const { return CubicValue(xCubic, 1, u) * SpanX(); }
  double EvalDDX(double u) const { return CubicValue(xCubic, 2, u) * SpanX(); }
  double EvalY(double u) const { return RealY(CubicValue(yCubic, 0, u)); }
  double EvalDY(double u) const { return CubicValue(yCubic, 1, u) * SpanY(); }
  double EvalDDY(double u) const { return CubicValue(yCubic, 2, u) * SpanY(); }
  double Slope(double u) const;
  double SecondDeriv(double u) const;
  static void FillSlopes(DerivRec& D);
  DerivRec EvalAllAt(double u) const { return EvalAllAt(xCubic, yCubic, u); }
  DerivRec EvalAllReal(double u) const { return EvalAllReal(xCubic, yCubic, u); }
  // The same for the cubics x and y of an interval that need not be active.
  DerivRec EvalAllAt(const cubicRec& x, const cubicRec& y, double u) const;
  DerivRec EvalAllReal(const cubicRec& x, const cubicRec& y, double u) const;

  void SetEvaluators(Evaluator fx, Evaluator fy) {
    evalXFn = fx;
    evalYFn = fy;
  }
  bool EvalAt(double t, double& x, double& y);
  bool SolveXInInterval(double x, double& u) const;
  bool SolveYInInterval(double y, double& u) const;
  bool TangentSegment(double t, xyObj& P1, xyObj& P2) const;
  bool CalcAll();
  void CalcRanges();

  Evaluator evalXFn = nullptr;
  Evaluator evalYFn = nullptr;
  // Counts the calculations that CalcAll started: whatever was derived from
  // the coefficients of an earlier count is out of date.
  std::uint64_t calculationCount = 0;

 private:
  bool Extrema(smoothParams& p, const cubicRec& cubic, double span, double min);
};

// The point of the line y = m x + q at x, moved along the line onto y = 0 or
// y = 1 when it lies more than 0.001 below or above the unit square.  A
// horizontal line cannot move: its point stays where it is.
xyObj ClipToUnit(const lineRec& line, double x);

}  // namespace curvix
