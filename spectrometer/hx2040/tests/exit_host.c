/* A C host that ends its process while libhx2040 is in a given state,
 * without HMQ_Done (except in the state "done"):
 *
 *   hx2040-exit-host <port> <state> <ending>
 *
 *   port    as HMQ_Init takes it (5: COM5, 0: USB)
 *   state   done       Init, list, activate, HMQ_Done
 *           activated  Init, list, activate
 *           measuring  Init, list, activate, prepare, scans running
 *   ending  return     return from main
 *           exit       exit() on the main thread
 *           thread     exit() on another thread, the main thread joining it
 *           _exit      _exit()
 *
 * It prints "ready" once the state is reached, then ends with the ending's
 * own status (kEnding...), so the caller knows which way it left.  Any
 * failure before prints "failed <step> <result>" and exits with kFailed.
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "spectrometer/hx2040/hx2040.h"

enum {
  kMaxListed = 4,
  kNoDevice = 1000,
  kPollTries = 2000, /* 1 ms apart */
  kEndingReturn = 3,
  kEndingExit = 4,
  kEndingThread = 5,
  kEndingQuick = 6,
  kFailed = 70,
  kUsage = 71
};

static void Pause1Ms(void) {
  struct timespec t = {0, 1000 * 1000};
  nanosleep(&t, NULL);
}

static int Failed(const char* step, int result) {
  printf("failed %s %d\n", step, result);
  fflush(stdout);
  return 0;
}

/* Reaches the state; 1 when it did. */
static int Reach(int port, const char* state) {
  DeviceIdentity list[kMaxListed];
  unsigned required = 0;
  MeasConfig config;
  int count, handle, tries, result;

  count = HMQ_Init((short)port);
  if (count != 1) return Failed("init", count);
  count = HMQ_GetList(sizeof list, &required, list);
  if (count != 1) return Failed("list", count);
  handle = HMQ_Activate(&list[0]);
  if (handle == kNoDevice) return Failed("activate", handle);
  if (strcmp(state, "done") == 0) {
    HMQ_Done();
    return 1;
  }
  if (strcmp(state, "activated") == 0) return 1;
  if (strcmp(state, "measuring") != 0) return Failed("state", 0);

  memset(&config, 0, sizeof config);
  config.StartPixel = 0;
  config.StopPixel = 63;
  config.IntegrationTime = 2.0f;
  config.NrAverages = 1;
  config.ForgetPercentage = 100;
  result = HMQ_PrepareMeasure(handle, &config);
  if (result != 0) return Failed("prepare", result);
  result = HMQ_Measure(handle, 0, 0); /* scans until a stop */
  if (result != 0) return Failed("measure", result);
  for (tries = 0; tries < kPollTries && HMQ_PollScan(handle) != 1; ++tries) Pause1Ms();
  if (tries == kPollTries) return Failed("scan", 0);
  return 1;
}

static void* ExitFromThread(void* unused) {
  (void)unused;
  exit(kEndingThread);
  return NULL;
}

int main(int argc, char** argv) {
  pthread_t thread;
  if (argc != 4) return kUsage;
  if (!Reach(atoi(argv[1]), argv[2])) return kFailed;
  printf("ready\n");
  fflush(stdout);
  if (strcmp(argv[3], "return") == 0) return kEndingReturn;
  if (strcmp(argv[3], "exit") == 0) exit(kEndingExit);
  if (strcmp(argv[3], "thread") == 0) {
    if (pthread_create(&thread, NULL, ExitFromThread, NULL) != 0) return kFailed;
    pthread_join(thread, NULL); /* the process ends meanwhile */
    return kFailed;
  }
  if (strcmp(argv[3], "_exit") == 0) _exit(kEndingQuick);
  return kUsage;
}
