// The final checks of the peak list: every peak must match its substance's
// width, height and position limits; rejected peaks are reported, and those
// standing on a split foot put their substance on the exclusion list for a
// second pass.  Fused-ion neighbours whose base lines differ and substances
// without a peak are reported too.
#pragma once

#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/engine_records.hpp"
#include "ostrilo/core/messages.hpp"
#include "ostrilo/peaks/layer.hpp"

namespace ostrilo {

// Stores in `out` (first) a new list with copies of the accepted peaks.
// `exclusions` may be null (no names are collected then).  Debug bit 524288
// writes its lines.
void CheckPeaks(PeakList& out, NameList* exclusions, const PeakList& peaks,
                const SubstanceList& windows, int debug, MessageList& messages,
                DebugList& debugLines);

}  // namespace ostrilo
