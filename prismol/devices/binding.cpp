/*
 * Opens an interface library with dlopen and resolves a table of names into entry points kept by
 * index. Bind first drops any earlier binding, Unload or the destructor closes the library, and
 * Abandon only drops the handle.
 */
#include "prismol/devices/binding.hpp"

#include <dlfcn.h>

#include "platform/module.hpp"
#include "prismol/log/console.hpp"

namespace prismol {

LibraryBinding::~LibraryBinding() { Unload(); }

bool LibraryBinding::Bind(const std::string& path, std::span<const BoundName> names) {
  Unload();
  // An empty path skips dlopen and fails like a file that cannot be opened; RTLD_NOW resolves the
  // library's own references at load time.
  module_ = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module_ == nullptr) return false;
  complete_ = true;
  entries_.assign(names.size(), nullptr);
  for (std::size_t i = 0; i < names.size(); ++i) {
    entries_[i] = dlsym(module_, names[i].symbol);
    // The loop goes on past a miss, so each missing name prints its own line and leaves a null
    // entry.
    if (entries_[i] == nullptr) {
      complete_ = false;
      ConsoleLine(std::string(names[i].shortName) + " not found");
    }
  }
  return complete_;
}

void LibraryBinding::Unload() noexcept {
  if (module_ != nullptr) dlclose(module_);
  Abandon();
}

void LibraryBinding::Abandon() noexcept {
  module_ = nullptr;
  complete_ = false;
  entries_.clear();
}

std::string InterfaceLibraryPath(const char* windowsName) {
  // The module holding this function's own code is the library beside which the file is looked
  // for.
  return platform::LibraryPathBeside(
      platform::ModuleOf(reinterpret_cast<const void*>(&InterfaceLibraryPath)), windowsName);
}

}  // namespace prismol
