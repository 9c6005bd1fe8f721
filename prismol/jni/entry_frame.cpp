#include "prismol/jni/entry_frame.hpp"

#include <atomic>
#include <chrono>

#include "prismol/devices/window_thread.hpp"

namespace prismol {

namespace {
// Never destroyed: host threads may still wait for it while the process
// ends, and destroying a condition that has waiters blocks the exit.
platform::RecursiveTimedMutex& jniMutex = *new platform::RecursiveTimedMutex();
std::atomic<const char*> packagePath{kTeskPackagePath};
// How often a window thread that waits for the entry mutex looks whether
// its end has begun.
constexpr std::chrono::milliseconds kWindowThreadEntrySlice{10};
// The levels of the entry mutex this thread holds.
thread_local int entryLevels = 0;

bool TakeEntryMutex() noexcept {
  try {
    const std::uint32_t waitMs = kJniMutexWait.Ms();
    if (!WindowThread::OnThisThread()) return jniMutex.LockMs(waitMs);
    // A window thread waits in slices, to see its end begin.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      if (WindowThread::ThisThreadEnding()) return false;
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      if (waitMs != platform::kInfinite && waited.count() >= waitMs) return false;
      if (jniMutex.try_lock_for(kWindowThreadEntrySlice)) {
        if (!WindowThread::ThisThreadEnding()) return true;
        jniMutex.unlock();
        return false;
      }
    }
  } catch (...) {
    return false;
  }
}
}  // namespace

platform::RecursiveTimedMutex& JniMutex() noexcept { return jniMutex; }

bool EnterNative() noexcept {
  if (!TakeEntryMutex()) return false;
  ++entryLevels;
  return true;
}

void LeaveNative() noexcept {
  if (entryLevels > 0) --entryLevels;
  jniMutex.unlock();
}

bool InsideNative() noexcept { return entryLevels > 0; }

const char* PackagePath() noexcept { return packagePath.load(); }

void SetPackagePath(const char* path) noexcept { packagePath.store(path); }

std::string PackageClass(const char* simpleName) {
  std::string name = std::string(PackagePath()) + simpleName;
  if (name.size() > kMaxPackageClassCharacters) name.resize(kMaxPackageClassCharacters);
  return name;
}

}  // namespace prismol
