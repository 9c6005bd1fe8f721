// The demonstration of the system's main roads.  For now it loads every
// library of the system that has been built and prints its version.
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <string>

#include "platform/module.hpp"

int main(int argc, char** argv) {
  std::string libDir = argc > 1 ? argv[1] : ".";
  const char* libraries[] = {"OstriloBase", "Ostrilo",  "OstriloBridge", "Nerrith",
                             "Tamsel",      "Curvix",   "calibrated",    "hx2040",
                             "hx110",       "Prismol",  "Fennick",       "Oskelt"};
  std::printf("Libraries in %s:\n", libDir.c_str());
  for (const char* name : libraries) {
    std::string path = libDir + "/lib" + name + ".so";
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      std::printf("  %-14s not built yet\n", name);
      continue;
    }
    // The load address of the library is its module handle; the handle
    // gives the version note.
    link_map* map = nullptr;
    platform::ModuleHandle handle = nullptr;
    if (dlinfo(lib, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr)
      handle = reinterpret_cast<platform::ModuleHandle>(map->l_addr);
    auto version = platform::ReadModuleVersion(handle);
    if (version)
      std::printf("  %-14s %d.%d.%d.%d\n", name, version->parts[0], version->parts[1],
                  version->parts[2], version->parts[3]);
    else
      std::printf("  %-14s loaded, no version\n", name);
    dlclose(lib);
  }
  return 0;
}
