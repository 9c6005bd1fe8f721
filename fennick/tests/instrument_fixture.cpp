/*
 * Test support for connections to instrument models. SetUp selects the simulated USB backend and
 * shortens the read, write and vendor time-outs to 50 ms. Plug and Connect build a model or an
 * opened connection and record a failure without stopping the test. Put, TakeAll and WaitUntil
 * move bytes through queues and poll for a condition.
 */
#include "fennick/tests/instrument_fixture.hpp"

#include "platform/timing.hpp"
#include "platform/usb/backend.hpp"

namespace fennick::testing {

namespace {
constexpr std::uint32_t kWakeMs = 20;
// 500 wakes of 20 ms each give the 10 s bound.
constexpr int kMaxWakes = 500;  // 10 s at most, for a test that fails
}  // namespace

void InstrumentTest::SetUp() {
  // The model lives on the simulated bus, also when the test runs without
  // its environment.
  platform::usb::SelectBackend(platform::usb::BackendKind::kSim);
  ASSERT_TRUE(platform::SetTimingOverrides(
      "fennick.readTimeout=50;fennick.writeTimeout=50;fennick.vendorTimeout=50"));
}

void InstrumentTest::TearDown() { platform::SetTimingOverrides(""); }

std::unique_ptr<InstrumentModel> InstrumentTest::Plug(InstrumentLayout layout, std::uint8_t port) {
  auto model = std::make_unique<InstrumentModel>(std::move(layout));
  // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions that return
  // void.
  EXPECT_TRUE(model->Plug(kBus, port));
  return model;
}

std::unique_ptr<UsbConnection> InstrumentTest::Connect(int instance) {
  auto connection = std::make_unique<UsbConnection>(instance);
  EXPECT_TRUE(connection->Open());
  return connection;
}

void Put(ByteQueue& queue, std::initializer_list<std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) queue.Append(b);
}

std::vector<std::uint8_t> TakeAll(ByteQueue& queue) {
  std::vector<std::uint8_t> all;
  // A minimum of 0 and an unlimited maximum ask for every byte that is queued.
  queue.TakeFront(0, ByteQueue::kUnlimited, all);
  return all;
}

bool WaitUntil(const std::function<bool()>& done, platform::Event* event) {
  platform::Event tick(platform::EventReset::kAuto);
  for (int i = 0; i < kMaxWakes; ++i) {
    // done is checked before each wait and once more after the last one, so a condition that comes
    // true during the final wait is still reported. Without `event`, nothing signals tick, so each
    // wait just times out after 20 ms.
    if (done()) return true;
    (event ? event : &tick)->Wait(kWakeMs);
  }
  return done();
}

}  // namespace fennick::testing
