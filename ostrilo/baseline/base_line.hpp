// The base line of every peak: the feet are guessed from each peak's shape
// and checked, neighbouring peaks are grouped (fused bases for the automatic
// types, fused ions for the others), every group gets the base line of its
// type with the shrinking and fall-back rules, and overlapping automatic
// lines of neighbours are split at the lowest point between them.
#pragma once

#include "ostrilo/baseline/layer.hpp"
#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/engine_records.hpp"
#include "ostrilo/core/messages.hpp"

namespace ostrilo {

// A copy of every peak with its feet guessed from the flanks and the step
// (limit modes 1), kept between HWFIL + 0.5 and n - HWFIL - 0.5.
PeakList GuessLimitPoints(const int& HWFIL, const PeakList& peaks, int n, bool debug,
                          DebugList& debugLines, double ustep);

// The value at x of the chord between the fitted curve values at x1 and x2;
// the value at x1 when x1 and x2 coincide.
double ChordValue(double x1, double x2, double x, const Curve& y, MessageList& messages);

// Stores in `out` the peaks of `peaks` that got a base line; a base-line
// type outside 1 .. 14 adds message 20001 and leaves `out` untouched.  Debug
// bit 32 writes its lines.
void BLine(const int& HWFIL, const Curve& y, const Curve& d, const PeakList& peaks,
           const SubstanceList& windows, int debug, PeakList& out, MessageList& messages,
           DebugList& debugLines, double ustep);

}  // namespace ostrilo
