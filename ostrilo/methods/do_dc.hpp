// Method 6: waves instead of peaks.  The DoVA pipeline finds and bounds the
// peaks of the first derivative; each wave is then measured on the smoothed
// curve as the distance between a front and a rear tangent at the
// derivative peak's potential.
#pragma once

#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/evaluation_object.hpp"
#include "ostrilo/core/messages.hpp"
#include "ostrilo/methods/driver_call.hpp"
#include "ostrilo/methods/layer.hpp"

namespace ostrilo {

// Reworks the outputs O of the pipeline's peaks P (parallel lists) on the
// smoothed curve c and its derivative d: base ends (cut elimination for
// type 1), peakY, the two base-line points and the wave height.
void MeasureWaves(const PeakList& P, OutputList& O, const Curve& c, const Curve& d, double ustart,
                  double ustep, int debug, DebugList& debugLines);

void DoDC(const DriverCall& call);

}  // namespace ostrilo
