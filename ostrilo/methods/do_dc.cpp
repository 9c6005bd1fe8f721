/*
 * Measures waves. The DoVA pipeline runs on the first derivative of the despiked, pre-smoothed
 * curve. MeasureWaves turns each pipeline output into a wave between two tangents on the smoothed
 * curve, and DoDC drops the waves below the minimum height.
 */
#include "ostrilo/methods/do_dc.hpp"

#include <algorithm>
#include <cmath>

#include "ostrilo/core/debug_bits.hpp"
#include "ostrilo/core/domain_numbers.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo/methods/do_va.hpp"
#include "ostrilo/methods/driver_steps.hpp"
#include "ostrilo/smoothing/smooth.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {
namespace {

// The two-tangent base of one wave: the front tangent before the derivative
// peak, the rear tangent from it on, each anchored at its base end.
struct TwoTangents {
  const Curve& c;
  Axis axis;
  double xm;
  // W and V are the base ends as curve indices. dW and dV are the derivative values read at the
  // original ends and serve as slopes per point.
  int W, V;
  double dW, dV;
  // Left of xm, the value comes from the front tangent through (W, c[W]); from xm on, it comes
  // from the rear tangent through (V, c[V]).
  double operator()(double u) const {
    double x = axis.Position(u);
    if (Smaller(x, xm)) return (x - W) * dW + c[W];
    return (x - V) * dV + c[V];
  }
};

// Positions outside the curve, or NaN, go to an end: 0.3 gives 1, n + 2 gives n, NaN gives 1, and
// 4.6 gives 5.
int OnCurve(double x, int n) {
  if (!(x >= 1)) return 1;
  if (!(x <= n)) return n;
  return Round(x);
}

}  // namespace

void MeasureWaves(const PeakList& P, OutputList& O, const Curve& c, const Curve& d, double ustart,
                  double ustep, int debug, DebugList& debugLines) {
  bool own = (debug & kDebugDoDC) != 0;
  int n = c.Count();
  Axis axis{ustart, ustep};
  for (int j = 1; j <= P.Count(); ++j) {
    const Result& p = P[j];
    Output& o = O[j];
    double xm = p.maxPeakX;
    o.peakY = CurveValueAt(c, xm);
    int W = OnCurve(p.baseLine.startX, n), V = OnCurve(p.baseLine.endX, n);
    if (own)
      debugLines.AddFormatted(L"start/end before cut elimination = %s", {double(W), double(V)});
    double dW = d[W], dV = d[V];
    // Each end moves toward the peak while the next point lies below the front tangent's step, or
    // above the rear's. With xm 20, W stops at 18 at most and V at 22 at least.
    if (p.baseLineType == base_type::kLinearAutomatic) {
      while (W < n && Greater(c[W] + dW, c[W + 1]) && xm - 2 > W) ++W;
      while (V > 1 && Smaller(c[V] - dV, c[V - 1]) && xm + 2 < V) --V;
      // Only this type rewrites the base voltages; other types keep the pipeline's values.
      o.baseStartVoltage = axis.Value(W);
      o.baseEndVoltage = axis.Value(V);
      if (own)
        debugLines.AddFormatted(L"start/end after cut elimination = %s", {double(W), double(V)});
    }
    TwoTangents base{c, axis, xm, W, V, dW, dV};
    o.baseLinePoints = {TFunctionPoint{o.baseStartVoltage, base(o.baseStartVoltage)},
                        TFunctionPoint{o.baseEndVoltage, base(o.baseEndVoltage)}};
    // The height is the jump between the two tangents, read just below and just above the output's
    // peak potential.
    o.peakHeight = base(o.peakVoltage + 1e-5) - base(o.peakVoltage - 1e-5);
  }
}

void DoDC(const DriverCall& call) {
  if (!OnlyLinearBaseTypes(call.substances, kMsgDoDCBaseType, call.messages)) return;
  bool own = (call.debug & kDebugDoDC) != 0;
  Curve w = DespikedAndPreSmoothed(call.eval, call.curve, 0, call.preSmooth, call.debug, own,
                                   call.spikes, call.debugLines);
  // Thresholds are zeroed only for the pipeline; BelowMinimumHeight still reads the received
  // substances.
  SubstanceList working = call.substances;
  for (Substance& s : working.Values()) s.Ithr = 0.0;
  Curve d = Curve::Absent();
  Smooth(call.eval, w, call.debug, call.smoothed, d, call.messages, call.debugLines, call.ustep);
  // Too few points for the smoothing filter: message 20017 is the answer.
  if (!d.IsPresent()) return;

  PeakList P = PeakList::Absent();
  OutputList O = OutputList::Absent();
  Curve pipelineSmoothed = Curve::Absent();
  PositionList pipelineSpikes = PositionList::Absent();
  DoVA(PipelineCall(call, d, working, call.ustart, call.ustep,
                    {P, O, pipelineSmoothed, pipelineSpikes}));
  if (!P.IsPresent() || !O.IsPresent()) return;
  MeasureWaves(P, O, call.smoothed, d, call.ustart, call.ustep, call.debug, call.debugLines);
  PositionList removal = BelowMinimumHeight(O, call.substances, kMsgWaveTooLow, call.messages);
  call.peaks = WithoutPositions(P, removal);
  call.outputs = WithoutPositions(O, removal);
}

}  // namespace ostrilo
