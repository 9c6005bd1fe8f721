/*
 * Tests turning Windows library names into Linux file names, and finding the loaded library that
 * holds a given address. The second test opens a probe library from the directory named by
 * SYSTEM_LIB_DIR and looks up one of its functions. The handle ModuleOf returns for that address
 * then serves ModulePath, ReadModuleVersion, LibraryPathBeside and OpenLibraryBeside. That test
 * fails at once when the variable is unset.
 */
#include "platform/module.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Empty when SYSTEM_LIB_DIR is unset, which the assertion in the version test turns into a
// failure.
std::string LibDir() {
  const char* dir = std::getenv("SYSTEM_LIB_DIR");
  return dir ? dir : "";
}

// The suffix is matched whatever its case, a bare name gains "lib" and ".so", any directory part
// is dropped, and a name already in Linux form passes unchanged.
TEST(Module, WindowsNamesMapToLinuxFiles) {
  struct Case {
    const char* windows;
    const char* linux;
  } cases[] = {{"hx110.dll", "libhx110.so"},
               {"calibrated.DLL", "libcalibrated.so"},
               {"hx2040", "libhx2040.so"},
               {"C:\\Windows\\hx2040.dll", "libhx2040.so"},
               {"libOstrilo.so", "libOstrilo.so"}};
  for (const auto& c : cases) EXPECT_EQ(platform::LinuxLibraryName(c.windows), c.linux);
}

TEST(Module, VersionNoteOfALoadedLibrary) {
  ASSERT_FALSE(LibDir().empty());
  void* lib = dlopen((LibDir() + "/libplatform_probe.so").c_str(), RTLD_NOW);
  ASSERT_NE(lib, nullptr) << dlerror();
  void* fn = dlsym(lib, "PlatformProbeAnswer");
  ASSERT_NE(fn, nullptr);

  platform::ModuleHandle handle = platform::ModuleOf(fn);
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(platform::ModulePath(handle).find("libplatform_probe.so"), std::string::npos);

  auto version = platform::ReadModuleVersion(handle);
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->product, "platform_probe");
  // Major and minor are folded into one number so that a single comparison checks both, for
  // example 3 and 12 give 3012.
  EXPECT_EQ(version->parts[0] * 1000 + version->parts[1],
            SYSTEM_VERSION_MAJOR * 1000 + SYSTEM_VERSION_MINOR);
  EXPECT_EQ(version->parts[2], SYSTEM_VERSION_BUILD);
  EXPECT_EQ(version->parts[3], SYSTEM_VERSION_BUG);

  // Libraries are looked up beside the module that loads them.
  EXPECT_EQ(platform::LibraryPathBeside(handle, "platform_probe.dll"),
            LibDir() + "/libplatform_probe.so");
  // dlopen of an object that is already loaded returns the same handle and raises its reference
  // count, so both handles are closed below.
  void* again = platform::OpenLibraryBeside(handle, "platform_probe.dll");
  EXPECT_EQ(again, lib);  // the same loaded object
  EXPECT_EQ(platform::OpenLibraryBeside(handle, "no_such_library.dll"), nullptr);
  dlclose(again);
  dlclose(lib);
}

TEST(Module, HandlesOfNoModule) {
  EXPECT_EQ(platform::ModuleOf(nullptr), nullptr);
  EXPECT_FALSE(platform::ReadModuleVersion(nullptr).has_value());
  int onTheStack = 0;
  // A stack address lies in no loaded library, so no version is found for it.
  EXPECT_FALSE(platform::ReadModuleVersion(&onTheStack).has_value());
  EXPECT_TRUE(platform::ModulePath(nullptr).empty());
}

}  // namespace
