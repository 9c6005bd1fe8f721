/* The C road to the newer spectrometers: finds them on one serial port,
 * activates the first, takes one dark-corrected scan of 10 ms and prints a
 * few pixels around the strongest line.
 *
 *   hx2040-demo [port]      port as HMQ_Init takes it (default 5: COM5)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "spectrometer/hx2040/hx2040.h"

/* kNoDevice is the handle value the code treats as a failed HMQ_Activate. kPollTries of 500 at 10
   ms bounds the wait for a scan to about 5 s. */
enum {
  kMaxListed = 16,
  kMaxPixels = 4096,
  kNoDevice = 1000,
  kShutterPort = 3, /* digital output 3 opens the lamp shutter */
  kShutterOpen = 1,
  kPollTries = 500, /* 10 ms apart */
  kShownAround = 4
};

static void Pause10Ms(void) {
  struct timespec t = {0, 10 * 1000 * 1000};
  nanosleep(&t, NULL);
}

/* Returns 0 on success and 1 at the first failed step. main calls HMQ_Done either way. The two
   4096-double arrays (64 KB together) are static, so they do not sit on the stack. */
static int Run(int port) {
  DeviceIdentity list[kMaxListed];
  unsigned required = 0;
  unsigned short pixels = 0;
  unsigned timeLabel = 0;
  static double lambda[kMaxPixels];
  static double values[kMaxPixels];
  MeasConfig config;
  int handle, count, result, tries, i, peak, first, last;

  count = HMQ_Init((short)port);
  printf("HMQ_Init(%d): %d device(s)\n", port, count);
  if (count <= 0) return 1;
  /* Takes the list's size in bytes. On a count of 0 or less, `required` is printed as the byte
     count the call wrote back. */
  count = HMQ_GetList(sizeof list, &required, list);
  if (count <= 0) {
    printf("HMQ_GetList: %d (needs %u bytes)\n", count, required);
    return 1;
  }
  for (i = 0; i < count; ++i) {
    printf("  %-9s  %-24s  status %d\n", list[i].SerialNumber, list[i].FriendlyName,
           list[i].Status);
  }

  handle = HMQ_Activate(&list[0]);
  if (handle == kNoDevice) {
    printf("HMQ_Activate %s: failed\n", list[0].SerialNumber);
    return 1;
  }
  printf("Activated %s (%s) as handle %d\n", list[0].SerialNumber, list[0].FriendlyName, handle);
  result = HMQ_GetNumPixels(handle, &pixels);
  /* The cap matters because lambda and values hold only 4096 entries. A nonzero count also keeps
     lambda[pixels - 1] in range below. */
  if (result != 0 || pixels == 0 || pixels > kMaxPixels) {
    printf("HMQ_GetNumPixels: %d (%u pixels)\n", result, (unsigned)pixels);
    return 1;
  }
  printf("Pixels: %u\n", (unsigned)pixels);
  result = HMQ_GetLambda(handle, lambda);
  if (result != 0) {
    printf("HMQ_GetLambda: %d\n", result);
    return 1;
  }
  printf("Wavelengths: %.2f nm to %.2f nm\n", lambda[0], lambda[pixels - 1]);

  /* Zeroes every field the lines below leave unset. */
  memset(&config, 0, sizeof config);
  config.StartPixel = 0;
  config.StopPixel = (uint16_t)(pixels - 1);
  config.IntegrationTime = 10.0f;
  config.NrAverages = 1;
  config.DarkCorrectionEnable = 1;
  config.ForgetPercentage = 100;
  result = HMQ_PrepareMeasure(handle, &config);
  if (result != 0) {
    printf("HMQ_PrepareMeasure: %d\n", result);
    return 1;
  }
  /* A failed shutter is only reported; the scan still runs. */
  if (HMQ_SetDigOut(handle, kShutterPort, kShutterOpen) != 0) printf("Shutter did not open\n");
  /* No window: the scan is polled for. */
  result = HMQ_Measure(handle, 0, 1);
  if (result != 0) {
    printf("HMQ_Measure: %d\n", result);
    return 1;
  }
  /* Stops at the first poll that returns 1. tries reaches kPollTries only when no poll in 500 did. */
  for (tries = 0; tries < kPollTries && HMQ_PollScan(handle) != 1; ++tries) Pause10Ms();
  if (tries == kPollTries) {
    printf("No scan within %d polls\n", kPollTries);
    return 1;
  }
  result = HMQ_GetScopeData(handle, &timeLabel, values);
  if (result != 0) {
    printf("HMQ_GetScopeData: %d\n", result);
    return 1;
  }

  /* The comparison is strict, so on equal values the lowest pixel wins. */
  peak = 0;
  for (i = 1; i < pixels; ++i) {
    if (values[i] > values[peak]) peak = i;
  }
  /* The window is clamped at both ends. With 2048 pixels, a peak at 2 shows pixels 0 to 6, and a
     peak at 2046 shows 2042 to 2047. */
  first = peak > kShownAround ? peak - kShownAround : 0;
  last = peak + kShownAround < pixels ? peak + kShownAround : pixels - 1;
  printf("Scan %u, dark corrected, 10 ms; around the strongest line:\n", timeLabel);
  printf("  pixel  wavelength/nm    value\n");
  for (i = first; i <= last; ++i) printf("  %5d  %13.2f  %7.1f\n", i, lambda[i], values[i]);
  return 0;
}

int main(int argc, char** argv) {
  /* Port 5 when no argument is given. atoi turns a non-numeric argument into 0. */
  const int status = Run(argc > 1 ? atoi(argv[1]) : 5);
  HMQ_Done();
  return status;
}
