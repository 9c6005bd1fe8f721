// The frame in which every driver works (ascending axis, currents in their
// normal direction, steps below 0.03) and the way back to the caller's
// axis, sign and point grid.
#pragma once

#include "ostrilo/entry/evaluation.hpp"
#include "ostrilo/entry/layer.hpp"

namespace ostrilo {

// The limits of densifying: the densified curve holds at most this many
// points, and an infinite step cannot be densified at all.
inline constexpr double kMaxDensifiedPoints = 1000000.0;
inline constexpr const char* kDensifyTooLarge =
    "DoEvalIn() cannot densify the curve: the potential step is infinite or the densified curve "
    "would hold more than 1000000 points";

// The number k of sub-steps per step of a curve of n points, or 0 when the
// curve is not densified: abs(ustep) below 0.03 (or not a number), and
// method 7, whose axis is time.  A step beyond the limits throws
// kDensifyTooLarge, except for method 4, which never reads the axis and is
// then left as it is.
int DensifyFactor(int method, double ustep, int n);

// The curve with k - 1 equidistant points inserted between neighbours.
Curve Densify(const Curve& curve, int k);

// Falling axis: Umid and the manual values negated; a manual start above the
// manual end is exchanged with it, together with the slopes and the flags
// that say which of them are set.
void ToAscendingAxis(SubstanceList& substances);
// Reversed currents: the curve and the manual slopes negated.
void ToNormalCurrent(Curve& curve, SubstanceList& substances);

// The output potentials (and base-line point x) negated back to a falling
// axis.
void OutputsToFallingAxis(OutputList& outputs);
// The smoothed curve and the output currents negated back (except height,
// area and derivative difference for method 5).
void ToCallerSign(int method, EvalSlots& slots);
// Peak positions, spike positions and the smoothed curve of a curve densified
// k-fold brought back to the n points of the caller's curve.
void ToCallerGrid(int k, int n, EvalSlots& slots);

}  // namespace ostrilo
