// Third limit-point pass: every peak that is not fused with a neighbour
// must be one bell above the chord between its feet.  A bell gets its feet
// tightened to where the curve starts rising again outside it; a peak that
// is not a bell gets other feet (valleys of the curve, steepest change of
// the derivative, minima of the window) and is tested again; one that stays
// not bell shaped is removed with message 10004.
#pragma once

#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/engine_records.hpp"
#include "ostrilo/core/messages.hpp"
#include "ostrilo/peaks/layer.hpp"

namespace ostrilo {

// Stores in `out` deep copies of the peaks that stay; `peaks` is only read.
// HWFIL keeps the derivative walks away from the curve's ends.  Removing a
// peak negates the negative facing modes of its neighbours (-1 becomes 1,
// -2 becomes 2), and separate neighbours (-1/-1) whose feet no longer touch
// are joined again at the first one's rear foot.  With `debug` the lines of
// the pass and of the bell tests are written.
void CheckLimitPoints3(const Curve& y, const Curve& d, const int& HWFIL, const PeakList& peaks,
                       bool debug, PeakList& out, MessageList& messages, DebugList& debugLines);

}  // namespace ostrilo
