// The C interface of the platform's shared library, libplatform_shared.so.
//
// The static platform layer is copied into every library of the system, so
// whatever must exist once per process (the threads' last errors, windows
// and their queues, window classes, device-notification registrations, the
// timing overrides, the simulated USB bus) lives in this one shared library,
// which every library, test, simulator module and JNI helper links through
// RUNPATH $ORIGIN.  Whichever loads it first, the others share that copy.
#pragma once

#include <stdint.h>

#include "platform/export.hpp"

#ifdef __cplusplus
extern "C" {
#endif

// The calling thread's last error (one value per thread for the process).
API_EXPORT uint32_t platform_last_error(void);
API_EXPORT void platform_set_last_error(uint32_t error);

#ifdef __cplusplus
}
#endif
