// The manual curved base lines (types 4 and 6) and the horizontal and
// one-sided straight base lines (types 7 to 14) of a peak: a line from one
// foot of the peak to its maximum, at the foot's level or along a slope.
#pragma once

#include <string>

#include "ostrilo/baseline/layer.hpp"
#include "ostrilo/core/debug_bits.hpp"
#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/engine_records.hpp"
#include "ostrilo/core/messages.hpp"

namespace ostrilo {

// Moves the front and rear points xr1, xr2 (automatic types 7, 8, 11, 12
// walk them to the feet) and sets the peak (P, Q): the highest point
// between them, preferring one inside Umid +- Tol, or the point of least
// slope of a shoulder when the points leave no room.  When neither is
// found, xr1 = xr2 = 0 and P, Q stay as they are.
void FindFroReaPoints(const int& HWFIL, const Curve& y, const Curve& d, int type, bool debug,
                      double& xr1, double& xr2, double& P, double& Q, MessageList& messages,
                      DebugList& debugLines, double X1, double X2, double Umid, double Tol);

// The base vector (x1, y1, x2, y2) of type 7 .. 14 from the points X1, X2,
// the manual slope s1 (when slopeSet) and the substance window Umid +- Tol;
// (xmax, ymax) = the peak found.  When no foot was found the line is made so
// that the peak lies outside it.
void GetFroRea(const int& HWFIL, const Curve& y, const Curve& d, int type, bool slopeSet,
               bool manualMissing, int debug, double& xmax, double& ymax, Curve& base,
               MessageList& messages, DebugList& debugLines, double X1, double X2, double s1,
               double Umid, double Tol);

// The curved base line of type 4 (exponential) or 6 (polynomial) between
// x1 and x2, with the substance's manual slopes where set and the
// derivative's otherwise; (xmax, ymax) = the curve point at the middle.
void GetCurvedBaseMan(int type, Curve& base, const int& HWFIL, const Curve& y, const Curve& d,
                      const SubstanceList& windows, const std::wstring& name, int debug,
                      MessageList& messages, DebugList& debugLines, double x1, double x2,
                      double& xmax, double& ymax);

// The base line of type 7 .. 14 between the automatic x1, x2 or the
// substance's manual positions.  A maximum outside the line adds message
// 10000 and empties `base` (xmax = ymax = 0); a type outside 7 .. 14 adds
// message 20000 and builds nothing.
void GetSpecBase(int type, Curve& base, const int& HWFIL, const Curve& y, const Curve& d,
                 const SubstanceList& windows, const std::wstring& name, int debug,
                 MessageList& messages, DebugList& debugLines, double x1, double x2, double& xmax,
                 double& ymax);

}  // namespace ostrilo
