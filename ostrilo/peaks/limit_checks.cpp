/*
 * Runs the three limit-point passes in a fixed order, each reading only the list the pass before
 * it stored: valleys, shoulders and narrow peaks first, then overlapping neighbours, then the bell
 * test, which alone adds messages. With the debug bit set, the input and each stored list are
 * dumped under their heading.
 */
#include "ostrilo/peaks/limit_checks.hpp"

#include "ostrilo/peaks/limit_check_bell.hpp"
#include "ostrilo/peaks/limit_check_neighbours.hpp"
#include "ostrilo/peaks/limit_check_support.hpp"
#include "ostrilo/peaks/limit_check_valleys.hpp"

namespace ostrilo {

namespace {

void Dump(bool debug, DebugList& debugLines, const wchar_t* heading, const PeakList& list) {
  if (!debug) return;
  debugLines.Add(heading);
  DumpPeakList(debugLines, list);
}

}  // namespace

void CheckLimitPoints(const int& HWFIL, const Curve& y, const Curve& d, const PeakList& peaks,
                      const SubstanceList& windows, int debug, PeakList& out, MessageList& messages,
                      DebugList& debugLines) {
  const bool dbg = limit_check::DebugOn(debug);
  Dump(dbg, debugLines, L"CheckLimitPoints In:", peaks);
  // Each intermediate list starts absent and is filled by the pass that follows.
  PeakList list1 = PeakList::Absent();
  CheckLimitPoints1(d, y, peaks, dbg, list1, debugLines);
  Dump(dbg, debugLines, L"CheckLimitPoints1 res=", list1);
  PeakList list2 = PeakList::Absent();
  CheckLimitPoints2(y, d, list1, windows, dbg, list2, debugLines);
  Dump(dbg, debugLines, L"CheckLimitPoints2 res=", list2);
  CheckLimitPoints3(y, d, HWFIL, list2, dbg, out, messages, debugLines);
  Dump(dbg, debugLines, L"CheckLimitPoints Out:", out);
}

}  // namespace ostrilo
