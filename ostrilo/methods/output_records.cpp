/*
 * Turns each peak from curve positions into axis units through ustart + (x - 1) * ustep, so the
 * area grows by ustep and the derivative span shrinks by it.
 */
#include "ostrilo/methods/output_records.hpp"

namespace ostrilo {

Output MakeOutput(double ustart, double ustep, const Result& peak) {
  auto axis = [&](double x) { return ustart + (x - 1) * ustep; };
  Output o;
  o.substanceName = peak.substanceName;
  o.baseStartVoltage = axis(peak.baseLine.startX);
  o.peakVoltage = axis(peak.maxPeakX);
  o.baseEndVoltage = axis(peak.baseLine.endX);
  o.peakY = peak.maxPeakY;
  o.peakHeight = peak.peakHeight;
  o.peakArea = peak.peakArea * ustep;
  o.diffFirstDeriv = peak.diffFirstDeriv / ustep;
  for (const TFunctionPoint& p : peak.baseLine.points)
    o.baseLinePoints.push_back(TFunctionPoint{axis(p.x), p.y});
  return o;
}

void MakeOutputs(const PeakList& peaks, OutputList& out, double ustart, double ustep) {
  // The list is replaced first, so no earlier output remains.
  out = OutputList();
  for (const Result& p : peaks.Values()) out.AppendTo(MakeOutput(ustart, ustep, p));
}

}  // namespace ostrilo
