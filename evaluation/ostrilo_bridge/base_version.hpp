// GetDllVersionInfo of OstriloBase.  Ostrilo exports a function of the same
// name (its own version), so the bridge binds OstriloBase's explicitly: the
// library beside the bridge, opened by its full path, and the symbol looked up
// in it, whatever order the two libraries were loaded in.
#pragma once

#include "platform/module.hpp"

namespace ostrilo_bridge {

using DllVersionFunction = void (*)(int* major, int* minor, int* build, int* bug);

// The function in the OstriloBase library that lies beside `module`, or
// null when that library or the name cannot be found.
DllVersionFunction BaseDllVersionFunction(platform::ModuleHandle module) noexcept;

}  // namespace ostrilo_bridge
