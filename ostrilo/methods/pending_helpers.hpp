// Minimal forms of shared record helpers that the peak pipeline needs before
// their own units exist: the look-up of a window by name, the base line of a
// base vector and the comparison of two base lines.  Kept in their own
// namespace so that the shared versions can replace them without a clash.
#pragma once

#include <string>

#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/interface/engine_records.hpp"

namespace ostrilo::pending {

// The one-based position of the first record named `name` (ASCII case
// ignored); -1, after the line "Error in GetSubsProp. Name='<name>'", when
// there is none.
int GetSubsProp(DebugList& debugLines, const SubstanceList& list, const std::wstring& name);

// startX = element 1, endX = element count - 1, point k = (2k - 1, 2k).
void BaseLineFromList(BaseLine& line, const Curve& base);

// False when the point counts differ or any compared pair (startX, endX,
// then x and y of each point) is equal to 15 digits; true otherwise.
bool CompareBaseLines(const BaseLine& a, const BaseLine& b);

}  // namespace ostrilo::pending
