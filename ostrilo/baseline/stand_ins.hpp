// Stand-ins for the limit-point checks and the base-line constructions that
// BLine calls but that are built in their own units later.  Each behaves as
// the fall-back of the function it stands for:
//   FindTan           - the line through the guessed feet as given;
//   GetCurvedBase, GetCurvedBaseMan, GetSpecBase - no base line (an empty
//                       base vector), so BLine falls back or removes the peak.
// Replace a stand-in by calling the real function from BLine and deleting
// the stand-in here.
#pragma once

#include <string>

#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/interface/engine_records.hpp"
#include "ostrilo/interface/messages.hpp"

namespace ostrilo::stand_in {

// Writes (xs, ys, xe, ye) = (xf, yf, xr, yr) and answers true.
bool FindTan(const Curve& y, const int& HWFIL, int mod1, int mod2, int xpeak, int debug,
             double& xs, double& ys, double& xe, double& ye, MessageList& messages,
             DebugList& debugLines, double xf, double xr, double ustep, double yf, double yr);

// Leave `base` empty.
void GetCurvedBase(int type, Curve& base, const int& HWFIL, const Curve& y, const Curve& d,
                   int debug, MessageList& messages, DebugList& debugLines, double x1, double x2,
                   double y1, double y2);
void GetCurvedBaseMan(int type, Curve& base, const int& HWFIL, const Curve& y, const Curve& d,
                      const SubstanceList& windows, const std::wstring& name, int debug,
                      MessageList& messages, DebugList& debugLines, double x1, double x2,
                      double& xmax, double& ymax);
void GetSpecBase(int type, Curve& base, const int& HWFIL, const Curve& y, const Curve& d,
                 const SubstanceList& windows, const std::wstring& name, int debug,
                 MessageList& messages, DebugList& debugLines, double x1, double x2,
                 double& xmax, double& ymax);

}  // namespace ostrilo::stand_in
