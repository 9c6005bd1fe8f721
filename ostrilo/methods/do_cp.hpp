// Method 4: no evaluation, only the curve, pre-smoothed when asked for.
#pragma once

#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/evaluation_object.hpp"
#include "ostrilo/core/messages.hpp"
#include "ostrilo/methods/driver_call.hpp"
#include "ostrilo/methods/layer.hpp"

namespace ostrilo {

// Stores in `smoothed` (which must be absent) a copy of y, pre-smoothed with
// the Savitzky-Golay sets when the low 16 bits of preSmooth are above 0.
// An occupied slot throws the hand-over's text.
void DoCP(const DriverCall& call);

}  // namespace ostrilo
