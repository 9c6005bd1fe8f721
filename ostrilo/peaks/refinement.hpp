// Peak refinement: fine inflexion points from the derivative and the coarse
// peak maximum between them, found by a derivative crossing and a hill climb
// with three weaker fall-backs; peaks whose maximum cannot be placed strictly
// between the fine inflexion points are dropped.
#pragma once

#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/engine_records.hpp"
#include "ostrilo/core/messages.hpp"
#include "ostrilo/peaks/layer.hpp"

namespace ostrilo {

// Stores in `out` a new list with the accepted peaks of `peaks` (deep copies,
// in order) carrying their fine inflexion points and coarse maximum.  Debug
// bit 16 writes its lines.
void RefineP(const int& HWFIL, const Curve& y, const Curve& d, const PeakList& peaks, int debug,
             PeakList& out, MessageList& messages, DebugList& debugLines);

}  // namespace ostrilo
