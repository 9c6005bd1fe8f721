// Small operations on records that many steps share: deep copies, the
// look-up of a substance by name, the base line of a flat coordinate list,
// the fused-ion test, the base-line comparison behind the fused-neighbour
// warning and a search in a position list.
#pragma once

#include <string>

#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/engine_records.hpp"
#include "ostrilo/core/int_conversion.hpp"  // CeilToInt: checked ceiling
#include "ostrilo/core/tolerant.hpp"        // the tolerant comparisons

namespace ostrilo {

// Deep copies: the records own their texts and points, so the target shares
// nothing with the source.
void CopyResult(Result& target, const Result& source);
void CopyOutput(Output& target, const Output& source);
void CopySubstance(Substance& target, const Substance& source);
// A new list with a copy of every record (an absent list gives an empty one).
void CopySubstanceList(const SubstanceList& list, SubstanceList& out);

// From x1, y1, x2, y2, ...: startX = x1, endX = the last x, one point per
// complete (x, y) pair.  An unpaired trailing value of an odd list is
// ignored.  An empty list throws the out-of-range text, a list of one value
// the one-based text.
void BaseLineFromList(BaseLine& line, const Curve& list);

// The one-based position of the first record named `name` (ASCII case
// ignored).  -1, after the debug line "Error in GetSubsProp. Name='<name>'"
// (written whatever the debug word), when there is none.  -1 is a "not
// found", never an index.
int GetSubsProp(DebugList& debugLines, const SubstanceList& list, const std::wstring& name);

// True when ionName is one of the fused ions of the substance named
// substanceName (ASCII case ignored).  A substance that is not in the list
// has no fused ions (its look-up writes the debug line of GetSubsProp).
bool IsFusedIon(DebugList& debugLines, const SubstanceList& substances,
                const std::wstring& substanceName, const std::wstring& ionName);

// False when the point counts differ or when any compared pair (startX,
// endX, then x and y of every point) is equal to 15 digits; true otherwise.
bool CompareBaseLines(const BaseLine& a, const BaseLine& b);

// True when some element equals v.
bool ContainsInt(PositionList list, int v);

}  // namespace ostrilo
