// Method 3: one window per substance, measured on the piecewise preprocessed
// multi-sweep curve against a horizontal base.  Automatic types (15, 17)
// carry the window's start potential in Umid and its end in Tol; manual
// types (16, 18) use manualStart and manualEnd.
#pragma once

#include <optional>

#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/evaluation_object.hpp"
#include "ostrilo/core/messages.hpp"
#include "ostrilo/methods/driver_call.hpp"
#include "ostrilo/methods/layer.hpp"

namespace ostrilo {

// Measures the window start .. end (positions) of s with base-line type
// 15 to 18; another type adds message 20014.  The window is first clamped
// to the curve; a window that is empty there (or not a number) gives no
// result.  `result` is empty on entry and receives the peak, named
// "\"brightener\"", when the window spans more than one point.
void DoCPVS1(int type, int debug, std::optional<Result>& result, double start, double end,
             MessageList& messages, DebugList& debugLines, const Curve& s);

void DoCPVS(const DriverCall& call);

// For a falling axis: the automatic windows' end potentials (Tol) are
// negated like their start (Umid, already negated by the dispatch), and the
// two are exchanged when the start lies above the end.
void ReverseAutomaticWindows(SubstanceList& substances);

}  // namespace ostrilo
