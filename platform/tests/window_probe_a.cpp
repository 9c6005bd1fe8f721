// Window probe library A: owns a window on its own thread.
#include <jni.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/error.hpp"
#include "platform/export.hpp"
#include "platform/tests/window_probe.h"
#include "platform/thread.hpp"
#include "platform/window.hpp"

namespace {

using namespace platform;

constexpr char kClass[] = "ProbeWindow";

struct Recorded {
  std::uint32_t message;
  std::int32_t code;
  std::intptr_t lParam;
};

// Shared by the caller's thread and the window thread. The mutex guards messages, window, ready
// and classRegistered. changed signals both newly recorded messages and a published window.
struct Probe {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Recorded> messages;
  WindowId window = kNoWindow;
  bool ready = false;
  bool classRegistered = false;
  Thread thread;
};
Probe probe;

// Records each message under the lock, then notifies outside it. On WM_DESTROY it posts the quit
// message, so RunMessageLoop returns on the window thread and the thread can be joined.
std::intptr_t Procedure(WindowId window, std::uint32_t message, std::uintptr_t wParam,
                        std::intptr_t lParam) {
  {
    std::lock_guard lock(probe.mutex);
    probe.messages.push_back({message, CodeFromWParam(wParam), lParam});
  }
  probe.changed.notify_all();
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefaultWindowProcedure(window, message, wParam, lParam);
}

// Registers the class only once per loaded library. A failed registration leaves the flag false,
// so a later call tries again.
bool EnsureClass() {
  std::lock_guard lock(probe.mutex);
  if (!probe.classRegistered) probe.classRegistered = RegisterWindowClass(kClass, &Procedure);
  return probe.classRegistered;
}

void PublishWindow(WindowId window) {
  {
    std::lock_guard lock(probe.mutex);
    probe.window = window;
    probe.ready = true;
  }
  probe.changed.notify_all();
}

}  // namespace

extern "C" API_EXPORT uintptr_t probe_a_start(void) {
  if (!EnsureClass()) return 0;
  {
    std::lock_guard lock(probe.mutex);
    // Resets ready and messages, so a repeated start waits for its own new window and records from
    // an empty list.
    probe.ready = false;
    probe.messages.clear();
  }
  // The thread publishes its window even when creation fails, so that the caller blocked below
  // always wakes. The loop runs only for a window that was created.
  const bool started = probe.thread.Start({"probe-a-window", 1000000}, [] {
    const WindowId window = CreateMessageWindow(kClass);
    PublishWindow(window);
    if (window != kNoWindow) RunMessageLoop();
    // The window is left to the thread's end, which destroys it.
  });
  if (!started) return 0;
  std::unique_lock lock(probe.mutex);
  // Blocks until the window thread has published its window.
  probe.changed.wait(lock, [] { return probe.ready; });
  return probe.window;
}

// Returns 1 as soon as count messages have been recorded in all, or 0 once timeout_ms passes
// first.
extern "C" API_EXPORT int probe_a_wait(size_t count, uint32_t timeout_ms) {
  std::unique_lock lock(probe.mutex);
  return probe.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                [count] { return probe.messages.size() >= count; })
             ? 1
             : 0;
}

// Copies the oldest messages, at most capacity of them, into the three parallel arrays, and
// returns how many it copied.
extern "C" API_EXPORT size_t probe_a_messages(uint32_t* message, int32_t* code, intptr_t* lparam,
                                              size_t capacity) {
  std::lock_guard lock(probe.mutex);
  size_t i = 0;
  for (; i < probe.messages.size() && i < capacity; ++i) {
    message[i] = probe.messages[i].message;
    code[i] = probe.messages[i].code;
    lparam[i] = probe.messages[i].lParam;
  }
  return i;
}

extern "C" API_EXPORT int probe_a_join(void) {
  // Returns 0 when no started thread is left to join.
  if (!probe.thread.Joinable()) return 0;
  probe.thread.Join();
  return 1;
}

// The window is created on a thread that ends without destroying it. The Join comes before the
// read, because the thread writes window.
extern "C" API_EXPORT uintptr_t probe_a_abandon(void) {
  if (!EnsureClass()) return 0;
  WindowId window = kNoWindow;
  Thread thread;
  if (!thread.Start({"probe-a-abandon"}, [&window] { window = CreateMessageWindow(kClass); }))
    return 0;
  thread.Join();
  return window;
}

extern "C" API_EXPORT uint32_t probe_a_register_again(void) {
  if (!EnsureClass()) return LastError();
  return RegisterWindowClass(kClass, &Procedure) ? 0 : LastError();
}

// The same operations for the JVM test (class platformcheck.WindowProbeA).
extern "C" API_EXPORT jlong Java_platformcheck_WindowProbeA_start(JNIEnv*, jclass) {
  return static_cast<jlong>(probe_a_start());
}

extern "C" API_EXPORT jboolean Java_platformcheck_WindowProbeA_await(JNIEnv*, jclass, jint count) {
  // Uses a fixed 10-second bound for the Java caller.
  return probe_a_wait(static_cast<size_t>(count), 10000) != 0 ? JNI_TRUE : JNI_FALSE;
}

// The recorded messages as (message, code, lParam) triples.
extern "C" API_EXPORT jlongArray Java_platformcheck_WindowProbeA_messages(JNIEnv* env, jclass) {
  // Flattened into one array of 3 × the message count: message, code, lParam for each message in
  // turn.
  std::vector<jlong> flat;
  {
    std::lock_guard lock(probe.mutex);
    for (const Recorded& r : probe.messages) {
      flat.insert(flat.end(), {static_cast<jlong>(r.message), static_cast<jlong>(r.code),
                               static_cast<jlong>(r.lParam)});
    }
  }
  jlongArray array = env->NewLongArray(static_cast<jsize>(flat.size()));
  // If NewLongArray returns null, that null is passed back to Java unchanged.
  if (array != nullptr)
    env->SetLongArrayRegion(array, 0, static_cast<jsize>(flat.size()), flat.data());
  return array;
}

extern "C" API_EXPORT jboolean Java_platformcheck_WindowProbeA_join(JNIEnv*, jclass) {
  return probe_a_join() != 0 ? JNI_TRUE : JNI_FALSE;
}
