// Method 5: bipolar signals (a positive lobe followed by a negative one).
// The offset-free curve is integrated, the DoVA pipeline bounds the peaks of
// the integral, and every signal is measured again on the smoothed bipolar
// curve: its own linear base, the peak-to-peak height, the two lobe areas
// and a shape test.
#pragma once

#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/evaluation_object.hpp"
#include "ostrilo/core/messages.hpp"
#include "ostrilo/methods/driver_call.hpp"
#include "ostrilo/methods/layer.hpp"

namespace ostrilo {

// r[1] = 0, r[i] = r[i - 1] + (v[i] + v[i - 1]) / 2.
Curve CumulativeIntegral(const Curve& v);

// The mean of s over the longest run (more than n div 15 points) in which
// |d| stays within 1/25 of its largest value; 0 without such a run.
double FlatStretchOffset(const Curve& s, const Curve& d);

// Reworks the outputs on the smoothed curve (substances: the working copy,
// for the base-line types) and answers the positions of the outputs to
// remove: no lobe pair, no zero crossing near the peak or a failed shape
// test (the last two with message 10010).
PositionList MeasureBipolarSignals(OutputList& outputs, const Curve& curve,
                                   const SubstanceList& substances, double ustart, double ustep,
                                   int debug, MessageList& messages, DebugList& debugLines);

void DoAC2(const DriverCall& call);

}  // namespace ostrilo
