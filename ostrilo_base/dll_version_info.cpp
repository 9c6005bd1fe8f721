// GetDllVersionInfo of the library this file is built into.  OstriloBase and
// Ostrilo both compile it: each exports the function under its own symbol
// version and reports its own module.
#include "ostrilo_base/ostrilo_base.hpp"
#include "platform/module.hpp"

namespace {

// The library's module handle, stored when it is loaded (taken from an
// object of its own: an exported name could resolve to the other library
// that exports GetDllVersionInfo).
const char moduleAnchor = 0;
const platform::ModuleHandle thisModule = platform::ModuleOf(&moduleAnchor);

}  // namespace

void GetDllVersionInfo(int* major, int* minor, int* build, int* bug) noexcept {
  int version[4];
  GetModulVersion(thisModule, version);
  if (major != nullptr) *major = version[0];
  if (minor != nullptr) *minor = version[1];
  if (build != nullptr) *build = version[2];
  if (bug != nullptr) *bug = version[3];
}
