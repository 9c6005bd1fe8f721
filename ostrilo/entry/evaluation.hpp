// The entries behind DoEval and DoSmooth: DoEvalIn here, DoSmoothIn in the
// smoothing folder.
#pragma once

#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/engine_records.hpp"
#include "ostrilo/core/evaluation_object.hpp"
#include "ostrilo/core/messages.hpp"
#include "ostrilo/entry/layer.hpp"
#include "ostrilo/smoothing/do_smooth.hpp"

namespace ostrilo {

void DoEvalIn(int method, COstrilo& eval, const Curve& curve, double ustart, double uend,
              const SubstanceList& substances, int preSmooth, int yAxisFlag, int debug,
              const Curve& y2, EvalSlots& slots, MessageList& messages, DebugList& debugLines);

}  // namespace ostrilo
