#include "ostrilo/methods/do_psa.hpp"

#include "ostrilo/core/debug_bits.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo/methods/do_va.hpp"
#include "ostrilo/methods/driver_steps.hpp"
#include "ostrilo/smoothing/smooth.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {
namespace {

// The step from which the smoothing picks its filter for the time curve.
constexpr double kTimeCurveStep = 0.001;

}  // namespace

void MakeNonDecreasing(Curve& m) {
  if (m.Count() == 0) return;
  double r = m[1];
  for (double& v : m.Values()) {
    if (Smaller(v, r))
      v = r;
    else
      r = v;
  }
}

PsaTimeGrid TimesOnPotentialGrid(const Curve& y, const Curve& m, double tstart, double tstep) {
  PsaTimeGrid grid;
  int n = m.Count();
  grid.E1 = y[1];
  grid.dE = (y[y.Count()] - y[1]) / (kPsaGridPoints - 1);
  auto t = [&](int j) { return tstart + (j - 1) * tstep; };
  std::vector<double> T(kPsaGridPoints);
  T.front() = t(1);
  T.back() = t(n);
  int D = 1;
  for (int k = 2; k < kPsaGridPoints; ++k) {
    double E = (k - 1) * grid.dE + grid.E1;
    while (D < n && Smaller(m[D], E)) ++D;
    if (Smaller(m[D], E))
      T[k - 1] = t(n);  // the curve ends below this potential
    else if (D == 1)
      T[k - 1] = t(1);  // the curve starts at or above it
    else
      T[k - 1] = (t(D) - t(D - 1)) * (E - m[D - 1]) / (m[D] - m[D - 1]) + t(D - 1);
  }
  grid.T = Curve(std::move(T));
  return grid;
}

void DoPSA(const DriverCall& call) {
  bool own = (call.debug & kDebugDoPSA) != 0;
  if (own) call.debugLines.AddFormatted(L"DoPSA In: tstart, tstep = %s", {call.ustart, call.ustep});
  Curve m = DespikedAndPreSmoothed(call.eval, call.curve, 0, call.preSmooth, call.debug, own,
                                   call.spikes, call.debugLines);
  MakeNonDecreasing(m);
  // A potential that does not rise spans no grid: the same answer as the
  // pipeline's for a step that is not positive.
  double dE = (call.curve[call.curve.Count()] - call.curve[1]) / (kPsaGridPoints - 1);
  if (!(dE > 0) || SmallerOrEqual(dE, 0.0)) {
    call.messages.Add(kMsgStepNotPositive);
    return;
  }
  PsaTimeGrid grid = TimesOnPotentialGrid(call.curve, m, call.ustart, call.ustep);
  Curve smoothT = Curve::Absent(), g = Curve::Absent();
  Smooth(call.eval, grid.T, call.debug, smoothT, g, call.messages, call.debugLines, kTimeCurveStep);
  g.DivideValue(grid.dE);
  PositionList ownSpikes = PositionList::Absent();
  DoVA(PipelineCall(call, g, call.substances, grid.E1, grid.dE,
                    {call.peaks, call.outputs, call.smoothed, ownSpikes}));
}

}  // namespace ostrilo
