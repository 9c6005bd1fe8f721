// Module versions: read from the version note of a loaded module.
#include "ostrilo_base/ostrilo_base.hpp"
#include "platform/module.hpp"

namespace {

// The library's module handle, stored when it is loaded (taken from an
// object of its own: an exported name could resolve to the other library
// that exports GetDllVersionInfo).
const char moduleAnchor = 0;
const platform::ModuleHandle thisModule = platform::ModuleOf(&moduleAnchor);

}  // namespace

int GetModulVersion(const void* module, int version[4]) noexcept {
  if (version == nullptr) return 0;
  for (int i = 0; i < 4; ++i) version[i] = 0;
  try {
    auto found = platform::ReadModuleVersion(module);
    if (!found) return 0;
    for (int i = 0; i < 4; ++i) version[i] = found->parts[i];
    return 1;
  } catch (...) {
    return 0;
  }
}

void GetDllVersionInfo(int* major, int* minor, int* build, int* bug) noexcept {
  int version[4];
  GetModulVersion(thisModule, version);
  if (major != nullptr) *major = version[0];
  if (minor != nullptr) *minor = version[1];
  if (build != nullptr) *build = version[2];
  if (bug != nullptr) *bug = version[3];
}
