// A device-model module for SYSTEM_USB_SIM_MODULES: plugs one device.
#include "platform/export.hpp"
#include "platform/tests/usb_sim_test_ids.hpp"
#include "platform/usb/testbed/sim_device.hpp"

API_EXTERN_C int platform_usb_sim_module_start(void) {
  using namespace platform::usb;
  // Lives as long as the process: the module is never unloaded.
  static testbed::SimDevice device(testbed::SpectrometerLayout(usb_test::kModuleDeviceId),
                                   usb_test::kModuleDeviceBus, {usb_test::kModuleDevicePort});
  return device.Plug() ? 0 : 1;
}
