/* The C interface of libhx110: spectrometers of the older electronics on
 * serial ports COM1 to COM4 and on USB.
 *
 * HMQ_Init finds the spectrometers, HMQ_GetList lists them by serial number,
 * HMQ_Activate hands out a device handle (0 to 999; 1000: none).  The
 * HMQ_M_ functions take that handle first; each has a form without the
 * prefix and without the handle that acts on the current device (the last
 * activated one; when none is, the first listed device, connected then).
 *
 * Results: -1000 for a handle that names no device, a device that is not
 * connected, a refused or failed command and a null pointer argument; -1100
 * for a channel not below the device's channel count; -1011 while no data is
 * ready; -1013 smoothing width too large; -1104 stored scan index; -1105
 * store-to-RAM while busy or triggered externally; -1106 store-to-RAM
 * without that firmware, or a version that cannot be read.
 *
 * A window is a message window of the platform (its id); a measurement's end
 * arrives there as WM_MEASREADY (1025) with wParam 0, -1000, -1011 or -1012
 * and lParam the device handle.  Device arrival and removal arrive at a
 * window given to HMQ_Register as WM_DEVICECHANGE. */
#ifndef SPECTROMETER_HX110_HX110_H
#define SPECTROMETER_HX110_HX110_H

#include <stdint.h>

#include "platform/export.hpp"

#ifdef __cplusplus
extern "C" {
#endif

typedef uintptr_t HMQ_Window;

/* One entry of HMQ_GetList: the serial number as a zero-terminated text of
 * at most 9 characters (bytes after its zero are not written), then the
 * status: 1 available, 2 activated by this application. */
#pragma pack(push, 1)
typedef struct DeviceSerialEntry {
  char SerialNumber[10];
  uint8_t Status;
} DeviceSerialEntry;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(DeviceSerialEntry) == 11, "DeviceSerialEntry is 11 bytes");
#else
_Static_assert(sizeof(DeviceSerialEntry) == 11, "DeviceSerialEntry is 11 bytes");
#endif

/* --- Library and list ------------------------------------------------------ */
/* port -1: COM1 to COM4, then USB; 0: USB only; n: COMn only.  The port
 * number of the last spectrometer found (0 on USB), or -1000 when none. */
API_EXPORT int HMQ_Init(int port);
/* Closes every device and empties the list; 0. */
API_EXPORT int HMQ_Done(void);
/* Brings the list up to date; the number of entries written, or 0 with
 * *required = count x 11 when size is too small. */
API_EXPORT int HMQ_GetList(unsigned size, unsigned* required, DeviceSerialEntry* entries);
/* The device handle, or 1000. */
API_EXPORT int HMQ_Activate(const char* serial);
/* 1, or 0 for a handle that is not listed. */
API_EXPORT int HMQ_Deactivate(int handle);
/* Non-zero when every transport registered the window. */
API_EXPORT int HMQ_Register(HMQ_Window window);
/* 0 and the library's version "major.minor.build.bug" (at most 15
 * characters), or -1106. */
API_EXPORT int HMQ_GetDLLVersion(char* version);

/* --- Per device ------------------------------------------------------------ */
API_EXPORT int HMQ_M_Measure(int handle, int integrationTime, int averages, HMQ_Window window);
API_EXPORT int HMQ_M_MeasureByInterval(int handle, int integrationTime, int averages, int interval,
                                       HMQ_Window window);
API_EXPORT void HMQ_M_StopInterval(int handle);
/* 1 when WM_MEASREADY was posted since the last poll, else 0. */
API_EXPORT int HMQ_M_PollScan(int handle);
API_EXPORT int HMQ_M_GetScopeData(int handle, unsigned char channel, double* values);
API_EXPORT int HMQ_M_GetSaturatedPixels(int handle, unsigned char channel, int* flags);
API_EXPORT int HMQ_M_GetMultiScopeData(int handle, unsigned scan, unsigned* label, double* values);
/* values: one per detector pixel. */
API_EXPORT int HMQ_M_GetLambda(int handle, unsigned char channel, double* lambda);
API_EXPORT int HMQ_M_GetNumPixels(int handle, int* pixels);
API_EXPORT int HMQ_M_GetNumChannels(int handle, unsigned char* channels);
API_EXPORT int HMQ_M_GetGain(int handle, unsigned char channel, int* gain);
API_EXPORT int HMQ_M_GetOffset(int handle, unsigned char channel, int* offset);
API_EXPORT int HMQ_M_GetWLCoef(int handle, unsigned char channel, float coefficients[5]);
API_EXPORT int HMQ_M_GetStartStopPixel(int handle, unsigned char channel, short* start,
                                       short* stop);
/* name: 16, 20, 16, 17 or 8 bytes for types 0, 1, 2, 3 and any other. */
API_EXPORT int HMQ_M_GetDetectorType(int handle, unsigned char* type, char* name);
API_EXPORT int HMQ_M_GetSerialNumber(int handle, char serial[10]);
API_EXPORT int HMQ_M_GetFirmwareVersion(int handle, char firmware[5]);
API_EXPORT int HMQ_M_GetIDNumber(int handle, char id[3]);
API_EXPORT int HMQ_M_GetDigIn(int handle, unsigned char* inputs);
API_EXPORT int HMQ_M_SetDigOut(int handle, unsigned char port, unsigned char value);
API_EXPORT int HMQ_M_SetPixelSelection(int handle, unsigned char channel, unsigned short first,
                                       unsigned short last);
API_EXPORT int HMQ_M_SetExternalTrigger(int handle, unsigned char on);
API_EXPORT int HMQ_M_SetFixedStrobe(int handle, unsigned char on);
API_EXPORT int HMQ_M_SetStrobeControl(int handle, unsigned short value);
API_EXPORT int HMQ_M_SetIntegrationDelay(int handle, int delay);
/* mode: its low 8 bits (0 off, 1 detect, 2 correct). */
API_EXPORT int HMQ_M_SetSaturationDetection(int handle, int mode);
API_EXPORT int HMQ_M_CorrectDynamicDark(int handle, unsigned char enable, int value);
API_EXPORT int HMQ_M_SetSmoothing(int handle, unsigned char channel, unsigned short halfWidth,
                                  int unused);
/* *count: the scans asked for, then those granted. */
API_EXPORT int HMQ_M_SetStoreToRAM(int handle, unsigned* count);
/* text: at most 16 characters stored with the record (NULL: none). */
API_EXPORT int HMQ_M_SetGain(int handle, unsigned char channel, int gain, char* text);
API_EXPORT int HMQ_M_SetOffset(int handle, unsigned char channel, int offset, char* text);
API_EXPORT int HMQ_M_SetWLCoef(int handle, unsigned char channel, const float coefficients[5],
                               char* text);
API_EXPORT int HMQ_M_SetStartStopPixel(int handle, unsigned char channel, short start, short stop,
                                       char* text);
API_EXPORT int HMQ_M_SetNumChannels(int handle, unsigned char channels, char* text);
/* Always 0; nothing happens. */
API_EXPORT int HMQ_M_SetNumPixels(int handle, int pixels, int unused);

/* --- The current device ---------------------------------------------------- */
API_EXPORT int HMQ_Measure(int integrationTime, int averages, HMQ_Window window);
API_EXPORT int HMQ_MeasureByInterval(int integrationTime, int averages, int interval,
                                     HMQ_Window window);
API_EXPORT void HMQ_StopInterval(void);
API_EXPORT int HMQ_PollScan(void);
API_EXPORT int HMQ_GetScopeData(unsigned char channel, double* values);
API_EXPORT int HMQ_GetSaturatedPixels(unsigned char channel, int* flags);
API_EXPORT int HMQ_GetMultiScopeData(unsigned scan, unsigned* label, double* values);
API_EXPORT int HMQ_GetLambda(unsigned char channel, double* lambda);
API_EXPORT int HMQ_GetNumPixels(int* pixels);
API_EXPORT int HMQ_GetNumChannels(unsigned char* channels);
API_EXPORT int HMQ_GetGain(unsigned char channel, int* gain);
API_EXPORT int HMQ_GetOffset(unsigned char channel, int* offset);
API_EXPORT int HMQ_GetWLCoef(unsigned char channel, float coefficients[5]);
API_EXPORT int HMQ_GetStartStopPixel(unsigned char channel, short* start, short* stop);
API_EXPORT int HMQ_GetDetectorType(unsigned char* type, char* name);
API_EXPORT int HMQ_GetSerialNumber(char serial[10]);
API_EXPORT int HMQ_GetFirmwareVersion(char firmware[5]);
API_EXPORT int HMQ_GetIDNumber(char id[3]);
API_EXPORT int HMQ_GetDigIn(unsigned char* inputs);
/* value: its low 8 bits. */
API_EXPORT int HMQ_SetDigOut(unsigned char port, int value);
API_EXPORT int HMQ_SetPixelSelection(unsigned char channel, unsigned short first,
                                     unsigned short last);
/* on: its low 8 bits. */
API_EXPORT int HMQ_SetExternalTrigger(int on);
API_EXPORT int HMQ_SetFixedStrobe(int on);
API_EXPORT int HMQ_SetStrobeControl(unsigned short value);
API_EXPORT int HMQ_SetIntegrationDelay(int delay);
API_EXPORT int HMQ_SetSaturationDetection(int mode);
API_EXPORT int HMQ_CorrectDynamicDark(unsigned char enable, int value);
API_EXPORT int HMQ_SetSmoothing(unsigned char channel, unsigned short halfWidth, int unused);
API_EXPORT int HMQ_SetStoreToRAM(unsigned* count);
API_EXPORT int HMQ_SetGain(unsigned char channel, int gain, char* text);
API_EXPORT int HMQ_SetOffset(unsigned char channel, int offset, char* text);
API_EXPORT int HMQ_SetWLCoef(unsigned char channel, const float coefficients[5], char* text);
/* channel: its low 8 bits. */
API_EXPORT int HMQ_SetStartStopPixel(int channel, short start, short stop, char* text);
API_EXPORT int HMQ_SetNumChannels(unsigned char channels, char* text);
/* Always 0; nothing happens (pixels: its low 16 bits are passed on). */
API_EXPORT int HMQ_SetNumPixels(int pixels, int unused);

#ifdef __cplusplus
}
#endif

#endif /* SPECTROMETER_HX110_HX110_H */
