// Reading the log level from the registry store.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/notice.hpp"
#include "platform/registry/registry_store.hpp"
#include "platform/timing.hpp"
#include "spectrometer/link/debug_log.hpp"
#include "spectrometer/link/log_level.hpp"

namespace spectrometer::link {
namespace {

using namespace platform::win32;
using Log = Debug<Hx2040Form>;

// Each test gets its own registry store. SetUp points SYSTEM_REGISTRY_ROOT at a new directory
// below /tmp, so keys made through platform::RegistryKey land there. TearDown removes that
// directory after resetting the mask, the timing overrides and the notice sink.
class LogLevel : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/link_registry_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root_ = dir;
    ::setenv("SYSTEM_REGISTRY_ROOT", root_.c_str(), 1);
    Log::SetMask(0);
  }
  void TearDown() override {
    ::unsetenv("SYSTEM_REGISTRY_ROOT");
    platform::SetTimingOverrides("");
    Log::SetMask(0);
    platform::SetNoticeSink(nullptr);
    std::filesystem::remove_all(root_);
  }

  void SetValue(std::uint32_t type, const std::vector<std::uint8_t>& data) {
    platform::RegistryKey key;
    ASSERT_EQ(key.Create(kLogLevelHive, kLogLevelKey, KEY_ALL_ACCESS), 0u);
    ASSERT_EQ(
        key.SetValue(kLogLevelValue, type, data.data(), static_cast<std::uint32_t>(data.size())),
        0u);
  }
  // Stores the level as a REG_DWORD in little-endian order, so 0x1084 becomes the bytes 84 10 00
  // 00.
  void SetLevel(std::uint32_t level) {
    SetValue(REG_DWORD,
             {static_cast<std::uint8_t>(level), static_cast<std::uint8_t>(level >> 8),
              static_cast<std::uint8_t>(level >> 16), static_cast<std::uint8_t>(level >> 24)});
  }

  std::string root_;
};

// The three cases differ. With no key, ReadLogLevel leaves the mask as it is. A key without the
// value sets the mask to 0. Removing the whole key after a read keeps the 4 read before.
TEST_F(LogLevel, SetDeletedValueAndDeletedKey) {
  Log::ReadLogLevel();
  EXPECT_EQ(Log::Mask(), 0u) << "no key: the mask stays as it was";

  SetLevel(0x1084);
  Log::ReadLogLevel();
  EXPECT_EQ(Log::Mask(), 0x1084u);

  {
    platform::RegistryKey key;
    ASSERT_EQ(key.Open(kLogLevelHive, kLogLevelKey, KEY_ALL_ACCESS), 0u);
    ASSERT_EQ(key.DeleteValue(kLogLevelValue), 0u);
  }
  Log::ReadLogLevel();
  EXPECT_EQ(Log::Mask(), 0u) << "a missing value turns logging off";

  SetLevel(4);
  Log::ReadLogLevel();
  EXPECT_EQ(Log::Mask(), 4u);
  {
    platform::RegistryKey parent;
    ASSERT_EQ(parent.Open(kLogLevelHive, "Software\\Helmora", KEY_ALL_ACCESS), 0u);
    ASSERT_EQ(parent.DeleteKey("HMQDLL"), 0u);
  }
  Log::ReadLogLevel();
  EXPECT_EQ(Log::Mask(), 4u) << "a missing key keeps the last mask";
}

TEST_F(LogLevel, AtMostFourBytesOfAnyTypeAreRead) {
  struct Row {
    const char* name;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
    std::uint32_t mask;
  };
  // Bytes of any type are taken little-endian, up to four of them: 05 01 gives 0x105, and the
  // string '4' 0 0 0 gives 0x34. The eight-byte QWORD is not read and the mask ends at 0, not at
  // the 0xFFFF set before each row.
  const Row rows[] = {
      {"a longer value is not read", REG_QWORD, {4, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"two bytes of another type", REG_BINARY, {0x05, 0x01}, 0x105},
      {"a string of four bytes", REG_SZ, {'4', 0, 0, 0}, '4'},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Log::SetMask(0xFFFF);
    SetValue(row.type, row.data);
    Log::ReadLogLevel();
    EXPECT_EQ(Log::Mask(), row.mask);
  }
}

TEST_F(LogLevel, ARunningThreadReadsAgainAfterTheInterval) {
  ASSERT_TRUE(platform::SetTimingOverrides("hx2040.logLevelReread=100"));
  SetLevel(32);
  // The interval is overridden to 100 ms and the refresh starts at 1000. A poll at 1100 is not yet
  // due, but one at 1101 reads; at 1150 the next read is not due, so the new 64 stays unread.
  LogLevelRefresh<Hx2040Form> refresh(1000);
  EXPECT_FALSE(refresh.Poll(1100));
  EXPECT_EQ(Log::Mask(), 0u);
  EXPECT_TRUE(refresh.Poll(1101));
  EXPECT_EQ(Log::Mask(), 32u);
  SetLevel(64);
  EXPECT_FALSE(refresh.Poll(1150));
  EXPECT_EQ(Log::Mask(), 32u);
  // Without an override, the older form's interval is 10000 ms.
  EXPECT_EQ(kLogLevelReread<Hx110Form>.DefaultMs(), 10000u);
}

}  // namespace
}  // namespace spectrometer::link
