// DoSmoothIn, the entry behind DoSmooth: despikes and smooths one curve the
// way the evaluation of the given method would, without searching peaks.
#pragma once

#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/evaluation_object.hpp"
#include "ostrilo/core/messages.hpp"
#include "ostrilo/smoothing/layer.hpp"

namespace ostrilo {

void DoSmoothIn(int method, COstrilo& eval, const Curve& curve, double ustep, const Curve& y2,
                int preSmooth, int debug, SmoothSlots& slots, MessageList& messages,
                DebugList& debugLines);

}  // namespace ostrilo
