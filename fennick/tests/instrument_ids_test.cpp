/*
 * Tests instrument id handling. ParseInstrumentIds turns a comma-separated vendor:product list
 * into DeviceIds, InstrumentFilter reads that list from the settings key and falls back to
 * kInstrumentId, and ReportedVendorId takes its own registry value or else the filter's first
 * vendor. Each test writes under a registry root named after itself.
 */
#include "fennick/instrument_ids.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/registry/registry_store.hpp"
#include "platform/usb/device_ids.hpp"

namespace {

using platform::usb::DeviceId;

// Tests of one binary run as parallel processes: each writes its settings
// under a registry root of its own, below the one the environment gives.
class InstrumentIds : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = std::getenv("SYSTEM_REGISTRY_ROOT");
    ASSERT_NE(root, nullptr);
    // Test names are unique within the binary, so each test gets its own directory below the given
    // root.
    const std::string own =
        std::string(root) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(setenv("SYSTEM_REGISTRY_ROOT", own.c_str(), 1), 0);
  }
};

TEST_F(InstrumentIds, ListsKeepTheEntriesThatParse) {
  struct Case {
    const char* list;
    std::vector<DeviceId> ids;
  };
  // Entries are hex of any case with at most four digits per half. A bad entry is dropped while
  // the valid ones around it are kept, an empty entry is skipped, and a space after a comma is
  // allowed. "12345:1" fails for five digits, and "1209", ":5" and "1209:" fail for a missing
  // half.
  const Case cases[] = {
      {"1209:0004", {{0x1209, 0x0004}}},
      {"abcd:EF01, 1:2", {{0xABCD, 0xEF01}, {0x0001, 0x0002}}},
      {"12345:1,x:1,1209,:5,1209:", {}},
      {"", {}},
      {"dead:beef,,cafe:0001", {{0xDEAD, 0xBEEF}, {0xCAFE, 0x0001}}},
  };
  for (const Case& c : cases) EXPECT_EQ(fennick::ParseInstrumentIds(c.list), c.ids) << c.list;
}

TEST_F(InstrumentIds, FilterComesFromTheRegistryValueElseTheDefault) {
  platform::RegistryKey key;
  ASSERT_EQ(key.Create(platform::RegistryHive::kLocalMachine, fennick::kSettingsKey,
                       platform::win32::KEY_ALL_ACCESS),
            0u);
  // Deleting the value first makes the default case independent of what earlier runs left.
  key.DeleteValue(fennick::kInstrumentIdsValue);
  EXPECT_EQ(fennick::InstrumentFilter(), std::vector<DeviceId>{platform::usb::kInstrumentId});

  const auto set = [&](const std::string& text) {
    // The size includes the terminating NUL of the stored string.
    ASSERT_EQ(key.SetValue(fennick::kInstrumentIdsValue, platform::win32::REG_SZ,
                           reinterpret_cast<const std::uint8_t*>(text.c_str()),
                           static_cast<std::uint32_t>(text.size() + 1)),
              0u);
  };
  set("1234:5678,abcd:0001");
  EXPECT_EQ(fennick::InstrumentFilter(),
            (std::vector<DeviceId>{{0x1234, 0x5678}, {0xABCD, 0x0001}}));
  set("nothing valid");
  // A list with no valid entry falls back to the default, like a missing value.
  EXPECT_EQ(fennick::InstrumentFilter(), std::vector<DeviceId>{platform::usb::kInstrumentId});
  key.DeleteValue(fennick::kInstrumentIdsValue);
}

TEST_F(InstrumentIds, ReportedVendorIdIsItsSettingElseTheFiltersFirstVendor) {
  platform::RegistryKey key;
  ASSERT_EQ(key.Create(platform::RegistryHive::kLocalMachine, fennick::kSettingsKey,
                       platform::win32::KEY_ALL_ACCESS),
            0u);
  key.DeleteValue(fennick::kReportedVendorIdValue);
  key.DeleteValue(fennick::kInstrumentIdsValue);
  // With neither value set, the reported vendor is kInstrumentId's. Once the list is set, it
  // becomes the first entry's vendor, 0xABCD.
  EXPECT_EQ(fennick::ReportedVendorId(), platform::usb::kInstrumentId.vendor);
  const std::string ids = "abcd:0001,1234:0002";
  ASSERT_EQ(key.SetValue(fennick::kInstrumentIdsValue, platform::win32::REG_SZ,
                         reinterpret_cast<const std::uint8_t*>(ids.c_str()),
                         static_cast<std::uint32_t>(ids.size() + 1)),
            0u);
  EXPECT_EQ(fennick::ReportedVendorId(), 0xABCD);
  struct Case {
    std::uint32_t type;
    std::vector<std::uint8_t> data;
    std::uint16_t reported;
  };
  // REG_DWORD data is little-endian, so {0x34, 0x12, 0, 0} is 0x1234, and 0x00015678 reports only
  // its low 16 bits, 0x5678. A REG_SZ value is not used, and the filter's first vendor 0xABCD is
  // reported.
  const Case cases[] = {
      {platform::win32::REG_DWORD, {0x34, 0x12, 0, 0}, 0x1234},
      {platform::win32::REG_DWORD, {0x78, 0x56, 0x01, 0x00}, 0x5678},  // the low 16 bits
      {platform::win32::REG_SZ, {'1', 0}, 0xABCD},                     // another type: the default
  };
  for (const Case& c : cases) {
    ASSERT_EQ(key.SetValue(fennick::kReportedVendorIdValue, c.type, c.data.data(),
                           static_cast<std::uint32_t>(c.data.size())),
              0u);
    EXPECT_EQ(fennick::ReportedVendorId(), c.reported);
  }
  // Both values are removed, so the key holds neither value after this test.
  key.DeleteValue(fennick::kReportedVendorIdValue);
  key.DeleteValue(fennick::kInstrumentIdsValue);
}

}  // namespace
