/* The C interface of libFennick from a C program linked with -lFennick,
 * against instruments of the model on the simulated bus: the C library's
 * own read and write, enumeration, bytes through the echo, vendor requests
 * checked at the model, endpoints of an existing entry, a failed open that
 * succeeds once the instrument is there, isConnected, disconnect. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "fennick/fennick.h"
#include "fennick/tests/models/test_models.h"

static int failures = 0;
static int checks = 0;

#define CHECK(condition)                                                      \
  do {                                                                        \
    ++checks;                                                                 \
    if (!(condition)) {                                                       \
      ++failures;                                                             \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
    }                                                                         \
  } while (0)

enum { kVendorId = 0x1209, kProductId = 0x0004 };

static int DefinedIn(void* symbol, const char* library) {
  Dl_info info;
  return symbol && dladdr(symbol, &info) && info.dli_fname && strstr(info.dli_fname, library);
}

static void LibcReadAndWriteStayTheirs(void) {
  int fds[2];
  char got[3] = {0};
  CHECK(pipe(fds) == 0);
  CHECK(write(fds[1], "ok", 2) == 2);
  CHECK(read(fds[0], got, 2) == 2);
  CHECK(strcmp(got, "ok") == 0);
  close(fds[0]);
  close(fds[1]);
  void* library = dlopen("libFennick.so", RTLD_NOW | RTLD_NOLOAD);
  CHECK(library != NULL);
  if (library) {
    CHECK(dlsym(library, "fennick_read") != NULL);
    CHECK(dlsym(library, "fennick_write") != NULL);
    /* Whatever dlsym finds for read and write through the library lies
     * outside it (the C library's, or a sanitizer's wrapper of it). */
    CHECK(!DefinedIn(dlsym(library, "read"), "libFennick"));
    CHECK(!DefinedIn(dlsym(library, "write"), "libFennick"));
    CHECK(DefinedIn(dlsym(library, "fennick_read"), "libFennick"));
    dlclose(library);
  }
}

static void Enumeration(void) {
  short id = 0;
  CHECK(getDeviceCount() == 0);
  CHECK(getProductId(0, &id) == 1);
  CHECK(isInUse(0) == 1);
  CHECK(models_plug(1) == 0);
  CHECK(models_plug(2) == 0);
  CHECK(getDeviceCount() == 2);
  CHECK(getProductId(1, &id) == 0 && id == kProductId);
  CHECK(getVendorId(1, &id) == 0 && id == kVendorId);
  CHECK(getVendorId(2, &id) == 1);
  CHECK(getVendorId(0, NULL) == 1);
  CHECK(isInUse(1) == 0);
  CHECK(isConnected(1) == 1);
  CHECK(isConnected(2) == 0);
}

static void BytesThroughTheEcho(void) {
  const char sent[] = {0x11, (char)0xFF, 0x00, 0x7E};
  char b = 0;
  size_t i;
  for (i = 0; i < sizeof sent; ++i) CHECK(fennick_write(0, sent[i]) == 0);
  CHECK(isInUse(0) == 1); /* the connection holds it */
  CHECK(flush(0) == 0);
  for (i = 0; i < sizeof sent; ++i) CHECK(fennick_read(0, &b) == 0 && b == sent[i]);
  CHECK(fennick_read(0, &b) == 2); /* nothing more came */
  models_zero_length_after_echo(1, 1);
  CHECK(fennick_write(0, 0x42) == 0 && flush(0) == 0);
  CHECK(fennick_read(0, &b) == 0 && b == 0x42);
  CHECK(fennick_read(0, &b) == 2); /* the zero-length packet is no byte */
  models_zero_length_after_echo(1, 0);
  CHECK(fennick_read(0, NULL) == 2);
  CHECK(flush(9) == 2); /* no connection */
}

static void VendorRequests(void) {
  const char out[] = {0x31, 0x12, 0x34, 0x00, 0x05, 7, 8};
  const char header[] = {0x32, 0x00, 0x02, 0x00, 0x01, 0, 0, 0, 4};
  const char huge[] = {0x32, 0, 0, 0, 0, 0, 1, 0, 0};
  unsigned char data[8];
  char buffer[8];
  int request = 0, value = 0, index = 0;
  CHECK(setupOut(0, out, (int)sizeof out) == 0);
  CHECK(models_last_vendor_out(1, &request, &value, &index, data, (int)sizeof data) == 2);
  CHECK(request == 0x31 && value == 0x1234 && index == 5 && data[0] == 7 && data[1] == 8);
  CHECK(setupOut(0, out, 5) == 0); /* no data stage */
  CHECK(models_last_vendor_out(1, &request, &value, &index, data, (int)sizeof data) == 0);
  CHECK(models_vendor_outs(1) == 2);
  /* Refused without a request, and nothing stays queued to spoil the next. */
  CHECK(setupOut(0, out, 4) == 2);
  CHECK(setupOut(0, NULL, 7) == 2);
  CHECK(models_vendor_outs(1) == 2);
  CHECK(setupOut(0, out, (int)sizeof out) == 0);
  CHECK(models_last_vendor_out(1, &request, &value, &index, data, (int)sizeof data) == 2 &&
        request == 0x31);

  memset(buffer, 0x55, sizeof buffer);
  CHECK(setupIn(0, header, buffer) == 0);
  /* The model's pattern: request + 3 wValue-low + 5 wValue-high + 7 wIndex-low + 11 wIndex-high +
   * position. */
  CHECK(buffer[0] == 0x32 + 6 + 7 && buffer[3] == 0x32 + 6 + 7 + 3);
  CHECK(buffer[4] == 0x55); /* nothing past the header's length */
  models_vendor_in_limit(1, 2);
  memset(buffer, 0x55, sizeof buffer);
  CHECK(setupIn(0, header, buffer) == 0 && buffer[1] == 0x32 + 6 + 7 + 1 && buffer[2] == 0x55);
  models_vendor_in_limit(1, 0xFFFF);
  CHECK(setupIn(0, huge, buffer) == 2);
  CHECK(setupIn(0, NULL, buffer) == 2 && setupIn(0, header, NULL) == 2);
}

static void EndpointsFailedOpenAndDisconnect(void) {
  char b = 0;
  /* An existing entry keeps its endpoints: bulk IN stays 0x84 and works. */
  CHECK(setUsbEndpoints(0, 0x81, 0x01, 0x83) == 0);
  CHECK(fennick_write(0, 0x24) == 0 && flush(0) == 0 && fennick_read(0, &b) == 0 && b == 0x24);
  /* Instance 2 is missing: the open fails and the entry stays unopened. */
  CHECK(fennick_write(2, 1) == 1);
  CHECK(setUsbEndpoints(2, 0x84, 0x03, 0x82) == 1);
  CHECK(flush(2) == 2);
  CHECK(models_plug(3) == 0);
  CHECK(fennick_write(2, 0x61) == 0);
  CHECK(flush(2) == 0 && fennick_read(2, &b) == 0 && b == 0x61);
  disconnect(2);
  disconnect(2); /* none left: nothing happens */
  CHECK(isInUse(2) == 0);
  disconnect(0);
  CHECK(isInUse(0) == 0);
  models_unplug(3);
  CHECK(isConnected(2) == 0);
}

int main(void) {
  CHECK(models_timing(
            "fennick.readTimeout=50;fennick.writeTimeout=200;fennick.vendorTimeout=200") == 0);
  LibcReadAndWriteStayTheirs();
  Enumeration();
  BytesThroughTheEcho();
  VendorRequests();
  EndpointsFailedOpenAndDisconnect();
  models_unplug(1);
  models_unplug(2);
  printf("%d passed, %d failed\n", checks - failures, failures);
  return failures == 0 ? 0 : 1;
}
