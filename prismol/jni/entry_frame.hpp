// The entry frame of every native method of the bridge: the process's
// recursive timed entry mutex, held for the whole call, and the path of the
// Java package that was entered (the classes the call builds or calls back
// are looked up in it).
#pragma once

#include <jni.h>

#include <exception>
#include <string>
#include <type_traits>

#include "platform/sync.hpp"
#include "platform/timing.hpp"

namespace prismol {

// How long a native call waits for the entry mutex.
inline constexpr platform::Timing kJniMutexWait{"prismol", "jniMutexWait", 60000};

// The two host packages.
inline constexpr const char* kTeskPackagePath = "de/tesk/device/foreigndevices/spectrometer/";
inline constexpr const char* kPlovPackagePath = "plov/comp/devmgmt/spectrometer/";

// At most this many characters of a class name are used.
inline constexpr std::size_t kMaxPackageClassCharacters = 99;

// The process's entry mutex, made when the library is loaded.
platform::RecursiveTimedMutex& JniMutex() noexcept;

// Takes the entry mutex for a native call, waiting at most kJniMutexWait;
// false when the call must not run.  A window thread that is being ended
// (a host handler calling back while nExit waits for that thread, holding
// the mutex) gets false at once, also while it waits: the stopping thread
// holds the mutex until the window thread has ended.
bool EnterNative() noexcept;
// Releases one level of the entry mutex that EnterNative took.
void LeaveNative() noexcept;
// Whether this thread holds the entry mutex (is inside a native call).
bool InsideNative() noexcept;

// The path of the package entered last (set under the entry mutex); the
// first package's path before any call.
const char* PackagePath() noexcept;
void SetPackagePath(const char* path) noexcept;

// "<packagePath><simpleName>", cut to kMaxPackageClassCharacters.
std::string PackageClass(const char* simpleName);

// Waits for the entry mutex (EnterNative); on a time-out, or on a window
// thread being ended, the neutral result (0, false, null, nothing) and
// nothing else runs (for the list natives the result a call on an ended
// instance gets).  Otherwise records the package, runs the implementation
// and releases the mutex.  No exception leaves.
template <class R, class... P, class... A>
R EntryFrame(const char* packagePath, R (*implementation)(JNIEnv*, P...), JNIEnv* env,
             A... args) noexcept {
  if (!EnterNative()) {
    if constexpr (std::is_void_v<R>) {
      return;
    } else {
      return R{};
    }
  }
  SetPackagePath(packagePath);
  if constexpr (std::is_void_v<R>) {
    try {
      implementation(env, args...);
    } catch (...) {
    }
    LeaveNative();
  } else {
    R result{};
    try {
      result = implementation(env, args...);
    } catch (...) {
      result = R{};
    }
    LeaveNative();
    return result;
  }
}

}  // namespace prismol
