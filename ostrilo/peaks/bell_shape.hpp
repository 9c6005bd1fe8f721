// The bell-shape test of a peak between two feet: the curve minus the chord
// through its ends (the window), the peak position moved to the window's
// local maximum, and six comparisons that decide whether the window is one
// bell.
#pragma once

#include <string>
#include <vector>

#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/engine_records.hpp"
#include "ostrilo/peaks/layer.hpp"

namespace ostrilo {

// Answers whether peak m of `peaks` is bell shaped between the feet x1 and
// x2 of the curve y, and hands out the window w (k = x2 - x1 + 1 values,
// w[j] for curve point x1 + j - 1), the maximum's position xpeak in it and
// the rise threshold thr (1 % of the peak height in the window, taken
// before the centring).  Feet that are not ordered (x2 <= x1) give no
// window: the answer is false, w is empty, thr is 0 and xpeak is the
// peak's position relative to x1.  With `debug` the window positions
// before and after the centring are written.
bool CheckBellShape(bool debug, const Curve& y, const PeakList& peaks, int m, int x1, int x2,
                    double& thr, int& xpeak, Curve& w, DebugList& debugLines);

// w[j] as a message parameter, "NA" when j lies outside the window.
std::wstring WindowValueText(const Curve& w, int j);

// The six parameters of the message of a peak that stays not bell shaped:
// x1, the curve position of the maximum, x2, and the window values before,
// at and after the maximum ("NA" for those outside the window).
std::vector<std::wstring> NotBellShapedParameters(int x1, int x2, int xpeak, const Curve& w);

}  // namespace ostrilo
