// Stand-ins for the limit-point checks and the base-line constructions that
// BLine calls but that are built in their own units later.  Each behaves as
// the fall-back of the function it stands for:
// Replace a stand-in by calling the real function from BLine and deleting
// the stand-in here.
#pragma once

#include <string>

#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/interface/engine_records.hpp"
#include "ostrilo/interface/messages.hpp"

namespace ostrilo::stand_in {

}  // namespace ostrilo::stand_in
