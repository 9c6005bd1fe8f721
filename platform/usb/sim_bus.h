/* The simulated USB bus: one per process, in the platform's shared library
 * (libplatform_shared.so).
 *
 * Tests, device-model modules and JNI helpers plug models through this C
 * interface; every library of the process reaches the same bus through the
 * simulated backend (platform/usb/backend.hpp, SYSTEM_USB_BACKEND=sim).
 *
 * A model gives its descriptors and answers through its callbacks.  Each
 * callback may be null (the request is accepted; a control request without a
 * callback is refused with a stall) and returns a Win32 status: 0 accepts,
 * anything else refuses with that status.  Callbacks run on the thread of the
 * host call that caused them, outside the bus's lock: they may call every
 * function of this interface, including unplug of their own device.
 *
 * IN data waits in packets per endpoint.  A transfer takes packets in order;
 * it ends at a short or zero-length packet or when its buffer is full; a
 * packet larger than the room left ends it with 234 (overflow) and is lost.
 *
 * SYSTEM_USB_SIM_MODULES (paths of shared objects, separated by ':') are
 * loaded when the simulated backend is first used; each exports
 *   int platform_usb_sim_module_start(void);
 * which plugs its devices (0 on success).
 */
#ifndef PLATFORM_USB_SIM_BUS_H
#define PLATFORM_USB_SIM_BUS_H

#include <stddef.h>
#include <stdint.h>

#include "platform/export.hpp"

#ifdef __cplusplus
extern "C" {
#endif

/* Returned by the out callback: the OUT transfer stays pending until the
 * model calls platform_usb_sim_complete_pending (or the host cancels it). */
#define PLATFORM_USB_SIM_PENDING 997u

typedef struct platform_usb_sim_setup {
  uint8_t request_type;
  uint8_t request;
  uint16_t value;
  uint16_t index;
  uint16_t length;
} platform_usb_sim_setup;

typedef struct platform_usb_sim_model {
  void* context; /* handed to every callback */
  /* The 18-byte device descriptor (idVendor/idProduct are taken from it). */
  const uint8_t* device_descriptor;
  /* Configuration descriptor 1 with everything under it (wTotalLength bytes). */
  const uint8_t* config_descriptor;
  size_t config_length;

  uint32_t (*set_configuration)(void* context, int value);
  uint32_t (*claim)(void* context, uint8_t interface_number);
  uint32_t (*set_alt_setting)(void* context, uint8_t interface_number, uint8_t alternate);
  uint32_t (*reset)(void* context);
  /* A control request: OUT data in data[0..setup->length); IN: write at most
   * setup->length bytes to data and store the count in *count. */
  uint32_t (*control)(void* context, const platform_usb_sim_setup* setup, uint8_t* data,
                      size_t* count);
  /* OUT data for a bulk or interrupt endpoint; PLATFORM_USB_SIM_PENDING holds
   * the transfer pending. */
  uint32_t (*out)(void* context, uint8_t endpoint, const uint8_t* data, size_t length);
  /* Called once when the device leaves the bus; the context may go after it. */
  void (*unplugged)(void* context);
} platform_usb_sim_model;

/* Plugs a device at bus `bus`, port chain ports[0..port_count) (1 to 7
 * ports).  Copies the descriptors.  Returns the device's id (never 0), or 0
 * when the place is taken or the descriptors are malformed. */
API_EXPORT uint64_t platform_usb_sim_plug(const platform_usb_sim_model* model, uint8_t bus,
                                          const uint8_t* ports, size_t port_count);

/* Unplugs a device: its pending transfers end with 1167, its handles fail
 * with 1167 from now on.  0, or 2 for an unknown id. */
API_EXPORT uint32_t platform_usb_sim_unplug(uint64_t device);

/* Queues IN data on an IN endpoint as packets of at most wMaxPacketSize;
 * a length that is a multiple of it gets no zero-length packet. */
API_EXPORT uint32_t platform_usb_sim_queue_in(uint64_t device, uint8_t endpoint,
                                              const uint8_t* data, size_t length);

/* Queues one packet exactly as given (0 bytes: a zero-length packet; more
 * than wMaxPacketSize is refused with 87). */
API_EXPORT uint32_t platform_usb_sim_queue_packet(uint64_t device, uint8_t endpoint,
                                                  const uint8_t* data, size_t length);

/* Stalls an endpoint (its transfers end with 31 until the host clears the
 * halt) or lifts a stall. */
API_EXPORT uint32_t platform_usb_sim_stall(uint64_t device, uint8_t endpoint, int stalled);

/* Completes the oldest transfer pending on the endpoint with the status
 * given: an OUT transfer held by the model with `count` bytes taken, an IN
 * transfer with the bytes it holds so far (count is ignored).  259 when none
 * is pending. */
API_EXPORT uint32_t platform_usb_sim_complete_pending(uint64_t device, uint8_t endpoint,
                                                      uint32_t status, size_t count);

/* Marks the device as held by another program: every claim fails with 5. */
API_EXPORT uint32_t platform_usb_sim_hold_elsewhere(uint64_t device, int held);

/* How many transfers are pending on an endpoint (for models and tests). */
API_EXPORT size_t platform_usb_sim_pending(uint64_t device, uint8_t endpoint);

/* How many IN packets wait on an endpoint. */
API_EXPORT size_t platform_usb_sim_queued_packets(uint64_t device, uint8_t endpoint);

/* The simulated backend (a platform::usb::Backend*, for the platform layer). */
API_EXPORT void* platform_usb_sim_backend(void);

#ifdef __cplusplus
}
#endif

#endif
