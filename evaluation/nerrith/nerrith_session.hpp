// The process's one calibration evaluation, as the host drives it: begin,
// add points, set the start slope, evaluate, read the results, end.  Every
// call is safe in any order: without an evaluation the setters do nothing,
// evaluate fails and the getters answer 0.
#pragma once

#include <cstdint>

namespace nerrith::session {

// Begins a new, empty evaluation in this mode; an evaluation begun earlier
// ends first.  Without memory there is no evaluation afterwards.
void Begin(int32_t mode) noexcept;
// Appends a point (narrowed to single precision); points beyond the 20 that
// the evaluation holds are ignored.
void AddPoint(double potential, double concentration, double volume) noexcept;
void SetStartSlope(double slope) noexcept;
// 1 when the fit succeeded, 0 when it failed or there is no evaluation.
int Evaluate() noexcept;
double Slope() noexcept;
double E0() noexcept;
double Cblank() noexcept;
double Quality() noexcept;
// Ends the evaluation; a second end does nothing.
void End() noexcept;

}  // namespace nerrith::session
