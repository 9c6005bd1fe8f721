// Module versions: read from the version note of a loaded module (the
// library's own GetDllVersionInfo is in dll_version_info.cpp).
#include "ostrilo_base/ostrilo_base.hpp"
#include "platform/module.hpp"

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
