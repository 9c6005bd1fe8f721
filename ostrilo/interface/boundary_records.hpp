// The way between the engine's records and the plain C layouts of the
// exported functions: the caller's substances in, results and outputs out.
#pragma once

#include "ostrilo/core/engine_records.hpp"
#include "ostrilo/core/records.hpp"
#include "ostrilo/interface/layer.hpp"

namespace ostrilo {

// The caller's nsubs records as a substance list (empty for a null array
// or nsubs <= 0).  A null name or fused-ion name counts as the empty text; a
// null fused-ion array counts as no fused ions.
SubstanceList SubstancesFromArray(const TSubstance* subs, int nsubs);

// The plain arrays of a result.  An empty list leaves out null and count 0;
// the count is set only together with an allocated array.  The arrays are
// released with FreeResultArray and FreeOutputArray (array delete, as
// FreeDoEvalResult does).
void ResultsToArray(const PeakList& list, TResult*& out, int& count);
void OutputsToArray(const OutputList& list, TOutput*& out, int& count);
void FreeResultArray(TResult*& array, int& count) noexcept;
void FreeOutputArray(TOutput*& array, int& count) noexcept;

}  // namespace ostrilo
