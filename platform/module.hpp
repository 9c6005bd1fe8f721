// Module handles, module versions and libraries that live beside a module.
//
// On Windows a library receives its module handle in its load-time entry and
// reads its version from its version resource; here a module handle is the
// address at which the library's ELF image starts, and the version comes
// from the version note that every library of the system carries.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace platform {

using ModuleHandle = const void*;

// The handle of the module that contains `address` (a function or object of
// that module), or null when no loaded module contains it.
ModuleHandle ModuleOf(const void* address);

// The file path of a module, or empty when the handle names none.
std::string ModulePath(ModuleHandle module);

struct ModuleVersion {
  std::array<int, 4> parts{};  // major, minor, build, bug
  std::string product;
};

// The version note of a loaded module, or nothing when the handle names no
// loaded module or the module carries no note.
std::optional<ModuleVersion> ReadModuleVersion(ModuleHandle module);

// "hx110.dll" -> "libhx110.so"; a name that already ends in ".so" is kept.
std::string LinuxLibraryName(const std::string& windowsName);

// The full path of the library named `windowsName` in the directory of the
// module `besideModule` (never the current directory or the search path).
std::string LibraryPathBeside(ModuleHandle besideModule, const std::string& windowsName);

// dlopen of LibraryPathBeside; null when it cannot be loaded.
void* OpenLibraryBeside(ModuleHandle besideModule, const std::string& windowsName);

}  // namespace platform

namespace platform {

// Runs an action when it is destroyed.  Made as a function-local static at
// the moment the action becomes due, it runs when the module holding that
// static ends (its unload, or process exit while it is loaded), before the
// destructors of statics that were built earlier, those of other modules
// included.  Unlike std::atexit, which a sanitizer runtime may take over and
// run only at process exit, after an unloaded module is gone, a static's
// destructor stays tied to its own module.
class ExitAction {
 public:
  explicit ExitAction(void (*action)()) noexcept : action_(action) {}
  ~ExitAction() {
    if (action_ != nullptr) action_();
  }
  ExitAction(const ExitAction&) = delete;
  ExitAction& operator=(const ExitAction&) = delete;

 private:
  void (*action_)();
};

}  // namespace platform
