// First limit-point pass: a foot beyond a valley is pulled back towards its
// peak, the feet of a shoulder (a peak whose curve keeps one slope between
// its feet) move to where the derivative flattens next to the inflexion
// points, and peaks whose feet end up less than 5 points apart are removed.
#pragma once

#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/engine_records.hpp"
#include "ostrilo/peaks/layer.hpp"

namespace ostrilo {

// Stores in `out` deep copies of the peaks that stay, with their feet
// checked; `peaks` is only read.  Every test reads the feet of the input
// peak, so a later step may overwrite what an earlier one wrote.  With
// `debug` the lines of the moves and removals are written.
void CheckLimitPoints1(const Curve& d, const Curve& y, const PeakList& peaks, bool debug,
                       PeakList& out, DebugList& debugLines);

}  // namespace ostrilo
