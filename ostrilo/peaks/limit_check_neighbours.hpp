// Second limit-point pass: neighbouring peaks whose feet overlap by more
// than one point, or whose first substance names the second as a fused ion,
// are split at one common point; the facing feet are marked as one fused
// base (-2/-2) or as separate base lines (-1/-1); a peak whose maximum no
// longer lies strictly between its feet is removed.
#pragma once

#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/engine_records.hpp"
#include "ostrilo/peaks/layer.hpp"

namespace ostrilo {

// Stores in `out` deep copies of the peaks that stay; `peaks` is only read.
// The windows (point units) give each peak's base-line type, single-base
// flag and fused ions.  The last peak gets the same removal test as the
// others (a split may put its front foot on or past its maximum); removing
// it resets only the rear mode of the peak before it to 1.  A list of one
// peak is returned as a copy.  With `debug` the lines of the pass are
// written.
void CheckLimitPoints2(const Curve& y, const Curve& d, const PeakList& peaks,
                       const SubstanceList& windows, bool debug, PeakList& out,
                       DebugList& debugLines);

}  // namespace ostrilo
