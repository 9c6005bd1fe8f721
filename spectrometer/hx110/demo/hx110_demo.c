/* The C road to the older spectrometers: finds them, activates the first,
 * measures once and prints a few values.
 *
 *   hx110-demo [port]      port as HMQ_Init takes it (default -1)
 */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "spectrometer/hx110/hx110.h"

/* kNoDevice is the activation failure value tested below; kNoData is the result this demo keeps
   polling past while data is not yet ready. */
enum { kMaxListed = 16, kMaxValues = 2048, kNoDevice = 1000, kNoData = -1011 };

static void Pause10Ms(void) {
  struct timespec t = {0, 10 * 1000 * 1000};
  nanosleep(&t, NULL);
}

int main(int argc, char** argv) {
  const int port = argc > 1 ? atoi(argv[1]) : -1;
  DeviceSerialEntry list[kMaxListed];
  unsigned required = 0;
  static double values[kMaxValues];
  char version[16] = {0};
  char firmware[5] = {0};
  char name[20] = {0};
  unsigned char type = 0;
  int pixels = 0;
  int handle, count, result, tries, i;

  if (HMQ_GetDLLVersion(version) == 0) printf("libhx110 %s\n", version);
  result = HMQ_Init(port);
  count = HMQ_GetList(sizeof list, &required, list);
  printf("HMQ_Init(%d) = %d, spectrometers listed: %d\n", port, result, count);
  for (i = 0; i < count; ++i) printf("  %s (status %d)\n", list[i].SerialNumber, list[i].Status);
  /* With nothing listed, or an error count, the library is shut down before exiting. */
  if (count <= 0) {
    HMQ_Done();
    return 1;
  }

  handle = HMQ_Activate(list[0].SerialNumber);
  if (handle == kNoDevice) {
    printf("activation of %s failed\n", list[0].SerialNumber);
    HMQ_Done();
    return 1;
  }
  HMQ_M_GetFirmwareVersion(handle, firmware);
  HMQ_M_GetDetectorType(handle, &type, name);
  HMQ_M_GetNumPixels(handle, &pixels);
  printf("handle %d: firmware %s, detector %s, %d pixels\n", handle, firmware, name, pixels);

  /* Channel 0's selection of pixels 100 to 109 gives the ten values printed below. */
  HMQ_M_SetPixelSelection(handle, 0, 100, 109);
  result = HMQ_M_Measure(handle, 20, 2, 0);
  printf("HMQ_M_Measure(20 ms, 2 averages) = %d\n", result);
  /* Without a window the caller waits for the data itself. */
  result = kNoData;
  /* Up to 500 polls with 10 ms pauses wait roughly five seconds for the measurement. */
  for (tries = 0; tries < 500 && result == kNoData; ++tries) {
    result = HMQ_M_GetScopeData(handle, 0, values);
    if (result == kNoData) Pause10Ms();
  }
  /* Any result other than 0 after the polls, including a last kNoData, ends the demo without data. */
  if (result != 0) {
    printf("no data: %d\n", result);
    HMQ_Done();
    return 1;
  }
  printf("counts of pixels 100 to 109:");
  for (i = 0; i < 10; ++i) printf(" %.1f", values[i]);
  printf("\n");
  /* The device is deactivated before HMQ_Done on the success path only. */
  HMQ_Deactivate(handle);
  HMQ_Done();
  return 0;
}
