// A library that exports one function, so that tests can load it, find its
// module handle and read its version note.
#include "platform/export.hpp"

API_EXTERN_C int PlatformProbeAnswer() { return 42; }
