#include "prismol/jni/entry_frame.hpp"

#include <atomic>

namespace prismol {

namespace {
// Never destroyed: host threads may still wait for it while the process
// ends, and destroying a condition that has waiters blocks the exit.
platform::RecursiveTimedMutex& jniMutex = *new platform::RecursiveTimedMutex();
std::atomic<const char*> packagePath{kTeskPackagePath};
}  // namespace

platform::RecursiveTimedMutex& JniMutex() noexcept { return jniMutex; }

const char* PackagePath() noexcept { return packagePath.load(); }

void SetPackagePath(const char* path) noexcept { packagePath.store(path); }

std::string PackageClass(const char* simpleName) {
  std::string name = std::string(PackagePath()) + simpleName;
  if (name.size() > kMaxPackageClassCharacters) name.resize(kMaxPackageClassCharacters);
  return name;
}

}  // namespace prismol
