// The instrument model's record of what reached it: the bulk OUT sizes and
// the vendor OUT requests, the last few thousand of each, emptied by
// ClearLog.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "simulators/instrument/instrument_model.hpp"

namespace simulators::instrument {
namespace {

constexpr std::uint8_t kVendorOut = 0x40;

// Hands transfers to the model as the bus does, without a bus.
class Delivered : public InstrumentModel {
 public:
  Delivered() { echo = false; }
  void Out(std::size_t length) {
    const std::vector<std::uint8_t> bytes(length, 0x5A);
    EXPECT_EQ(OnOut(kBulkOut, bytes.data(), bytes.size()), 0u);
  }
  void Vendor(std::uint8_t request, std::uint16_t value) {
    platform_usb_sim_setup setup{kVendorOut, request, value, 0, 1};
    std::uint8_t data[1] = {0x11};
    std::size_t count = 0;
    EXPECT_EQ(OnControl(setup, data, count), 0u);
  }
};

TEST(InstrumentLog, KeepsTheLastTransfersAndRequestsUntilCleared) {
  Delivered model;
  const std::size_t total = simulators::device_frame::kLogCapacity + 5;
  for (std::size_t i = 0; i < total; ++i) {
    model.Out(1 + i % 100);
    model.Vendor(0x42, static_cast<std::uint16_t>(i));
  }
  const std::vector<std::size_t> outs = model.OutTransfers();
  ASSERT_EQ(outs.size(), simulators::device_frame::kLogCapacity);
  EXPECT_EQ(outs.front(), 1 + 5 % 100);  // the first five went
  EXPECT_EQ(outs.back(), 1 + (total - 1) % 100);
  const auto requests = model.VendorOuts();
  ASSERT_EQ(requests.size(), simulators::device_frame::kLogCapacity);
  EXPECT_EQ(requests.front().value, 5);
  EXPECT_EQ(requests.back().value, total - 1);
  EXPECT_EQ(requests.back().data, std::vector<std::uint8_t>{0x11});

  model.ClearLog();
  EXPECT_TRUE(model.OutTransfers().empty());
  EXPECT_TRUE(model.VendorOuts().empty());
  model.Out(3);
  EXPECT_EQ(model.OutTransfers(), std::vector<std::size_t>{3});
}

}  // namespace
}  // namespace simulators::instrument
