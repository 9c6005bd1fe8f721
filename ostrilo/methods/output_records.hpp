// Output records: each peak stated in axis units (potentials, or times),
// position x becoming ustart + (x - 1) * ustep.
#pragma once

#include "ostrilo/core/engine_records.hpp"
#include "ostrilo/methods/layer.hpp"

namespace ostrilo {

// The output record of one peak: positions converted, the area multiplied
// by ustep and the derivative span divided by it.
Output MakeOutput(double ustart, double ustep, const Result& peak);

// Stores in `out` a new list with the output of every peak, in order.
void MakeOutputs(const PeakList& peaks, OutputList& out, double ustart, double ustep);

}  // namespace ostrilo
