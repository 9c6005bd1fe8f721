// The window list: the expected substances in point units of the curve, and
// the look-up of a substance or window by name.
#pragma once

#include <string>

#include "ostrilo/core/debug_bits.hpp"
#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/engine_records.hpp"
#include "ostrilo/core/messages.hpp"
#include "ostrilo/core/record_helpers.hpp"  // GetSubsProp
#include "ostrilo/peaks/layer.hpp"

namespace ostrilo {

// Stores in `windows` a copy of the substances with Umid as a point position,
// Tol, WMin and WMax in points, the set manual limits as positions kept
// inside HWFIL .. n - HWFIL and the set manual slopes per point.  Every fused
// ion must name a substance of the list with the same base-line type: a
// different type adds message 20003, a name that is not found stops without
// a message; in both cases `windows` keeps what it held.
void GetSubSpecs(const int& HWFIL, const SubstanceList& substances, int n, int debug,
                 SubstanceList& windows, MessageList& messages, DebugList& debugLines,
                 double ustart, double ustep);

}  // namespace ostrilo
