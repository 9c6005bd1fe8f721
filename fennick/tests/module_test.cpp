// The instrument model loaded as a module of the simulated bus, as a JVM
// process or the demonstration loads it: two instruments, reached through
// connections as usual.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fennick/usb_connection.hpp"
#include "simulators/instrument/instrument_model.hpp"

namespace {

// Before main: the settings hold from the first use of the backend on.
const bool kEnvironmentSet = [] {
  setenv("SYSTEM_USB_BACKEND", "sim", 1);
  setenv("SYSTEM_USB_SIM_MODULES", INSTRUMENT_SIM_MODULE, 1);
  setenv("SYSTEM_SIM_INSTRUMENTS", "2", 1);
  return true;
}();

TEST(InstrumentModule, PlugsTheInstrumentsItIsAskedFor) {
  for (int instance : {0, 1}) {
    fennick::UsbConnection connection(instance);
    ASSERT_TRUE(connection.Open()) << instance;
    EXPECT_EQ(connection.MaxPacketSize(fennick::kPipeBulkIn), 64);
    fennick::ByteQueue& out = *connection.Queue(fennick::kPipeControlOut);
    for (std::uint8_t b : {0x10, 0, 1, 0, 2, 0, 0, 0, 4}) out.Append(b);
    ASSERT_TRUE(connection.VendorIn());
    EXPECT_EQ(connection.Queue(fennick::kPipeControlIn)->Count(), 4u);
    EXPECT_EQ(connection.Queue(fennick::kPipeControlIn)->Take(),
              simulators::instrument::VendorPattern(0x10, 1, 2, 0));
  }
  fennick::UsbConnection third(2);
  EXPECT_FALSE(third.Open());
}

}  // namespace
