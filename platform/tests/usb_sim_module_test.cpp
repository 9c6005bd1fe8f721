// The simulated backend loads the modules of SYSTEM_USB_SIM_MODULES at its
// start.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/tests/usb_sim_test_ids.hpp"
#include "platform/usb/backend.hpp"

namespace {

using namespace platform::usb;

// Before main: the settings hold from the first use of the backend on.
const bool kEnvironmentSet = [] {
  setenv("SYSTEM_USB_BACKEND", "sim", 1);
  setenv("SYSTEM_USB_SIM_MODULES", "/nonexistent/libnone.so:" USB_SIM_TEST_MODULE, 1);
  return true;
}();

TEST(UsbSimModules, DeviceOfAModuleIsSeenThroughTheDefaultBackend) {
  Backend& backend = Default();
  EXPECT_STREQ(backend.Name(), "sim");
  const auto devices = backend.Enumerate({&usb_test::kModuleDeviceId, 1});
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].path, usb_test::kModuleDevicePath);
  std::unique_ptr<DeviceHandle> handle;
  ASSERT_EQ(backend.Open(devices[0].path, handle), 0u);
  std::vector<std::uint8_t> descriptor;
  ASSERT_EQ(handle->DeviceDescriptor(descriptor), 0u);
  EXPECT_EQ(descriptor.size(), kDeviceDescriptorSize);
}

}  // namespace
