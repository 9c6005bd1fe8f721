// The first local minimum of a curve between two positions, with an optional
// second search in a range widened beyond the first position.
#pragma once

#include "ostrilo/baseline/layer.hpp"
#include "ostrilo/core/engine_records.hpp"

namespace ostrilo {

// The point number of the local minimum (strictly lower than both
// neighbours, tolerant at 15 digits) nearest to Round(xa) on the way from
// Round(xa) to one point before Round(xb), in either direction; xa when there
// is none.  With widen, a second range reaching 1.5 widths beyond xa and 2
// points short at the other end, kept inside HWFIL .. n - HWFIL, is searched
// up to the first local maximum.
// Positions outside the curve throw the container's texts.
double FindLocalMinimum(const int& HWFIL, const Curve& y, bool widen, double xa, double xb);

}  // namespace ostrilo
