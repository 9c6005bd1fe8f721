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

void DoPSA(COstrilo& eval, const Curve& y, const SubstanceList& substances, int preSmooth,
           int debug, PeakList& peaks, OutputList& outputs, Curve& smoothed, PositionList& spikes,
           MessageList& messages, DebugList& debugLines, double tstart, double tstep) {
  bool own = (debug & kDebugDoPSA) != 0;
  if (own) debugLines.AddFormatted(L"DoPSA In: tstart, tstep = %s", {tstart, tstep});
  Curve m = DespikedAndPreSmoothed(eval, y, 0, preSmooth, debug, own, spikes, debugLines);
  MakeNonDecreasing(m);
  // A potential that does not rise spans no grid: the same answer as the
  // pipeline's for a step that is not positive.
  double dE = (y[y.Count()] - y[1]) / (kPsaGridPoints - 1);
  if (!(dE > 0) || SmallerOrEqual(dE, 0.0)) {
    messages.Add(kMsgStepNotPositive);
    return;
  }
  PsaTimeGrid grid = TimesOnPotentialGrid(y, m, tstart, tstep);
  Curve smoothT = Curve::Absent(), g = Curve::Absent();
  Smooth(eval, grid.T, debug, smoothT, g, messages, debugLines, kTimeCurveStep);
  g.DivideValue(grid.dE);
  PositionList ownSpikes = PositionList::Absent();
  DoVA(peaks, smoothed, eval, g, substances, preSmooth, debug, outputs, ownSpikes, messages,
       debugLines, grid.E1, grid.dE);
}

}  // namespace ostrilo
