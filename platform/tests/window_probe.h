// The C exports of the two window probe libraries, which the cross-library
// test loads with dlopen: each is linked with its own copy of the static
// platform layer, like the system's libraries.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Library A: a thread that owns a window of class "ProbeWindow" and runs its
// message loop; the window procedure records each message and ends the loop
// on WM_DESTROY (posting the quit message).
typedef uintptr_t (*probe_a_start_fn)(void);                        // the window, 0 on failure
typedef int (*probe_a_wait_fn)(size_t count, uint32_t timeout_ms);  // 1 when count recorded
typedef size_t (*probe_a_messages_fn)(uint32_t* message, int32_t* code, intptr_t* lparam,
                                      size_t capacity);
typedef int (*probe_a_join_fn)(void);  // 1 when the loop ended and the thread was joined
typedef uintptr_t (*probe_a_abandon_fn)(
    void);  // a window of a thread that ended without destroying it
typedef uint32_t (*probe_a_register_again_fn)(
    void);  // last error of registering "ProbeWindow" again

// Library B: posts, registrations, notifications and timing values, all
// through its own copy of the static layer.
typedef int (*probe_b_post_fn)(uintptr_t window, uint32_t message, int32_t code, intptr_t lparam);
typedef uint32_t (*probe_b_last_error_fn)(void);
typedef uintptr_t (*probe_b_register_fn)(uintptr_t window, const char* device_class);
typedef size_t (*probe_b_notify_fn)(const char* device_class, int arrival);
typedef uint32_t (*probe_b_timing_fn)(const char* name, uint32_t default_ms);  // library "probe_b"
typedef uint32_t (*probe_b_register_class_fn)(const char* name);  // 0 or the last error

#ifdef __cplusplus
}
#endif
