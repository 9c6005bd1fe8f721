// One last error per thread for the whole process.
#include "platform/process_state.hpp"

namespace {
thread_local uint32_t lastError = 0;
}

extern "C" uint32_t platform_last_error(void) { return lastError; }

extern "C" void platform_set_last_error(uint32_t error) { lastError = error; }
