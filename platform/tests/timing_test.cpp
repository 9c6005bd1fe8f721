// The timing table's values under the settings of the environment (set for
// this test: SYSTEM_TIMING="scale=0.01;unit.fixed=7;bogus;unit.zero=0") and
// of the test setter.
#include "platform/timing.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/error.hpp"
#include "platform/process_state.hpp"
#include "platform/sync.hpp"

namespace platform {
namespace {

struct TimingCase {
  const char* library;
  const char* name;
  std::uint32_t defaultMs;
  std::uint32_t expected;
};

void ExpectValues(std::initializer_list<TimingCase> cases) {
  for (const TimingCase& c : cases) {
    const Timing timing{c.library, c.name, c.defaultMs};
    EXPECT_EQ(timing.Ms(), c.expected) << c.library << "." << c.name << " default " << c.defaultMs;
  }
}

class TimingOverrides : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ(std::getenv("SYSTEM_TIMING"), "scale=0.01;unit.fixed=7;bogus;unit.zero=0");
  }
  void TearDown() override { SetTimingOverrides(""); }
};

TEST_F(TimingOverrides, EnvironmentScalesDefaultsAndSetsNamedValues) {
  ExpectValues({
      {"unit", "fixed", 1000, 7},     // named: not scaled
      {"unit", "zero", 1000, 0},      // named 0
      {"unit", "scaled", 1000, 10},   // 1000 * 0.01
      {"unit", "rounded", 1049, 10},  // 10.49 to the nearest
      {"unit", "small", 30, 1},       // a limit stays at least 1 ms
      {"unit", "none", 0, 0},         // no delay stays none
      {"unit", "forever", kInfinite, kInfinite},
      {"other", "fixed", 1000, 10},  // names are per library
      {"unit", "Fixed", 1000, 10},   // and exact
  });
}

TEST_F(TimingOverrides, SetterIsLaidOverTheEnvironmentAndRemovedByEmptyText) {
  ASSERT_TRUE(SetTimingOverrides("scale=2; unit.scaled=3"));
  ExpectValues({
      {"unit", "scaled", 1000, 3},                 // the setter's name
      {"unit", "fixed", 1000, 7},                  // the environment's name stays
      {"unit", "other", 1000, 2000},               // the setter's scale replaces the environment's
      {"unit", "huge", 0xFFFFFFF0u, 0xFFFFFFFEu},  // a limit never becomes "without limit"
      {"unit", "forever", kInfinite, kInfinite},
  });
  ASSERT_TRUE(SetTimingOverrides("unit.fixed=4294967295"));  // a named value may be "without limit"
  ExpectValues({{"unit", "fixed", 1000, kInfinite}, {"unit", "other", 1000, 10}});
  ASSERT_TRUE(SetTimingOverrides(""));
  ExpectValues({{"unit", "fixed", 1000, 7}, {"unit", "scaled", 1000, 10}});
}

TEST_F(TimingOverrides, MalformedSetterTextChangesNothing) {
  ASSERT_TRUE(SetTimingOverrides("unit.scaled=5"));
  for (const char* bad : {"scale", "scale=-1", "scale=1e3", "scale=.", "unit.scaled=",
                          "unit.scaled=x", "unit.scaled=4294967296", "unit=5", ".name=5", "unit.=5",
                          "un-it.name=5", "unit.na me=5", "unit.scaled=6;oops"}) {
    SetLastError(0);
    EXPECT_FALSE(SetTimingOverrides(bad)) << bad;
    EXPECT_EQ(LastError(), win32::kInvalidParameter) << bad;
    ExpectValues({{"unit", "scaled", 1000, 5}});
  }
}

TEST_F(TimingOverrides, CInterfaceTakesNullAsRemoval) {
  ASSERT_EQ(platform_timing_override("unit.scaled=5"), 1);
  ASSERT_EQ(platform_timing_override(nullptr), 1);
  EXPECT_EQ(platform_timing_ms("unit", "scaled", 1000), 10u);
  EXPECT_EQ(platform_timing_ms(nullptr, "scaled", 1000), 1000u);
}

}  // namespace
}  // namespace platform
