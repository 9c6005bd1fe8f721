// The interrupt status of the host thread that calls a native method, read
// and cleared through java.lang.Thread's own methods (no host override
// runs), for nMeasure's first step: an earlier measurement's wake-up that
// lands while that step waits for it is taken back.
#pragma once

#include <jni.h>

#include <optional>

namespace prismol {

// The calling thread's interrupt status when `thread` is the calling
// thread, else nothing (also when the look-up failed; no exception stays
// pending).
std::optional<bool> OwnInterruptStatus(JNIEnv* env, jobject thread) noexcept;

// Clears the calling thread's interrupt status (a clear one stays clear).
void ClearOwnInterrupt(JNIEnv* env) noexcept;

}  // namespace prismol
