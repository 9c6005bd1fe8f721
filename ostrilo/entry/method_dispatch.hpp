// The dispatch of DoEvalIn: which base-line types each method allows, and a
// table of the seven drivers behind one calling form.  The standard table
// calls DoVA .. DoPSA; tests hand DoEvalIn a table of their own.
#pragma once

#include <array>

#include "ostrilo/core/domain_numbers.hpp"
#include "ostrilo/entry/evaluation.hpp"
#include "ostrilo/entry/layer.hpp"
#include "ostrilo/methods/driver_call.hpp"

namespace ostrilo {

// Entry m - 1 drives method m.
using MethodDriverTable = std::array<MethodDriver, kMethodCount>;

const MethodDriverTable& StandardDrivers();

// Method 1 and 7: 1 to 14; 2 and 3: 15 to 18; 4: any value; 5: 1, 2;
// 6: 1, 2, 11 to 14.
bool BaseLineTypeAllowed(int method, int type);

// DoEvalIn with the drivers of `drivers` in place of the standard ones.
void DoEvalIn(int method, COstrilo& eval, const Curve& curve, double ustart, double uend,
              const SubstanceList& substances, int preSmooth, int yAxisFlag, int debug,
              const Curve& y2, EvalSlots& slots, MessageList& messages, DebugList& debugLines,
              const MethodDriverTable& drivers);

}  // namespace ostrilo
