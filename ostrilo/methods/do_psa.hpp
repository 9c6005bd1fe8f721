// Method 7: a potential-time curve becomes the derivative of time with
// respect to potential on a grid of 200 potentials, in which every plateau
// of the potential is a peak; the DoVA pipeline evaluates that curve.
#pragma once

#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/evaluation_object.hpp"
#include "ostrilo/core/messages.hpp"
#include "ostrilo/methods/driver_call.hpp"
#include "ostrilo/methods/layer.hpp"

namespace ostrilo {

inline constexpr int kPsaGridPoints = 200;

// The potential grid E1 + (k - 1) * dE, spanned by the first and the last
// measured potential, and the time T[k] at which the non-decreasing curve m
// reaches each grid potential (m[j] measured at tstart + (j - 1) * tstep).
struct PsaTimeGrid {
  double E1 = 0.0;
  double dE = 0.0;
  Curve T;
};

// m made non-decreasing in place: every value below the largest before it
// is raised to that value.
void MakeNonDecreasing(Curve& m);

// The grid of y's first and last potentials and the times at which m
// reaches them.  T[1] is the curve's first time and T[200] its last; a grid
// potential that m never reaches takes the last time, one that m already
// starts above the first time.  Needs dE > 0.
PsaTimeGrid TimesOnPotentialGrid(const Curve& y, const Curve& m, double tstart, double tstep);

// call.ustart and call.ustep are the time axis of the measured curve.
void DoPSA(const DriverCall& call);

}  // namespace ostrilo
