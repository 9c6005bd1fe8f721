// Window probe library B: reaches library A's window only through the
// process-wide windows of the platform's shared library.
#include <jni.h>

#include "platform/device_notification.hpp"
#include "platform/error.hpp"
#include "platform/export.hpp"
#include "platform/tests/window_probe.h"
#include "platform/timing.hpp"
#include "platform/window.hpp"

namespace {

// Only hands each message to the default procedure. It exists so that probe_b_register_class has a
// procedure to register under a name.
std::intptr_t Procedure(platform::WindowId window, std::uint32_t message, std::uintptr_t wParam,
                        std::intptr_t lParam) {
  return platform::DefaultWindowProcedure(window, message, wParam, lParam);
}

}  // namespace

extern "C" API_EXPORT int probe_b_post(uintptr_t window, uint32_t message, int32_t code,
                                       intptr_t lparam) {
  // WParamFromCode sign-extends negative codes, as a Windows post would. The function returns 1 or
  // 0, and the error is read through probe_b_last_error.
  return platform::PostMessage(window, message, platform::WParamFromCode(code), lparam) ? 1 : 0;
}

// Reads the last error through library B's own copy of the static layer.
extern "C" API_EXPORT uint32_t probe_b_last_error(void) { return platform::LastError(); }

extern "C" API_EXPORT uintptr_t probe_b_register(uintptr_t window, const char* device_class) {
  return platform::RegisterDeviceNotification(window, device_class);
}

// Any nonzero arrival means arrival, and 0 means removal. The result is the number of windows that
// were notified.
extern "C" API_EXPORT size_t probe_b_notify(const char* device_class, int arrival) {
  return platform::NotifyDeviceChange(device_class, arrival != 0
                                                        ? platform::DeviceChange::kArrival
                                                        : platform::DeviceChange::kRemoval);
}

extern "C" API_EXPORT uint32_t probe_b_timing(const char* name, uint32_t default_ms) {
  // Looks up name under library "probe_b", handing default_ms to Timing as its default.
  return platform::Timing{"probe_b", name, default_ms}.Ms();
}

extern "C" API_EXPORT uint32_t probe_b_register_class(const char* name) {
  // Returns 0 on success, otherwise the last error.
  return platform::RegisterWindowClass(name, &Procedure) ? 0 : platform::LastError();
}

// The same operations for the JVM test (class platformcheck.WindowProbeB).
extern "C" API_EXPORT jboolean Java_platformcheck_WindowProbeB_post(JNIEnv*, jclass, jlong window,
                                                                    jint message, jint code,
                                                                    jlong lparam) {
  return probe_b_post(static_cast<uintptr_t>(window), static_cast<uint32_t>(message), code,
                      static_cast<intptr_t>(lparam)) != 0
             ? JNI_TRUE
             : JNI_FALSE;
}

extern "C" API_EXPORT jint Java_platformcheck_WindowProbeB_lastError(JNIEnv*, jclass) {
  return static_cast<jint>(probe_b_last_error());
}

extern "C" API_EXPORT jboolean Java_platformcheck_WindowProbeB_registerAndNotify(JNIEnv*, jclass,
                                                                                 jlong window) {
  constexpr char kClass[] = "{7DC6D4C1-A685-11D5-9CFB-00010228FCFB}";
  const platform::NotificationId registration =
      probe_b_register(static_cast<uintptr_t>(window), kClass);
  // The checks short-circuit: the registration must succeed first. Then the arrival and the
  // removal must each reach exactly one window, and unregistering is attempted only after that.
  const bool posted = registration != platform::kNoNotification && probe_b_notify(kClass, 1) == 1 &&
                      probe_b_notify(kClass, 0) == 1;
  return posted && platform::UnregisterDeviceNotification(registration) ? JNI_TRUE : JNI_FALSE;
}
