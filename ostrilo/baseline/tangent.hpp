// The automatic straight base line of a peak: a double tangent from the
// front foot to the rear foot.  FindTan walks the guessed feet to where a
// tangent can touch, FitTan builds the tangent from parabolas fitted at the
// feet, and CheckTan pulls the end points in and rejects a line that the
// curve dips below.  Positions are fractional one-based points, values are
// curve values.
#pragma once

#include "ostrilo/baseline/layer.hpp"
#include "ostrilo/core/debug_bits.hpp"
#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/engine_records.hpp"
#include "ostrilo/core/messages.hpp"

namespace ostrilo {

// The tangent between the feet ia and ie.  A positive mode makes the line
// tangent to the parabola through the three points around that foot, a
// negative one makes it pass through the foot itself; where no tangent
// exists (or the feet do not open a range, or a value is not finite) the
// chord between the feet is taken.  A zero mode adds message 20006 and
// leaves the points 0.  The ends are kept within HWFIL .. n - HWFIL + 1.
void FitTan(const Curve& y, const int& HWFIL, int ia, int ie, int moda, int mode, int debug,
            double& x1, double& y1, double& x2, double& y2, MessageList& messages,
            DebugList& debugLines);

// True, with the end points pulled in to the last curve points on or under
// the line, when the curve stays on or above the line between them; false
// with all four outputs 0 when it dips below.
bool CheckTan(const Curve& y, double x1, double x2, double y1, double y2, int debug, double& ox1,
              double& oy1, double& ox2, double& oy2, DebugList& debugLines);

// The tangent base line from the guessed feet (xf, yf) and (xr, yr) of the
// peak whose rounded position is xpeak, with the limit modes mod1, mod2.
// True with (xs, ys, xe, ye) when a line was found; false with zeros when
// the line cuts the curve.
bool FindTan(const Curve& y, const int& HWFIL, int mod1, int mod2, int xpeak, int debug, double& xs,
             double& ys, double& xe, double& ye, MessageList& messages, DebugList& debugLines,
             double xf, double xr, double ustep, double yf, double yr);

}  // namespace ostrilo
