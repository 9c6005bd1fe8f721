// Method 2: peaks against a horizontal base.  The DoVA pipeline finds the
// peaks with every substance given a horizontal rear base; each peak then
// gets its own horizontal base (automatic: at the minimum after the peak or
// at 0, from where the curve first rises through that level; manual: over
// the manual window at the curve value of its end or at 0) and is measured
// against it.
#pragma once

#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/evaluation_object.hpp"
#include "ostrilo/core/messages.hpp"
#include "ostrilo/methods/driver_call.hpp"
#include "ostrilo/methods/layer.hpp"

namespace ostrilo {

// Point 1 at startX, the last point at endX, every point at the level.
void SetHorizontalBase(BaseLine& line, double level);

// Rebases every peak of P on the smoothed curve c (types from `received`,
// manual windows from `working`, both parallel substance lists) and
// measures area and height; answers the positions of the peaks that have
// no base: an automatic one whose curve never rises through its level, a
// manual one whose window is empty on the curve.
PositionList RebaseHorizontally(PeakList& P, const Curve& c, const SubstanceList& received,
                                const SubstanceList& working, double ustart, double ustep,
                                int debug, DebugList& debugLines);

void DoCVS(const DriverCall& call);

}  // namespace ostrilo
