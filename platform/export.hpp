// Marks the functions and classes that a library exports; everything else
// stays hidden (the libraries are built with -fvisibility=hidden).
#pragma once

#define API_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define API_EXTERN_C extern "C" API_EXPORT
#else
#define API_EXTERN_C API_EXPORT
#endif
