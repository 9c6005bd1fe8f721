// Instruments of the model on the simulated bus, and connections to them,
// with the link's time-outs shortened.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "fennick/usb_connection.hpp"
#include "simulators/instrument/instrument_model.hpp"

namespace fennick::testing {

using simulators::instrument::InstrumentLayout;
using simulators::instrument::InstrumentModel;

inline constexpr std::uint8_t kBus = 1;

class InstrumentTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Plugs a model at kBus, root port `port`.
  std::unique_ptr<InstrumentModel> Plug(InstrumentLayout layout = {}, std::uint8_t port = 1);
  // A connection to instance 0, opened (the test fails when it does not open).
  std::unique_ptr<UsbConnection> Connect(int instance = 0);
};

void Put(ByteQueue& queue, std::initializer_list<std::uint8_t> bytes);
std::vector<std::uint8_t> TakeAll(ByteQueue& queue);

// Waits, bounded, until `done` holds, waking on `event` when given.
bool WaitUntil(const std::function<bool()>& done, platform::Event* event = nullptr);

}  // namespace fennick::testing
