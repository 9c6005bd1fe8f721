/* Instruments of the model for the tests of libFennick's faces: plugged
 * into the process's simulated bus (bus 8, root port `port`) and scripted
 * from a C program, or from Java through fennickcheck.Models.  Test only. */
#ifndef FENNICK_TEST_MODELS_H
#define FENNICK_TEST_MODELS_H

#include "platform/export.hpp"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 plugged, else the bus's refusal. */
API_EXPORT int models_plug(int port);
API_EXPORT void models_unplug(int port);
API_EXPORT int models_emit(int port, int count);
API_EXPORT int models_pending_interrupt(int port);
API_EXPORT void models_vendor_in_limit(int port, int limit);
API_EXPORT void models_zero_length_after_echo(int port, int on);
API_EXPORT void models_echo(int port, int on);
/* On: bulk OUT transfers stay pending at the instrument (it takes no data). */
API_EXPORT void models_hold_out(int port, int on);
API_EXPORT int models_pending_out(int port);
/* The vendor OUT requests recorded; the last one's fields and data stage
 * (at most capacity bytes; its length is returned, -1 when there is none). */
API_EXPORT int models_vendor_outs(int port);
API_EXPORT int models_last_vendor_out(int port, int* request, int* value, int* index,
                                      unsigned char* data, int capacity);
/* Timing overrides of the libraries ("fennick.readTimeout=50"); 0 when taken. */
API_EXPORT int models_timing(const char* settings);

#ifdef __cplusplus
}
#endif

#endif
