// The C interface of the platform's shared library, libplatform_shared.so.
//
// The static platform layer is copied into every library of the system, so
// whatever must exist once per process (the threads' last errors, windows
// and their queues, window classes, device-notification registrations, the
// timing overrides, the simulated USB bus) lives in this one shared library,
// which every library, test, simulator module and JNI helper links through
// RUNPATH $ORIGIN.  Whichever loads it first, the others share that copy.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/export.hpp"

#ifdef __cplusplus
extern "C" {
#endif

// The calling thread's last error (one value per thread for the process).
API_EXPORT uint32_t platform_last_error(void);
API_EXPORT void platform_set_last_error(uint32_t error);

// --- Windows and their queues (see platform/window.hpp for the contracts).
// Functions returning int give 1 on success and 0 on failure, with the
// calling thread's last error set.

typedef intptr_t (*platform_window_proc)(uintptr_t window, uint32_t message, uintptr_t wparam,
                                         intptr_t lparam);

typedef struct platform_message {
  uintptr_t window;
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
} platform_message;

// Classes per module (any address identifying the module), names of name_length
// bytes compared ASCII-case-insensitively: kClassAlreadyExists twice,
// kInvalidParameter empty.
API_EXPORT int platform_class_register(const void* module, const char* name, size_t name_length,
                                       platform_window_proc procedure);
// kClassDoesNotExist when the module has no such class.
API_EXPORT int platform_class_unregister(const void* module, const char* name, size_t name_length);

// A new window of the calling thread (0 with kCannotFindWindowClass for an
// unknown class).
API_EXPORT uintptr_t platform_window_create(const void* module, const char* class_name,
                                            size_t name_length);
// The window's procedure, null for an unknown or destroyed window.
API_EXPORT platform_window_proc platform_window_procedure(uintptr_t window);
// Marks a window of the calling thread as being destroyed: kInvalidWindowHandle
// unknown, destroyed or already being destroyed; kAccessDenied owned by another
// thread.
API_EXPORT int platform_window_begin_destroy(uintptr_t window);
// Ends a window marked by platform_window_begin_destroy: drops its queued
// messages and its notification registrations.
API_EXPORT void platform_window_end_destroy(uintptr_t window);
// Whether the id names a live window (one being destroyed counts as live).
API_EXPORT int platform_window_exists(uintptr_t window);
// Queues a message: kInvalidWindowHandle unknown/destroyed, kNotEnoughQuota
// queue full.
API_EXPORT int platform_window_post(uintptr_t window, uint32_t message, uintptr_t wparam,
                                    intptr_t lparam);
// Marks WM_QUIT for the calling thread.
API_EXPORT void platform_post_quit(int32_t exit_code);

#define PLATFORM_NEXT_MESSAGE 0
#define PLATFORM_NEXT_QUIT 1
#define PLATFORM_NEXT_TIMEOUT 2
// The calling thread's next message, waiting at most timeout_ms
// (0xFFFFFFFF: without limit).
API_EXPORT int platform_next_message(platform_message* out, uint32_t timeout_ms);

// --- Device-change notifications (see platform/device_notification.hpp).
// A new registration id, 0 with kInvalidWindowHandle (unknown window) or
// kInvalidParameter (empty class).
API_EXPORT uintptr_t platform_notification_register(uintptr_t window, const char* device_class,
                                                    size_t class_length);
// kInvalidHandle for an unknown registration.
API_EXPORT int platform_notification_unregister(uintptr_t registration);
// Posts WM_DEVICECHANGE (wparam = change, lparam 0) per matching
// registration; returns the number queued.
API_EXPORT size_t platform_notify_device_change(const char* device_class, size_t class_length,
                                                uintptr_t change);

// --- Timing overrides (see platform/timing.hpp).
// The value in effect for library.name with the given default.
API_EXPORT uint32_t platform_timing_ms(const char* library, const char* name, uint32_t default_ms);
// Replaces the test overrides (syntax of SYSTEM_TIMING; null or empty removes
// them): kInvalidParameter and nothing changed for a malformed item.
API_EXPORT int platform_timing_override(const char* settings);

#ifdef __cplusplus
}
#endif
