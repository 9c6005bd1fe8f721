/* The C interface of libFennick: the maker's instruments by index and
 * connections by address, in the process's one connection table (shared
 * with the natives of korv.common.usb.UsbJob).
 *
 * An address names one connection (its low 16 bits are the key); unless
 * set otherwise it is also the instrument instance the connection opens
 * (0-based, in the stable order of bus and port chain).  A call that needs
 * a connection creates and opens it when the table has none; an entry whose
 * open failed stays in the table and is opened again by the next such call.
 *
 * The byte functions are named fennick_read and fennick_write: exported as
 * read and write they would take the place of the C library's functions in
 * every program that links the library. */
#ifndef FENNICK_FENNICK_H
#define FENNICK_FENNICK_H

#include "platform/export.hpp"

#ifdef __cplusplus
extern "C" {
#endif

/* The number of present instruments. */
API_EXPORT int getDeviceCount(void);
/* 0 and *id = the product (vendor) id of instrument `index`, 1 when there
 * is none or id is null.  getVendorId gives the device's own vendor id. */
API_EXPORT int getProductId(int index, short* id);
API_EXPORT int getVendorId(int index, short* id);
/* 1 when instrument `index` is in use (or missing), else 0. */
API_EXPORT int isInUse(int index);
/* 1 when instance `address` of the present instruments opens (it is closed
 * again at once; the table is not consulted), else 0. */
API_EXPORT int isConnected(int address);

/* Queues one byte for the bulk OUT pipe: 0, or 1 when the connection or
 * its pipe cannot be opened. */
API_EXPORT int fennick_write(int address, char b);
/* Sends the queued bytes: 0, or 2 when that fails (also without a
 * connection, or when it has no bulk OUT pipe). */
API_EXPORT int flush(int address);
/* One byte from the bulk IN pipe: 0, 1 when the connection or its pipe
 * cannot be opened, 2 when no byte came within the read time-out (or b is
 * null).  A byte that did not come is never reported. */
API_EXPORT int fennick_read(int address, char* b);
/* Closes and removes the connection (nothing when there is none). */
API_EXPORT void disconnect(int address);

/* A vendor OUT request: data = request, wValue high, wValue low, wIndex
 * high, wIndex low, then the data stage (count - 5 bytes).  0 sent, 1 the
 * connection failed, 2 the request failed or was refused (count below 5,
 * null data, a data stage above 65535 bytes). */
API_EXPORT int setupOut(int address, const char* data, int count);
/* A vendor IN request: header = request, wValue high, wValue low, wIndex
 * high, wIndex low, the 32-bit length most significant byte first.  The
 * answer (at most that length) goes to buffer, which holds the length.
 * 0, 1 the connection failed, 2 the request failed or was refused (null
 * pointers, a length above 65535). */
API_EXPORT int setupIn(int address, const char* header, char* buffer);
/* Opens the address's connection, creating it with these endpoint
 * addresses (low 8 bits) when the table has none; an existing one keeps
 * its own.  0 open, 1 failed. */
API_EXPORT int setUsbEndpoints(int address, int ep0, int ep1, int ep2);

#ifdef __cplusplus
}
#endif

#endif
