// A library of its own that looks at the simulated bus through its own copy
// of the platform layer: devices plugged elsewhere in the process are seen.
#include "platform/export.hpp"
#include "platform/usb/backend.hpp"

API_EXTERN_C int usb_sim_probe_count(unsigned vendor, unsigned product) {
  const platform::usb::DeviceId id{static_cast<std::uint16_t>(vendor),
                                   static_cast<std::uint16_t>(product)};
  return static_cast<int>(platform::usb::Simulated().Enumerate({&id, 1}).size());
}
