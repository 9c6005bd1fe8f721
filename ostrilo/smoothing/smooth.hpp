// Smoothing of equidistant one-based curves: the optional Savitzky-Golay
// pre-smoothing (PreSmooth, and PreSmoothCPVS for the pieces of a
// multi-sweep curve) and the main smoothing Smooth, which picks a filter
// pair by the axis step, returns the smoothed curve and its first derivative
// and sets HWFIL, the number of unreliable points at each end plus one.
//
// Result slots are arrays that start absent; a function that produces a
// curve stores a new one there.  The input curve is never changed.
#pragma once

#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/evaluation_object.hpp"
#include "ostrilo/core/messages.hpp"
#include "ostrilo/smoothing/layer.hpp"

namespace ostrilo {

// The low 16 bits of a half width or pass count, read as a signed number.
int Low16(int value);

struct FilteredCurve {
  Curve smoothed;    // centres b + 1 .. m - b of the input
  Curve derivative;  // same centres, in curve units per point
};

// Correlates a curve of m points with the smoothing and the derivative
// kernel built from a filter pair of half width b: m - 2b values each (none
// when the curve is shorter than the kernels).
FilteredCurve ApplyFilterPair(const Curve& curve, const FilterPair& pair);
// The pair's two kernels (smoothing, derivative) in correlation order, as
// ApplyFilterPair uses them.
FilteredCurve PairKernels(const FilterPair& pair);

// The filter pair of the evaluation object whose kernels have `taps` taps.
const FilterPair& PairWithTaps(const COstrilo& eval, int taps);

// Savitzky-Golay smoothing with half width d (low 16 bits, signed) shrinking
// towards both ends; the two outermost points at each end keep their values.
// d < 2, d > 40 or fewer than 2d + 1 points: a copy of the curve.
void PreSmooth(int d, const COstrilo& eval, const Curve& curve, Curve& result);

// The same with windows that grow from the start of the curve (half width
// floor((p - 1) / 2) at position p up to 2d + 1).  The curve needs at least
// 3d + 1 points; with fewer the container's index error is thrown.
void PreSmoothCPVS(int d, const COstrilo& eval, const Curve& curve, Curve& result);

// The main smoothing (debug bit 2 writes its lines).  On success result and
// derivative receive curves of the input's length and HWFIL is set; a curve
// shorter than the main kernel adds message 20017 and leaves both slots as
// they were.
void Smooth(COstrilo& eval, const Curve& curve, int debug, Curve& result, Curve& derivative,
            MessageList& messages, DebugList& debugLines, double ustep);

}  // namespace ostrilo
