/* The C interface of libhx2040: spectrometers of the newer electronics over
 * serial ports and USB.
 *
 * A device handle is handed out by the library for each listed device (1 to
 * 999, cyclically); 1000 means no device and, passed to a per-device
 * function, the current device (the first listed one, activated when
 * nothing is current).  Every function returns a 32-bit int; before
 * HMQ_Init and after HMQ_Done the functions that need the device list
 * answer -20 (HMQ_Deactivate and HMQ_Register 0, HMQ_GetHandleFromSerial
 * 1000).  A per-device function answers -4 for a handle that is not listed
 * or whose device is not activated, and passes the device's own codes on
 * (-3 not ready, -5 command pending, -9 wrong size, -7 wrong access code).
 * A null pointer argument gives -1 (1000, 0 or -18 where those are the
 * function's neutral answer).
 *
 * A window is a message window of the platform (its id); measurement
 * results arrive there as WM_MEASREADY (1025, lParam the handle), resets as
 * WM_DEVICERESET (1027, wParam the reason). */
#ifndef SPECTROMETER_HX2040_HX2040_H
#define SPECTROMETER_HX2040_HX2040_H

#include <stdint.h>

#include "platform/export.hpp"
#include "spectrometer/hx2040/hx2040_records.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uintptr_t HMQ_Window;

/* Number of listed devices, -3 when none, 0 after a failure.  port -1: USB
 * and every serial port; 0: USB only; n > 0: serial port COMn only; other
 * negative values: every serial port. */
API_EXPORT int HMQ_Init(short port);
API_EXPORT int HMQ_Done(void);
API_EXPORT int HMQ_GetNrOfDevices(void);
/* Number of entries written, or 0 with *requiredSize set when listSize is
 * below 75 bytes per entry. */
API_EXPORT int HMQ_GetList(unsigned listSize, unsigned* requiredSize, DeviceIdentity* list);
/* Handle, or 1000 when the serial (at the start of *device) cannot be
 * activated. */
API_EXPORT int HMQ_Activate(const DeviceIdentity* device);
API_EXPORT int HMQ_Deactivate(int handle);
API_EXPORT int HMQ_GetHandleFromSerial(const char* serial);
API_EXPORT int HMQ_Register(HMQ_Window window);
API_EXPORT int HMQ_PrepareMeasure(int handle, const MeasConfig* config);
API_EXPORT int HMQ_Measure(int handle, HMQ_Window window, unsigned short nrOfMeasurements);
API_EXPORT int HMQ_GetLambda(int handle, double* lambda);
API_EXPORT int HMQ_GetNumPixels(int handle, unsigned short* count);
API_EXPORT int HMQ_GetParameter(int handle, unsigned size, unsigned* requiredSize,
                                DeviceConfig* config);
API_EXPORT int HMQ_GetSecure(int handle, unsigned size, const char* accessCode,
                             unsigned* requiredSize, void* buffer);
API_EXPORT int HMQ_GetScopeData(int handle, unsigned* timeLabel, double* values);
API_EXPORT int HMQ_GetSaturatedPixels(int handle, unsigned char* flags);
API_EXPORT int HMQ_GetAnalogIn(int handle, unsigned char port, float* value);
API_EXPORT int HMQ_GetDigIn(int handle, unsigned char port, unsigned char* value);
/* The library's version "major.minor.build.bug" (at most 15 characters):
 * 0, or -18 with "0.0.0.0" when it cannot be read. */
API_EXPORT int HMQ_GetDLLVersion(char* version);
API_EXPORT int HMQ_GetVersionInfo(int handle, char* fpga, char* firmware, char* library);
API_EXPORT int HMQ_SaveSpectraToSDCard(int handle, unsigned char a, unsigned char b,
                                       const unsigned char* bytes6, int n);
API_EXPORT int HMQ_SetParameter(int handle, const DeviceConfig* config);
API_EXPORT int HMQ_SetSecure(int handle, const char* accessCode, const void* buffer);
API_EXPORT int HMQ_SetAnalogOut(int handle, unsigned char port, float value);
API_EXPORT int HMQ_SetDigOut(int handle, unsigned char port, unsigned char value);
API_EXPORT int HMQ_PollScan(int handle);
API_EXPORT int HMQ_SetPwmOut(int handle, int port, int frequency, int dutyCycle);
API_EXPORT int HMQ_StopMeasure(int handle);
API_EXPORT int HMQ_SetSyncMode(int handle, unsigned char enable);
API_EXPORT int HMQ_GetFileSize(int handle, const char* name, unsigned* size);
API_EXPORT int HMQ_GetFile(int handle, const char* name, void* buffer, int size);
API_EXPORT int HMQ_GetFirstFile(int handle, char* name);
API_EXPORT int HMQ_GetNextFile(int handle, const char* previous, char* name);
API_EXPORT int HMQ_DeleteFile(int handle, const char* name);
API_EXPORT int HMQ_SetPrescanMode(int handle, unsigned char on);
API_EXPORT int HMQ_UseHighResAdc(int handle, unsigned char on);
API_EXPORT int HMQ_GetFirstDirectory(int handle, char* name);
API_EXPORT int HMQ_GetNextDirectory(int handle, const char* previous, char* name);
API_EXPORT int HMQ_DeleteDirectory(int handle, const char* name);
API_EXPORT int HMQ_SetDirectory(int handle, const unsigned char* directory);
API_EXPORT int HMQ_GetDarkPixelData(int handle, double* values);

#ifdef __cplusplus
}
#endif

#endif
