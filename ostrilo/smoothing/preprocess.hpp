// Preprocessing chains: despiking, pre-smoothing and smoothing of a curve
// (Preprocess), and the piecewise treatment of a multi-sweep curve split at
// the boundaries of its second curve (PreprocessCPVS).
#pragma once

#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/evaluation_object.hpp"
#include "ostrilo/core/messages.hpp"
#include "ostrilo/smoothing/layer.hpp"

namespace ostrilo {

// Runs, each only when asked for, SpikeElim (spikeSwitch nonzero, coarse
// threshold), PreSmooth (preSmooth above 0, low 16 bits) and `passes` passes
// of Smooth (low 16 bits).  `result` must be absent on entry and receives
// the processed curve; `derivative` the derivative of the last successful
// Smooth pass; `spikes` the spike positions when SpikeElim ran.
void Preprocess(COstrilo& eval, int debug, int spikeSwitch, int preSmooth, int passes,
                const Curve& curve, Curve& result, Curve& derivative, PositionList& spikes,
                MessageList& messages, DebugList& debugLines, double ustep);

// Splits the curve at the sweep boundaries y2 (axis distances from the start,
// turned into positions by ustep), despikes each piece with SpikeElimCPVS and
// pre-smooths it with PreSmoothCPVS.  preSmooth 0 or below returns the curve
// unchanged without a spike list.  Boundaries that are not finite positions
// inside the curve are ignored, and so is a boundary below the last one kept
// (their number is a debug line), so that the pieces follow each other along
// the curve; a piece whose end falls before its start is skipped.  A flat
// result (range below 1e-7) adds message 10012.
void PreprocessCPVS(COstrilo& eval, int debug, int preSmooth, const Curve& curve, const Curve& y2,
                    Curve& result, PositionList& spikes, MessageList& messages,
                    DebugList& debugLines, double ustep);

}  // namespace ostrilo
