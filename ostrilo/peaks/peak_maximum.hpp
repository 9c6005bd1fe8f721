// The peak maximum above a sloping base line: the highest point of the curve
// minus the base line between the base line's ends, refined by a five-point
// parabola.
#pragma once

#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/engine_records.hpp"
#include "ostrilo/core/messages.hpp"
#include "ostrilo/peaks/layer.hpp"

namespace ostrilo {

// The one-based position of the first largest (smallest) value, tolerant at
// 15 digits; 0 for an absent or empty array.
int MaxPosition(const Curve& values);
int MinPosition(const Curve& values);
// The same over `count` values from `values` (positions from 1).
int MaxPosition(const double* values, int count);
int MinPosition(const double* values, int count);

// The point range ceil(startX) .. floor(endX) of a base line, kept inside
// HWFIL .. n - HWFIL + 1; empty (first > last) for a line shorter than a point.
struct PointRange {
  int first;
  int last;
  bool Empty() const { return first > last; }
};
PointRange BaseLineRange(const BaseLine& line, int HWFIL, int n);

// Stores in `out` (first) a new list with a copy of every peak whose
// maxPeakX, maxPeakY are the top above its base line; the types 7 to 14 and
// base lines without a whole point keep the maximum they have.  Debug bit
// 262144 writes its lines.
void CorrectPeakMax(const int& HWFIL, const Curve& y, const PeakList& peaks, int debug,
                    PeakList& out, MessageList& messages, DebugList& debugLines);

}  // namespace ostrilo
