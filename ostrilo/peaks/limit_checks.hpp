// The limit-point checks that run before any base line is drawn: three
// passes over the peak list with guessed feet (valleys, shoulders and
// narrow peaks; overlapping neighbours and fused bases; bell shape).
#pragma once

#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/engine_records.hpp"
#include "ostrilo/core/messages.hpp"
#include "ostrilo/peaks/layer.hpp"

namespace ostrilo {

// Stores in `out` the peaks of `peaks` with checked feet and limit modes
// (1 free, -1 split from a neighbour with a base line of its own, -2 or 2
// on a base fused with the neighbour); `peaks` is only read.  Removals of
// the bell test add message 10004.  Debug bit 64 writes the lines of the
// passes and the dumps of every intermediate list.
void CheckLimitPoints(const int& HWFIL, const Curve& y, const Curve& d, const PeakList& peaks,
                      const SubstanceList& windows, int debug, PeakList& out, MessageList& messages,
                      DebugList& debugLines);

}  // namespace ostrilo
