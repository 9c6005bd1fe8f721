/*
 * Moves data between the caller's frame and the drivers' working frame. On the way in, DoEvalIn
 * takes k from DensifyFactor, builds the denser curve with Densify, and makes the axis ascending
 * and the currents normal with ToAscendingAxis and ToNormalCurrent. On the way back, it undoes
 * these in reverse order: OutputsToFallingAxis for the axis, ToCallerSign for the currents, then
 * ToCallerGrid for the points.
 */
#include "ostrilo/entry/driver_frame.hpp"

#include <cmath>
#include <utility>

#include "ostrilo/core/domain_numbers.hpp"
#include "ostrilo/core/int_conversion.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {

namespace {

// The largest step a densified curve keeps. With k = ceil(step / 0.03), step / k is at most 0.03;
// for step 0.1, k = 4 and the new step is 0.025.
constexpr double kDensifyStep = 0.03;

// Maps dense point p to caller point (p - 1) / k + 1, truncated. With k = 4, dense points 1 to 4
// map to 1 and point 5 maps to 2. The sum is done in long long so that p - 1 cannot overflow int.
int CoarseToCaller(int p, int k) {
  return static_cast<int>((static_cast<long long>(p) - 1) / k + 1);  // integer division
}

// The same map without truncation. With k = 4, x = 3 becomes 1.5.
double FineToCaller(double x, int k) { return (x - 1) / k + 1; }

}  // namespace

int DensifyFactor(int method, double ustep, int n) {
  if (method == kDoPSA) return 0;
  double step = std::fabs(ustep);
  if (!GreaterOrEqual(step, kDensifyStep)) return 0;  // also NaN
  double k = std::ceil(step / kDensifyStep);
  // (n - 1) * k + 1 is the point count Densify would build. It is computed in double so the limit
  // test itself cannot overflow; n = 1000 with k = 100 gives 99901 points.
  if (!std::isfinite(k) || (n - 1.0) * k + 1.0 > kMaxDensifiedPoints) {
    if (method == kDoCP) return 0;
    throw kDensifyTooLarge;
  }
  return CheckedInt(k);
}

// Linear interpolation: neighbours 0 and 1 with k = 4 give 0, 0.25, 0.5, 0.75, 1. The caller's
// points stay at positions 1, k + 1, 2k + 1, and so on.
Curve Densify(const Curve& curve, int k) {
  int n = curve.Count();
  Curve::Sequence dense;
  dense.reserve(static_cast<size_t>(n > 0 ? (n - 1) * k + 1 : 0));
  for (int i = 1; i <= n; ++i) {
    dense.push_back(curve[i]);
    if (i < n && k > 1) {
      double increment = (curve[i + 1] - curve[i]) / k;
      for (int j = 1; j < k; ++j) dense.push_back(curve[i] + j * increment);
    }
  }
  return Curve(std::move(dense));
}

void ToAscendingAxis(SubstanceList& substances) {
  for (Substance& s : substances.Values()) {
    s.Umid = -s.Umid;
    s.manualStart = -s.manualStart;
    s.manualEnd = -s.manualEnd;
    s.manualSlope1 = -s.manualSlope1;
    s.manualSlope2 = -s.manualSlope2;
    // Negating keeps the order of the points, so a front position stays a
    // front one; only a pair of given positions that now runs backwards is
    // exchanged (an unset value says nothing about the order).
    if (s.startSet != 0 && s.endSet != 0 && Greater(s.manualStart, s.manualEnd)) {
      std::swap(s.manualStart, s.manualEnd);
      std::swap(s.startSet, s.endSet);
      std::swap(s.manualSlope1, s.manualSlope2);
      std::swap(s.slope1Set, s.slope2Set);
    }
  }
}

// Only the slopes change sign. The manual positions are axis values, which the current's sign does
// not affect.
void ToNormalCurrent(Curve& curve, SubstanceList& substances) {
  curve.MultiplyValue(-1);
  for (Substance& s : substances.Values()) {
    s.manualSlope1 = -s.manualSlope1;
    s.manualSlope2 = -s.manualSlope2;
  }
}

void OutputsToFallingAxis(OutputList& outputs) {
  for (Output& o : outputs.Values()) {
    o.baseStartVoltage = -o.baseStartVoltage;
    o.peakVoltage = -o.peakVoltage;
    o.baseEndVoltage = -o.baseEndVoltage;
    for (TFunctionPoint& p : o.baseLinePoints) p.x = -p.x;
  }
}

void ToCallerSign(int method, EvalSlots& slots) {
  if (slots.smoothed.IsPresent()) slots.smoothed.MultiplyValue(-1);
  if (!slots.outputs.IsPresent()) return;
  for (Output& o : slots.outputs.Values()) {
    o.peakY = -o.peakY;
    for (TFunctionPoint& p : o.baseLinePoints) p.y = -p.y;
    if (method != kDoAC2) {
      o.peakHeight = -o.peakHeight;
      o.peakArea = -o.peakArea;
      o.diffFirstDeriv = -o.diffFirstDeriv;
    }
  }
}

void ToCallerGrid(int k, int n, EvalSlots& slots) {
  if (slots.peaks.IsPresent()) {
    for (Result& r : slots.peaks.Values()) {
      r.inflexionXFrontCoarse = CoarseToCaller(r.inflexionXFrontCoarse, k);
      r.inflexionXRearCoarse = CoarseToCaller(r.inflexionXRearCoarse, k);
      r.peakXCoarse = CoarseToCaller(r.peakXCoarse, k);
      r.inflexionXFrontFine = FineToCaller(r.inflexionXFrontFine, k);
      r.inflexionXRearFine = FineToCaller(r.inflexionXRearFine, k);
      r.limitXFrontCoarse = FineToCaller(r.limitXFrontCoarse, k);
      r.limitXRearCoarse = FineToCaller(r.limitXRearCoarse, k);
      r.maxPeakX = FineToCaller(r.maxPeakX, k);
      r.baseLine.startX = FineToCaller(r.baseLine.startX, k);
      r.baseLine.endX = FineToCaller(r.baseLine.endX, k);
      for (TFunctionPoint& p : r.baseLine.points) p.x = FineToCaller(p.x, k);
      // Per-point derivatives grow k-fold and per-point area sums shrink k-fold, because one
      // caller step spans k dense steps.
      r.inflexionYFrontFine *= k;
      r.inflexionYRearFine *= k;
      r.diffFirstDeriv *= k;
      r.peakArea /= k;
    }
  }
  if (slots.spikes.IsPresent())
    for (int& s : slots.spikes.Values()) s = CoarseToCaller(s, k);
  if (slots.smoothed.IsPresent()) {
    // Points 1, k + 1, 2k + 1, ... of the densified curve; points that get
    // no value stay 0, values beyond n points are dropped.
    Curve::Sequence coarse(static_cast<size_t>(n), 0.0);
    const auto& dense = slots.smoothed.Values();
    // With k = 4 and n = 3, dense indices 0, 4 and 8 become coarse indices 0, 1 and 2.
    for (size_t i = 0; i < dense.size(); i += static_cast<size_t>(k))
      if (i / k < coarse.size()) coarse[i / k] = dense[i];
    slots.smoothed = Curve(std::move(coarse));
  }
}

}  // namespace ostrilo
