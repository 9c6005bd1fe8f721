// Peak detection on the first derivative: every interval from a derivative
// maximum (front inflexion) to the following minimum (rear inflexion) is
// matched against the windows of the expected substances; one peak per
// substance is kept, ordered by position.
#pragma once

#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/engine_records.hpp"
#include "ostrilo/peaks/layer.hpp"

namespace ostrilo {

// Decides whether the interval jdf .. jdr is a peak of one of the windows:
// `candidates` receives a new list with no peak or with one (the window's
// name, jdf and jdr; all else zero).  Debug bit 8 writes its line.
void Recognition(const SubstanceList& windows, const Curve& d, int jdf, int jdr, int debug,
                 DebugList& debugLines, PeakList& candidates);

// Scans d between HWFIL and n - HWFIL and stores the recognised peaks as a
// new list in `peaks` (stored before the scan starts).  Debug bit 4 writes
// its lines.
void Detection(const int& HWFIL, const Curve& d, const SubstanceList& windows, int debug,
               DebugList& debugLines, PeakList& peaks);

}  // namespace ostrilo
