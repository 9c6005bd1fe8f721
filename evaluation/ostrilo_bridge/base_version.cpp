#include "evaluation/ostrilo_bridge/base_version.hpp"

#include <dlfcn.h>

namespace ostrilo_bridge {

DllVersionFunction BaseDllVersionFunction(platform::ModuleHandle module) noexcept {
  try {
    // Already loaded as a dependency of the bridge: dlopen only takes another
    // reference, which stays for the life of the process.
    void* library = platform::OpenLibraryBeside(module, "OstriloBase.dll");
    if (library == nullptr) return nullptr;
    return reinterpret_cast<DllVersionFunction>(dlsym(library, "GetDllVersionInfo"));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace ostrilo_bridge
