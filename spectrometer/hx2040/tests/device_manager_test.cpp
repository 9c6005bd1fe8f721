// The device manager on its own: handle allocation.
#include <gtest/gtest.h>

#include <set>

#include "spectrometer/hx2040/manager/device_manager.hpp"

namespace {

namespace hx = spectrometer::hx2040;

// NextHandle raises the counter by one, wraps from 999 to 1, and keeps going past every handle the
// predicate reports as held; the counter is left at the handle returned.
TEST(HandleAllocation, RunsToNineHundredNinetyNineThenWrapsSkippingHeldOnes) {
  struct Case {
    const char* name;
    std::int32_t counter;
    std::set<std::int32_t> held;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"first", 0, {}, 1},
      {"next", 41, {}, 42},
      {"last before the wrap", 998, {}, 999},
      {"wraps after 999", 999, {}, 1},
      {"skips held after the wrap", 999, {1, 2, 3}, 4},
      {"skips held in the middle", 10, {11, 12}, 13},
      {"skips 999 when held", 998, {999}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int32_t counter = c.counter;
    const std::int32_t handle =
        hx::NextHandle(counter, [&](std::int32_t h) { return c.held.count(h) != 0; });
    EXPECT_EQ(handle, c.expected);
    EXPECT_EQ(counter, c.expected);
  }
}

// With nothing held, three times kHandleLimit calls must stay in 1 up to, but not including,
// kNoDevice.
TEST(HandleAllocation, NeverHandsOutTheNoDeviceValueOverManyRounds) {
  std::int32_t counter = 0;
  std::set<std::int32_t> seen;
  for (int i = 0; i < 3 * hx::kHandleLimit; ++i) {
    const std::int32_t h = hx::NextHandle(counter, [](std::int32_t) { return false; });
    ASSERT_GE(h, 1);
    ASSERT_LT(h, hx::kNoDevice);
    seen.insert(h);
  }
  // The distinct handles seen count kHandleLimit minus one, so the wrap never skips or repeats a
  // value.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(hx::kHandleLimit - 1));
}

}  // namespace
