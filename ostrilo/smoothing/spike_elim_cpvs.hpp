// Spike elimination for one piece of a multi-sweep curve: groups of up to
// six neighbouring points that lie too far from a seven-point smoothed curve
// are replaced by the cubic through two points on each side of the group;
// the part of the piece after the last group is then scanned for single
// spikes where the curve falls.
#pragma once

#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/engine_records.hpp"
#include "ostrilo/smoothing/layer.hpp"

namespace ostrilo {

// Despikes the piece x into `result` (a new curve) and stores the one-based
// positions within the piece of every marked or replaced point, ascending,
// as a new list in `spikes`.  Marked groups of more than six points are
// reported but not replaced.  Debug bit 1 writes one line per single spike.
// Pieces of fewer than 4 points, and pieces with four equal neighbouring
// values starting between positions 3 and 50, come back unchanged.
void SpikeElimCPVS(PositionList& spikes, DebugList& debugLines, const Curve& x, int debug,
                   Curve& result);

}  // namespace ostrilo
