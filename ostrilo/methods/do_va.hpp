// Method 1 and the evaluation core of methods 2, 5, 6 and 7: preprocessing,
// the substance windows, the peak pipeline (twice when substances had to be
// excluded) and the output records.
#pragma once

#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/evaluation_object.hpp"
#include "ostrilo/core/messages.hpp"
#include "ostrilo/methods/driver_call.hpp"
#include "ostrilo/methods/layer.hpp"

namespace ostrilo {

// The six peak steps on the smoothed curve y and its derivative d; the
// final list goes to `peaks`.  `exclusions` may be null.
void EvaluatePeaks(COstrilo& eval, const Curve& y, const Curve& d, const SubstanceList& windows,
                   PeakList& peaks, NameList* exclusions, MessageList& messages, double ustep,
                   int debug, DebugList& debugLines);

// Evaluates curve y (axis value ustart at point 1, step ustep).  The slots
// (absent on entry) receive the peaks, the smoothed curve, the output
// records and the spike positions; a step that is not positive adds 20002
// and fills none of them.
void DoVA(const DriverCall& call);

}  // namespace ostrilo
