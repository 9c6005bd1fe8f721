/* The C road to the instruments: lists them and sends a vendor request
 * each way to the first. */
#include <stdio.h>

#include "fennick/fennick.h"

int main(void) {
  int count = getDeviceCount();
  short product = 0;
  short vendor = 0;
  /* Request 0x21, wValue 0x0007 and wIndex 0x0001 as high-low byte pairs, then the data stage:
     setupOut sends count minus 5, here 7 - 5 = 2 bytes. */
  const char out[] = {0x21, 0x00, 0x07, 0x00, 0x01, 'h', 'i'};
  /* The same five-byte prefix for request 0x22, then the length bytes 0,0,0,8, read most
     significant first to give 8, which answer must hold. */
  const char header[] = {0x22, 0x00, 0x07, 0x00, 0x01, 0, 0, 0, 8};
  char answer[8] = {0};
  int i;
  printf("Instruments: %d\n", count);
  if (count == 0) return 0;
  if (getProductId(0, &product) == 0 && getVendorId(0, &vendor) == 0) {
    printf("  #0 vendor %04x product %04x\n", (unsigned short)vendor, (unsigned short)product);
  }
  printf("Vendor OUT request 0x21 with 2 data bytes: %s\n",
         setupOut(0, out, (int)sizeof out) == 0 ? "sent" : "failed");
  if (setupIn(0, header, answer) == 0) {
    printf("Vendor IN request 0x22, 8 bytes:");
    for (i = 0; i < 8; ++i) printf(" %02x", (unsigned char)answer[i]);
    printf("\n");
  } else {
    printf("Vendor IN request 0x22 failed\n");
  }
  disconnect(0);
  return 0;
}
