/*
 * For each peak, sets the fine inflexion points at the vertices of parabolas fitted to the
 * derivative around the coarse ones. It then searches for a coarse maximum strictly between them,
 * trying in turn a derivative crossing of their mean level, a hill climb on the curve, a climb
 * above the chord between the coarse inflexion points, and the highest point above the chord
 * between the rounded fine ones. Peaks that fail every step are collected by position and removed
 * after the loop, so indices stay valid while it runs.
 */
#include "ostrilo/peaks/refinement.hpp"

#include <cmath>

#include "ostrilo/core/debug_bits.hpp"
#include "ostrilo/core/int_conversion.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo/peaks/quad_fit.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {

namespace {

// Height of y at p above the straight line through (a, y[a]) and (b, y[b]).
double ChordHeight(const Curve& y, int a, int b, int p) {
  // Example: a = 2, b = 6, y[a] = 1, y[b] = 5, p = 4 and y[p] = 4 give 4 - (1 + 2 * 4 / 4) = 1.
  return y[p] - (y[a] + (p - a) * (y[b] - y[a]) / (b - a));
}

// The derivative crossing of the level drm, starting from the middle of the
// fine inflexion points.
int CrossingOfLevel(const Curve& d, int hw, int n, double xF, double xR, double drm) {
  // For xF = 10.4 and xR = 20.6 the start is floor(15.5) = 15; the walk goes left while d lies
  // below drm, then right while the next d lies above it.
  int jrm = FloorToInt((xF + xR) * 0.5);
  if (jrm > hw) {
    while (Greater(drm, d[jrm])) {
      --jrm;
      if (jrm <= hw) break;
    }
  }
  while (jrm <= n - hw && Smaller(drm, d[jrm + 1])) ++jrm;
  return jrm;
}

int ClimbCurve(const Curve& y, int hw, int n, double xF, double xR, int jp) {
  for (int it = 0; it < 20; ++it) {
    // The climb stops at the filter margins or at the fine inflexion points; the cap of 20 ends it
    // even when the two steps undo each other.
    if (jp <= hw || jp >= n - hw || jp <= xF || jp >= xR) break;
    if (Greater(y[jp - 1], y[jp])) --jp;
    if (Greater(y[jp + 1], y[jp])) ++jp;
  }
  return jp;
}

int ClimbChord(const Curve& y, int hw, int n, int a, int b, int jp) {
  for (int it = 0; it < 3; ++it) {
    if (jp <= hw || jp >= n - hw) break;
    if (Greater(ChordHeight(y, a, b, jp - 1), ChordHeight(y, a, b, jp))) --jp;
    if (Greater(ChordHeight(y, a, b, jp + 1), ChordHeight(y, a, b, jp))) ++jp;
  }
  return jp;
}

// The first point of largest chord height between the rounded fine
// inflexion points.
int HighestAboveChord(const Curve& y, int a, int b) {
  int jp = a;
  for (int k = a + 1; k <= b; ++k)
    if (Smaller(ChordHeight(y, a, b, jp), ChordHeight(y, a, b, k))) jp = k;
  return jp;
}

}  // namespace

void RefineP(const int& HWFIL, const Curve& y, const Curve& d, const PeakList& peaks, int debug,
             PeakList& out, MessageList& messages, DebugList& debugLines) {
  PeakList work(peaks);
  bool dbg = (debug & kRefineBit) != 0;
  if (dbg) {
    debugLines.Add(L"RefineP in=");
    DumpPeakList(debugLines, peaks);
  }
  int n = y.Count();
  int hw = HWFIL;
  PositionList rejected;
  int count = work.Count();
  for (int j = 1; j <= count; ++j) {
    Result& p = work[j];
    int jdf = p.inflexionXFrontCoarse, jdr = p.inflexionXRearCoarse;
    FitQuadTop(jdf, d, p.inflexionXFrontFine, p.inflexionYFrontFine, messages);
    FitQuadTop(jdr, d, p.inflexionXRearFine, p.inflexionYRearFine, messages);
    double xF = p.inflexionXFrontFine, xR = p.inflexionXRearFine;
    double drm = (p.inflexionYFrontFine + p.inflexionYRearFine) * 0.5;
    int jrm = CrossingOfLevel(d, hw, n, xF, xR, drm);
    // The crossing must lie within the fine inflexion points, ends included; otherwise the rounded
    // mean of the coarse ones starts the climb.
    if (!(xF <= jrm && jrm <= xR)) {
      jrm = Round((jdf + jdr) * 0.5);
      if (dbg)
        debugLines.AddFormatted(L"RefineP: jrm guessed from inflex. points: %s", {double(jrm)});
    }
    if (dbg) debugLines.AddFormatted(L"jrm, drm = %s", {double(jrm), drm});
    int jp = ClimbCurve(y, hw, n, xF, xR, jrm);
    if (GreaterOrEqual(xF, jp) || GreaterOrEqual(jp, xR)) jp = ClimbChord(y, hw, n, jdf, jdr, jrm);
    p.peakXCoarse = jp;
    p.peakYCoarse = y[jp];
    if (dbg) debugLines.AddFormatted(L"inflex l<peak<inflexr = %s", {xF, double(jp), xR});
    if (Greater(jp, xF) && Smaller(jp, xR)) continue;
    jp = HighestAboveChord(y, Round(xF), Round(xR));
    if (xF < jp && jp < xR) {
      p.peakXCoarse = jp;
      p.peakYCoarse = y[jp];
      continue;
    }
    rejected.AppendTo(j);
    if (dbg)
      debugLines.AddFormatted(L"RefineP: Peak rejected infl,peak,infr= %s",
                              {double(jdf), double(jp), double(jdr)});
  }
  out = WithoutPositions(work, rejected);
  if (dbg) {
    debugLines.Add(L"RefineP out=");
    DumpPeakList(debugLines, out);
  }
}

}  // namespace ostrilo
