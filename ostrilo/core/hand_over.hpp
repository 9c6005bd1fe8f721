// How the drivers hand curves on: into an empty out slot, into a working
// curve, and positions as floored quotients.
#pragma once

#include "ostrilo/core/engine_records.hpp"

namespace ostrilo {

inline constexpr const char* kOutSlotOccupied =
    "COstrilo::AssginInFreeOut() First argument must be a nullptr";

// `out` must be absent (else kOutSlotOccupied is thrown).  It takes over the
// curve of `in`, which is left absent; an absent `in` gives `out` a copy of
// the fallback.
void AssignInFreeOut(Curve& out, Curve& in, const Curve& fallback);

// The target takes over the curve of `in` (left absent) or, for an absent
// `in`, becomes a copy of the fallback.  `in` being the target itself
// changes nothing.
void SwapInFreeOut(Curve& target, Curve& in, const Curve& fallback);

// floor(values[i] / divisor) for every element, each checked into an int.
PositionList FloorQuotients(const Curve& values, double divisor);

}  // namespace ostrilo
