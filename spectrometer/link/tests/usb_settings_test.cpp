// The id lists and the WinUSB switch of the USB transports' settings.
#include <gtest/gtest.h>

#include "platform/registry/registry_store.hpp"
#include "platform/usb/device_ids.hpp"
#include "spectrometer/link/tests/usb_transport_fixture.hpp"
#include "spectrometer/link/usb_settings.hpp"

namespace {

using namespace spectrometer::link;
using platform::usb::DeviceId;
namespace win32 = platform::win32;

// Entries are comma-separated hex VID:PID pairs, and blanks around an entry are ignored. An entry
// that does not parse is dropped while the others stay: the fourth case keeps its one good pair
// beside six bad entries (empty, "zz:01", a five-digit vendor, no colon, no vendor, no product).
TEST(UsbSettings, IdListsKeepTheEntriesThatParse) {
  struct Case {
    const char* list;
    std::vector<DeviceId> ids;
  };
  const Case cases[] = {
      {"1209:0001", {{0x1209, 0x0001}}},
      {"1209:0001,ABCD:ef01", {{0x1209, 0x0001}, {0xABCD, 0xEF01}}},
      {" 1209:1 , 2:3 ", {{0x1209, 0x0001}, {0x0002, 0x0003}}},
      {"1209:0001,,zz:01,12345:1,1209,:5,5:", {{0x1209, 0x0001}}},
      {"", {}},
      {"12-09:0001", {}},
  };
  // The list text is streamed with a failure, so the failing case can be told.
  for (const Case& c : cases) EXPECT_EQ(ParseUsbIdList(c.list), c.ids) << c.list;
}

// Creates the key under the local-machine hive when needed. ASSERT inside a void helper ends only
// the helper, not the calling test.
void WriteSetting(const char* name, std::uint32_t type, const std::vector<std::uint8_t>& data) {
  platform::RegistryKey key;
  ASSERT_EQ(key.Create(platform::RegistryHive::kLocalMachine, kUsbSettingsKey,
                       platform::win32::KEY_ALL_ACCESS),
            0u);
  ASSERT_EQ(key.SetValue(name, type, data.data(), static_cast<std::uint32_t>(data.size())), 0u);
}

// A missing key or value is not an error: tests call it first to start from the default.
void DeleteSetting(const char* name) {
  platform::RegistryKey key;
  if (key.Open(platform::RegistryHive::kLocalMachine, kUsbSettingsKey,
               platform::win32::KEY_ALL_ACCESS) == 0) {
    key.DeleteValue(name);
  }
}

TEST(UsbSettings, TheRegistryListReplacesTheDefaultUnlessNothingInItParses) {
  // The registry root must point at the test's temporary directory before any key is written.
  usb_transport_test::UseSimulatedBackend();
  DeleteSetting(kHx110UsbIdsValue);
  EXPECT_EQ(UsbIdSetting(kHx110UsbIdsValue, platform::usb::kHx110Id),
            std::vector<DeviceId>{platform::usb::kHx110Id});
  const char list[] = "0403:6001,1209:0003";
  // sizeof counts the terminating zero, so the REG_SZ data ends with it.
  WriteSetting(kHx110UsbIdsValue, platform::win32::REG_SZ, {list, list + sizeof list});
  EXPECT_EQ(UsbIdSetting(kHx110UsbIdsValue, platform::usb::kHx110Id),
            (std::vector<DeviceId>{{0x0403, 0x6001}, {0x1209, 0x0003}}));
  const char bad[] = "nothing";
  // A list in which no entry parses falls back to the default id rather than giving an empty list.
  WriteSetting(kHx110UsbIdsValue, platform::win32::REG_SZ, {bad, bad + sizeof bad});
  EXPECT_EQ(UsbIdSetting(kHx110UsbIdsValue, platform::usb::kHx110Id),
            std::vector<DeviceId>{platform::usb::kHx110Id});
  DeleteSetting(kHx110UsbIdsValue);
}

TEST(UsbSettings, UseWinUsbIsADwordThatDefaultsToOff) {
  usb_transport_test::UseSimulatedBackend();
  DeleteSetting(kUseWinUsbValue);
  EXPECT_FALSE(UseWinUsb());
  // Four little-endian bytes: {1, 0, 0, 0} is the DWORD 1.
  WriteSetting(kUseWinUsbValue, platform::win32::REG_DWORD, {1, 0, 0, 0});
  EXPECT_TRUE(UseWinUsb());
  WriteSetting(kUseWinUsbValue, platform::win32::REG_DWORD, {0, 0, 0, 0});
  EXPECT_FALSE(UseWinUsb());
  // The text "1" stored as REG_SZ does not switch WinUSB on; only a REG_DWORD value does.
  WriteSetting(kUseWinUsbValue, platform::win32::REG_SZ, {'1', 0});
  EXPECT_FALSE(UseWinUsb());
  DeleteSetting(kUseWinUsbValue);
}

}  // namespace
