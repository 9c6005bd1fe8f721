/*
 * Tests RegistryAccess against a registry store rooted in a temporary folder through
 * SYSTEM_REGISTRY_ROOT. It covers how root numbers map onto hives, and that a read falling back to
 * its default writes that default back only on a key opened with Create. It also covers that
 * wrong-typed values are replaced on such a key, that stored strings are read within their byte
 * size, and that binary values round-trip. A second group drives ReadValueBytes with a fake key
 * whose value grows between queries. The fixture's Stored and Store helpers bypass RegistryAccess
 * through platform::RegistryKey, so the tests see raw types and bytes.
 */
#include "oskelt/registry_access.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "oskelt/tests/test_folder.hpp"
#include "platform/error.hpp"

namespace oskelt {
namespace {

namespace win32 = platform::win32;
// The root number of the current-user hive, as the table in RootsMapOntoHives shows.
constexpr std::int32_t kCurrentUser = 1;

// root_ is declared before env_, so the folder exists before the variable points at it. env_ is
// destroyed first, restoring the variable while the folder still exists.
class RegistryAccessTest : public ::testing::Test {
 protected:
  // The value as stored, read straight from the store.
  std::optional<platform::RegistryValue> Stored(const char* key, const char* name) {
    platform::RegistryKey k;
    if (k.Open(platform::RegistryHive::kCurrentUser, key, win32::KEY_READ) != 0)
      return std::nullopt;
    platform::RegistryValue value;
    if (k.GetValue(name, value) != 0) return std::nullopt;
    return value;
  }
  void Store(const char* key, const char* name, std::uint32_t type,
             std::vector<std::uint8_t> data) {
    platform::RegistryKey k;
    // An ASSERT in a void helper returns only from the helper; the calling test goes on unless it
    // checks for fatal failures.
    ASSERT_EQ(k.Create(platform::RegistryHive::kCurrentUser, key, win32::KEY_ALL_ACCESS), 0u);
    ASSERT_EQ(k.SetValue(name, type, data.data(), static_cast<std::uint32_t>(data.size())), 0u);
  }

  test::TestFolder root_;
  test::ScopedEnv env_{"SYSTEM_REGISTRY_ROOT", root_.Path().c_str()};
};

TEST_F(RegistryAccessTest, RootsMapOntoHives) {
  using platform::RegistryHive;
  struct Case {
    std::int32_t root;
    RegistryHive hive;
  };
  // Roots 1 to 6 select their own hive. Anything else, here 0, 7 and -1, falls back to the
  // local-machine hive.
  const Case cases[] = {{1, RegistryHive::kCurrentUser},   {2, RegistryHive::kClassesRoot},
                        {3, RegistryHive::kUsers},         {4, RegistryHive::kPerformanceData},
                        {5, RegistryHive::kCurrentConfig}, {6, RegistryHive::kDynData},
                        {0, RegistryHive::kLocalMachine},  {7, RegistryHive::kLocalMachine},
                        {-1, RegistryHive::kLocalMachine}};
  for (const Case& c : cases) EXPECT_EQ(HiveOfRoot(c.root), c.hive) << c.root;
  // Roots 4 and 6 map to hives where Create fails, and LastResult reports file-not-found.
  for (std::int32_t root : {4, 6}) {
    RegistryAccess key;
    EXPECT_FALSE(key.Create(root, "Software\\X")) << root;
    EXPECT_EQ(key.LastResult(), win32::kFileNotFound);
  }
}

TEST_F(RegistryAccessTest, ReadsFallBackAndWriteBackOnlyWhenCreated) {
  {
    RegistryAccess key;
    // Reads on a key from Create store the default. "def" is stored as REG_SZ with its terminating
    // zero, and 42 as a four-byte REG_DWORD whose low byte comes first.
    ASSERT_TRUE(key.Create(kCurrentUser, "Software\\Korv"));
    EXPECT_EQ(key.ReadString("Missing", "def"), "def");
    EXPECT_EQ(key.ReadInt("MissingInt", 42), 42);
  }
  auto text = Stored("Software\\Korv", "Missing");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->type, win32::REG_SZ);
  EXPECT_EQ(text->data, (std::vector<std::uint8_t>{'d', 'e', 'f', 0}));
  auto number = Stored("Software\\Korv", "MissingInt");
  ASSERT_TRUE(number);
  EXPECT_EQ(number->type, win32::REG_DWORD);
  EXPECT_EQ(number->data, (std::vector<std::uint8_t>{42, 0, 0, 0}));

  // A key from OpenForReading writes nothing. The missing "Other" stays absent, and ReadInt on the
  // REG_SZ "Missing" gives 7 without changing the stored type.
  RegistryAccess reader;
  ASSERT_TRUE(reader.OpenForReading(kCurrentUser, "Software\\Korv"));
  EXPECT_EQ(reader.ReadString("Other", "x"), "x");
  EXPECT_EQ(reader.ReadInt("Missing", 7), 7);  // REG_SZ: the default, nothing written
  EXPECT_FALSE(Stored("Software\\Korv", "Other"));
  EXPECT_EQ(Stored("Software\\Korv", "Missing")->type, win32::REG_SZ);
}

TEST_F(RegistryAccessTest, WrongTypesAreOverwrittenWhenCreated) {
  Store("K", "Text", win32::REG_SZ, {'5', 0});
  RegistryAccess key;
  ASSERT_TRUE(key.Create(kCurrentUser, "K"));
  // On a created key a type mismatch is overwritten. Reading the REG_SZ as an int stores -9 as
  // REG_DWORD, and reading it again as a string turns it back into REG_SZ.
  EXPECT_EQ(key.ReadInt("Text", -9), -9);
  EXPECT_EQ(Stored("K", "Text")->type, win32::REG_DWORD);
  EXPECT_EQ(key.ReadString("Text", "s"), "s");
  EXPECT_EQ(Stored("K", "Text")->type, win32::REG_SZ);
}

TEST_F(RegistryAccessTest, StoredTextsAreReadWithinTheirSize) {
  struct Case {
    std::vector<std::uint8_t> data;
    std::string text;
  };
  // Every case overwrites the same value. The text ends at the first zero byte or at the byte
  // size, whichever comes first. Bytes that are not UTF-8 come back as U+FFFD, encoded as EF BF
  // BD.
  const std::vector<Case> cases = {
      {{'a', 'b', 0}, "ab"},
      {{'a', 'b'}, "ab"},  // no terminating zero: never past the size
      {{'a', 0, 'b', 0}, "a"},
      {{}, ""},
      {{0xC3, 0xA9, 0}, "\xC3\xA9"},
      {{'x', 0xE9, 0}, "x\xEF\xBF\xBD"},  // not UTF-8: U+FFFD
  };
  for (const Case& c : cases) {
    Store("T", "v", win32::REG_SZ, c.data);
    RegistryAccess key;
    ASSERT_TRUE(key.OpenForReading(kCurrentUser, "T"));
    EXPECT_EQ(key.ReadString("v", "def"), c.text);
  }
}

TEST_F(RegistryAccessTest, BinaryValuesRoundTrip) {
  RegistryAccess key;
  ASSERT_TRUE(key.Create(kCurrentUser, "B"));
  EXPECT_EQ(key.ReadBinary("bin"), std::nullopt);
  std::vector<std::uint8_t> five = {1, 0, 255, 7, 128};
  EXPECT_TRUE(key.WriteBinary("bin", five));
  EXPECT_EQ(key.ReadBinary("bin"), five);
  // An empty binary value reads back as an empty vector, unlike the nullopt for a missing one. A
  // REG_DWORD cannot be read as binary, but it still reads as an int.
  EXPECT_TRUE(key.WriteBinary("empty", {}));
  EXPECT_EQ(key.ReadBinary("empty"), std::vector<std::uint8_t>{});
  EXPECT_TRUE(key.WriteInt("n", -2));
  EXPECT_EQ(key.ReadBinary("n"), std::nullopt);
  EXPECT_EQ(key.ReadInt("n", 0), -2);
}

}  // namespace
}  // namespace oskelt

namespace oskelt {
namespace {

// A key whose value grows between the size query and the read, as when
// another process writes it meanwhile.
struct GrowingKey {
  // Each query sees the front version and then drops it, except the last one, which stays for
  // every later query. That is why the list is mutable inside a const method.
  mutable std::vector<std::vector<std::uint8_t>> versions;  // what each query sees
  std::uint32_t QueryValue(std::string_view, std::uint32_t* type, std::uint8_t* data,
                           std::uint32_t* size) const {
    const std::vector<std::uint8_t>& now = versions.front();
    *type = platform::win32::REG_SZ;
    // *size comes in as the buffer's capacity and goes out as the value's length.
    std::uint32_t have = *size;
    *size = static_cast<std::uint32_t>(now.size());
    if (versions.size() > 1) versions.erase(versions.begin());
    // A null data pointer is a size query, so only the type and size are reported.
    if (data == nullptr) return 0;
    // A buffer smaller than the current version gets kMoreData together with the new size.
    if (have < now.size()) return platform::win32::kMoreData;
    std::copy(now.begin(), now.end(), data);
    return 0;
  }
};

TEST(ReadValueBytes, AsksAgainWhenTheValueGrewMeanwhile) {
  // The first query sees 2 bytes but the next sees 5, so the read gets kMoreData and must ask
  // again. The later versions stay at 5 bytes, so a retry succeeds.
  GrowingKey key{
      {{'a', 0}, {'l', 'o', 'n', 'g', 0}, {'l', 'o', 'n', 'g', 0}, {'l', 'o', 'n', 'g', 0}}};
  std::uint32_t result = 1;
  auto bytes = ReadValueBytes(key, "v", platform::win32::REG_SZ, result);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{'l', 'o', 'n', 'g', 0}));
  EXPECT_EQ(result, 0u);
  // One that keeps growing fails in the end instead of looping.
  GrowingKey restless;
  // Version i holds i bytes, so every query finds the value one byte longer than the one before,
  // for 2 * kRegistryReadAttempts + 1 queries.
  for (int i = 1; i <= 2 * kRegistryReadAttempts + 1; ++i) restless.versions.emplace_back(i, 'x');
  EXPECT_EQ(ReadValueBytes(restless, "v", platform::win32::REG_SZ, result), std::nullopt);
  // Of another type: nothing.
  EXPECT_EQ(ReadValueBytes(key, "v", platform::win32::REG_BINARY, result), std::nullopt);
}

}  // namespace
}  // namespace oskelt
