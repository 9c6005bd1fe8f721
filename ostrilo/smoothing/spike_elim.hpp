// Single-point spike elimination: a point that sticks out of the line
// through its two neighbours more than the local zig-zag explains and more
// than a fraction of the local level is replaced by the mean of its
// neighbours.
#pragma once

#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/engine_records.hpp"
#include "ostrilo/smoothing/layer.hpp"

namespace ostrilo {

// Despikes x into `result` (a new curve) and stores the one-based positions
// of the replaced points, ascending, as a new list in `spikes`.
// highThreshold nonzero: a spike deviates more than 18 % of the local level,
// zero: more than 6 %.  Debug bit 1 writes one line per spike.  Fewer than 3
// points throw the container's index error; 3 points come back unchanged.
void SpikeElim(const Curve& x, int highThreshold, int debug, PositionList& spikes,
               DebugList& debugLines, Curve& result);

// The threshold of a deviation from the neighbours' mean: |mid| * factor +
// offset.
struct SpikeThreshold {
  double factor;
  double offset;
};

// Where a scan starts and what it accepts.
struct SpikeScan {
  int firstI;  // first i of the loop i = firstI .. n - 1 (candidate i - 1)
  double w;    // |y[firstI - 1] - y[firstI - 2]| at the start
  double B;    // excess of the triple before the first one examined
  SpikeThreshold threshold;
  bool fallingOnly;    // replace only where y[i] < y[i - 2]
  int firstCandidate;  // points before this one are never replaced
};

// The scan of SpikeElim on y in place (shared with the tail scan of the
// least-squares spike elimination): appends replaced positions to spikes.
void ScanSingleSpikes(Curve& y, const SpikeScan& scan, int debug, PositionList& spikes,
                      DebugList& debugLines);

}  // namespace ostrilo
