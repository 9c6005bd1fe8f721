// The registry store under a temporary root directory.
#include "platform/registry/registry_store.hpp"

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.hpp"
#include "platform/notice.hpp"
#include "platform/registry/registry_hive_format.hpp"
#include "platform/tests/child_process.hpp"
#include "platform/tests/child_role.hpp"

namespace {

using platform::kRegistryMaxValueNameBytes;
using platform::RegistryHive;
using platform::RegistryKey;
using platform::RegistryValue;
using namespace platform::win32;

// Names of the environment variable that points the store at a hive directory, the variable that
// picks a child's role, and the file names the store is expected to create inside the root.
constexpr const char* kRootVariable = "SYSTEM_REGISTRY_ROOT";
constexpr const char* kRoleVariable = "REGISTRY_TEST_ROLE";
constexpr const char* kUserHiveFile = "current_user.hive";
constexpr const char* kUserLockFile = "current_user.hive.lock";

// Copies the text byte for byte, embedded NULs included, because a string_view built from a
// std::string keeps its full length.
std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Returns an empty string when the file is missing, because the stream then yields no characters.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Uses lstat, so a symlink reports its own mode rather than its target's. A missing path gives 0,
// which lets a mode check also serve as an existence check.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Every entry below `dir` with its type, size, mode and content checksum.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  // nftw takes a plain function pointer, so the lambda cannot capture. This static pointer carries
  // the result map into the callback and is reset once the walk ends.
  static std::map<std::string, std::string>* current = nullptr;
  std::map<std::string, std::string> result;
  current = &result;
  nftw(
      dir.c_str(),
      [](const char* path, const struct stat* st, int, struct FTW*) {
        std::ostringstream line;
        // Records the file-type bits, the permission bits and the size. Any change in kind, mode
        // or length of any entry therefore shows up when two snapshots are compared.
        line << (st->st_mode & 0170000) << ' ' << (st->st_mode & 07777) << ' ' << st->st_size;
        // Only regular files get a checksum. With FTW_PHYS, symlinks are recorded as links and
        // never read through.
        if (S_ISREG(st->st_mode)) line << ' ' << platform::registry::Crc32(ReadFile(path));
        (*current)[path] = line.str();
        return 0;
      },
      16, FTW_PHYS);
  current = nullptr;
  return result;
}

// FTW_DEPTH visits a directory's contents before the directory, so each remove() finds it already
// empty. FTW_PHYS removes planted symlinks themselves, never their targets.
void RemoveTree(const std::string& dir) {
  nftw(
      dir.c_str(),
      [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

// A sandbox directory with the hive root inside it.
class RegistryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the buffer must be writable; it then holds the
    // created directory's name.
    char pattern[] = "/tmp/registry-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    sandbox_ = pattern;
    // The root directory is not created here. The store creates it on first write, and tests that
    // need it to exist beforehand make it themselves.
    UseRoot(sandbox_ + "/root");
  }
  void TearDown() override {
    // Clears the variable so a later test or a restored environment does not inherit this sandbox
    // path.
    unsetenv(kRootVariable);
    RemoveTree(sandbox_);
  }

  // Each test, or each case within a test, can move the store to a fresh directory. root_ records
  // the same path so the tests can inspect the files there.
  void UseRoot(const std::string& root) {
    root_ = root;
    setenv(kRootVariable, root_.c_str(), 1);
  }

  // Creates `path` in the user hive with full access and writes one value.
  void Put(const std::string& path, const std::string& name, std::uint32_t type,
           std::string_view data) {
    RegistryKey key;
    // Create opens the key when it already exists, so repeated Put calls on one path add values to
    // the same key.
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, path, KEY_ALL_ACCESS), kSuccess);
    const auto bytes = Bytes(data);
    ASSERT_EQ(key.SetValue(name, type, bytes.data(), static_cast<std::uint32_t>(bytes.size())),
              kSuccess);
  }

  // Reads a value through a freshly opened key, so it comes from the file.
  std::uint32_t Get(const std::string& path, const std::string& name, RegistryValue& value) {
    RegistryKey key;
    const std::uint32_t opened = key.Open(HKEY_CURRENT_USER, path, KEY_READ);
    // An open failure is returned as is, so callers can tell "no key" apart from "no value".
    return opened != kSuccess ? opened : key.GetValue(name, value);
  }

  std::string UserHive() const { return root_ + "/" + kUserHiveFile; }

  std::string sandbox_;
  std::string root_;
};

TEST_F(RegistryStore, ValuesKeepTypeAndBytes) {
  // A type number outside the named REG_ constants, to show the store keeps whatever type it is
  // given.
  const std::uint32_t kUnlistedType = 0x12345;
  const struct {
    std::uint32_t type;
    std::string data;
  } cases[] = {
      {REG_SZ, std::string("hello\0", 6)},
      {REG_EXPAND_SZ, std::string("%HOME%\\x\0", 9)},  // kept, never expanded
      {REG_BINARY, std::string("\x00\x01\xFE\xFF\x00", 5)},
      {REG_BINARY, ""},
      {REG_DWORD, std::string("\x78\x56\x34\x12", 4)},
      {REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
      {REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
      {REG_DWORD, "not four bytes"},  // a type does not constrain its bytes
      {kUnlistedType, "any"},
  };
  // Writes every case before reading any, so each read-back also proves that later writes to the
  // same key left earlier values intact.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "value " + std::to_string(i);
    Put("Software\\Types", name, cases[i].type, cases[i].data);
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const std::string name = "value " + std::to_string(i);
    RegistryValue value;
    ASSERT_EQ(Get("Software\\Types", name, value), kSuccess);
    EXPECT_EQ(value.type, cases[i].type);
    EXPECT_EQ(value.data, Bytes(cases[i].data));

    RegistryKey key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, "Software\\Types", KEY_QUERY_VALUE), kSuccess);
    std::uint32_t type = 0;
    // 32 bytes holds the longest case, the 14-byte text, so this QueryValue never hits the
    // short-buffer path.
    std::uint8_t buffer[32];
    std::uint32_t size = sizeof buffer;
    ASSERT_EQ(key.QueryValue(name, &type, buffer, &size), kSuccess);
    EXPECT_EQ(type, cases[i].type);
    // QueryValue must return the same raw bytes as GetValue, with no terminator added or trimmed
    // for the string types.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), cases[i].data);
  }
}

TEST_F(RegistryStore, EachHiveHasItsOwnFile) {
  const RegistryHive hives[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT,
                                HKEY_USERS, HKEY_CURRENT_CONFIG};
  for (std::size_t i = 0; i < std::size(hives); ++i) {
    RegistryKey key;
    ASSERT_EQ(key.Create(hives[i], "Software\\Helmora", KEY_ALL_ACCESS), kSuccess);
    // Each hive gets a different marker under the same path and name. If two hives shared storage,
    // the later write would replace the earlier marker and the read-back below would show it.
    const std::uint8_t marker = static_cast<std::uint8_t>(i);
    ASSERT_EQ(key.SetValue("marker", REG_BINARY, &marker, 1), kSuccess);
  }
  for (std::size_t i = 0; i < std::size(hives); ++i) {
    RegistryKey key;
    ASSERT_EQ(key.Open(hives[i], "Software\\Helmora", KEY_READ), kSuccess);
    RegistryValue value;
    ASSERT_EQ(key.GetValue("marker", value), kSuccess);
    EXPECT_EQ(value.data, std::vector<std::uint8_t>{static_cast<std::uint8_t>(i)});
  }
}

TEST_F(RegistryStore, NamesIgnoreAsciiCaseAndKeepTheirFirstSpelling) {
  Put("Software\\Helmora\\HMQDLL", "Log info details level", REG_DWORD, "\x04\x00\x00\x00");
  // Same key path and value name spelled in another case, with new data. The write must land on
  // the existing value rather than create a second one.
  Put("SOFTWARE\\helmora\\hmqdll", "LOG INFO DETAILS LEVEL", REG_DWORD,
      std::string("\x84\x00\x00\x00", 4));

  RegistryValue value;
  ASSERT_EQ(Get("software\\HELMORA\\HmqDll", "log info details level", value), kSuccess);
  // A third spelling still finds the value, and it holds the second write's bytes.
  EXPECT_EQ(value.data, Bytes(std::string("\x84\x00\x00\x00", 4)));

  RegistryKey root;
  ASSERT_EQ(root.Open(HKEY_CURRENT_USER, "", KEY_READ), kSuccess);
  std::vector<std::string> names;
  ASSERT_EQ(root.SubkeyNames(names), kSuccess);
  // Enumeration returns the spelling from the first write. Later writes in other cases matched the
  // existing entries and did not rename them.
  EXPECT_EQ(names, std::vector<std::string>{"Software"});
  RegistryKey key;
  ASSERT_EQ(key.Open(HKEY_CURRENT_USER, "SOFTWARE\\HELMORA\\HMQDLL", KEY_READ), kSuccess);
  ASSERT_EQ(key.ValueNames(names), kSuccess);
  EXPECT_EQ(names, std::vector<std::string>{"Log info details level"});

  // Bytes above 0x7F are not letters to us: E9 and C9 are different names.
  Put("Software", "caf\xE9", REG_SZ, "lower");
  // The lookup differs only in a byte above 0x7F, so it must miss. The exact spelling then finds
  // the value.
  EXPECT_EQ(Get("Software", "CAF\xC9", value), kFileNotFound);
  ASSERT_EQ(Get("Software", "CAF\xE9", value), kSuccess);
  EXPECT_EQ(value.data, Bytes("lower"));
}

TEST_F(RegistryStore, AccessMaskDecidesWhatAKeyMayDo) {
  Put("Software\\Access", "v", REG_SZ, "original");
  Put("Software\\Access\\Child", "c", REG_SZ, "child");
  const struct {
    std::uint32_t access;
    bool reads;
    bool writes;
  } cases[] = {
      {KEY_READ, true, false},
      {KEY_QUERY_VALUE, true, false},
      {KEY_WRITE, false, true},
      {KEY_ALL_ACCESS, true, true},
  };
  // One fresh handle per mask. LastError must match each return, whether it succeeds or is denied.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.access);
    RegistryKey key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, "Software\\Access", c.access), kSuccess);
    RegistryValue value;
    EXPECT_EQ(key.GetValue("v", value), c.reads ? kSuccess : kAccessDenied);
    EXPECT_EQ(platform::LastError(), c.reads ? kSuccess : kAccessDenied);
    // Masks that may write skip the write attempts, so the stored data stays as Put left it and
    // the final checks below can see any write that slipped through.
    if (c.writes) continue;
    const auto bytes = Bytes("changed");
    EXPECT_EQ(key.SetValue("v", REG_SZ, bytes.data(), 7), kAccessDenied);
    EXPECT_EQ(platform::LastError(), kAccessDenied);
    EXPECT_EQ(key.SetValue("new", REG_SZ, bytes.data(), 7), kAccessDenied);
    EXPECT_EQ(key.DeleteValue("v"), kAccessDenied);
    // Deleting a subkey is a write on the parent, so it is refused too, and the child key must
    // survive.
    EXPECT_EQ(key.DeleteKey("Child"), kAccessDenied);
  }
  RegistryValue value;
  ASSERT_EQ(Get("Software\\Access", "v", value), kSuccess);
  EXPECT_EQ(value.data, Bytes("original"));
  EXPECT_EQ(Get("Software\\Access", "new", value), kFileNotFound);
  EXPECT_EQ(Get("Software\\Access\\Child", "c", value), kSuccess);
}

TEST_F(RegistryStore, QueryValueSizesAndShortBuffers) {
  Put("Software", "text", REG_SZ, std::string("twelve bytes", 12));
  RegistryKey key;
  ASSERT_EQ(key.Open(HKEY_CURRENT_USER, "Software", KEY_READ), kSuccess);

  std::uint32_t type = 0;
  std::uint32_t size = 0;
  // A null buffer asks only for the type and the size, here 12.
  ASSERT_EQ(key.QueryValue("text", &type, nullptr, &size), kSuccess);  // size only
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 12u);

  const struct {
    std::uint32_t room;
    std::uint32_t result;
  } cases[] = {{0, kMoreData}, {11, kMoreData}, {12, kSuccess}, {40, kSuccess}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.room);
    std::string buffer(40, '#');
    size = c.room;
    EXPECT_EQ(
        key.QueryValue("text", nullptr, reinterpret_cast<std::uint8_t*>(buffer.data()), &size),
        c.result);
    EXPECT_EQ(platform::LastError(), c.result);
    // The size is set to the stored length whatever the outcome, so a caller can retry with a
    // buffer of that size.
    EXPECT_EQ(size, 12u);
    if (c.result == kMoreData) {
      EXPECT_EQ(buffer, std::string(40, '#'));  // nothing copied
    } else {
      EXPECT_EQ(buffer.substr(0, 12), "twelve bytes");
      // Only the 12 value bytes are written; the rest of the 40-byte buffer keeps its fill, so no
      // terminator is added.
      EXPECT_EQ(buffer.substr(12), std::string(28, '#'));
    }
  }
  size = 4;
  // A missing value fails with kFileNotFound even in a size-only query.
  EXPECT_EQ(key.QueryValue("missing", &type, nullptr, &size), kFileNotFound);
  EXPECT_EQ(platform::LastError(), kFileNotFound);
  std::uint8_t one = 0;
  // A buffer with no size pointer gives no way to tell the room, so the call is rejected.
  EXPECT_EQ(key.QueryValue("text", nullptr, &one, nullptr), kInvalidParameter);
}

TEST_F(RegistryStore, OpenAndCreateResults) {
  Put("Software\\Present", "v", REG_SZ, "x");
  // 255 bytes is accepted as one path component; the case with one more byte is rejected.
  const std::string longest(255, 'k');
  const struct {
    RegistryHive hive;
    std::string path;
    std::uint32_t open;
    std::uint32_t create;
  } cases[] = {
      {HKEY_CURRENT_USER, "Software\\Present", kSuccess, kSuccess},
      {HKEY_CURRENT_USER, "", kSuccess, kSuccess},  // the root key
      {HKEY_CURRENT_USER, "Software\\Absent", kFileNotFound, kSuccess},
      {HKEY_LOCAL_MACHINE, "Software\\Present", kFileNotFound, kSuccess},
      {HKEY_CURRENT_USER, longest, kFileNotFound, kSuccess},
      {HKEY_CURRENT_USER, longest + "k", kInvalidParameter, kInvalidParameter},
      {HKEY_CURRENT_USER, "a\\\\b", kInvalidParameter, kInvalidParameter},
      {HKEY_CURRENT_USER, "\\a", kInvalidParameter, kInvalidParameter},
      {HKEY_CURRENT_USER, "a\\", kInvalidParameter, kInvalidParameter},
      {HKEY_CURRENT_USER, "\\", kInvalidParameter, kInvalidParameter},
      {HKEY_PERFORMANCE_DATA, "", kFileNotFound, kFileNotFound},
      {HKEY_DYN_DATA, "Config", kFileNotFound, kFileNotFound},
      {static_cast<RegistryHive>(0x1234), "", kInvalidHandle, kInvalidHandle},
  };
  // Open and Create run on the same object in turn. IsOpen after each shows that a failed call
  // leaves the key closed, even right after a successful Open.
  for (const auto& c : cases) {
    // The trace is cut to 20 characters so the 256-byte path does not flood the failure output.
    SCOPED_TRACE(c.path.substr(0, 20));
    RegistryKey key;
    EXPECT_EQ(key.Open(c.hive, c.path, KEY_READ), c.open);
    EXPECT_EQ(platform::LastError(), c.open);
    EXPECT_EQ(key.IsOpen(), c.open == kSuccess);
    EXPECT_EQ(key.Create(c.hive, c.path, KEY_READ), c.create);
    EXPECT_EQ(platform::LastError(), c.create);
    EXPECT_EQ(key.IsOpen(), c.create == kSuccess);
  }
  // Too deep a path.
  std::string deep = "k";
  // "k" plus kRegistryMaxKeyDepth more "\\k" makes one component more than the limit. With a limit
  // of 3, the path would be "k\\k\\k\\k", four components.
  for (std::size_t i = 1; i <= platform::kRegistryMaxKeyDepth; ++i) deep += "\\k";
  RegistryKey key;
  EXPECT_EQ(key.Create(HKEY_CURRENT_USER, deep, KEY_ALL_ACCESS), kInvalidParameter);
}

TEST_F(RegistryStore, CreateTellsWhetherTheKeyIsNew) {
  RegistryKey key;
  bool created = false;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, "Software\\New", KEY_ALL_ACCESS, &created), kSuccess);
  EXPECT_TRUE(created);
  // A snapshot of the hive file, taken so that the second Create can be shown to leave it
  // untouched.
  const std::string before = ReadFile(UserHive());
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, "software\\NEW", KEY_READ, &created), kSuccess);
  EXPECT_FALSE(created);
  // Reopening an existing key through Create takes the access of that call, not that of the
  // earlier one.
  EXPECT_EQ(key.Access(), KEY_READ);
  // Finding an existing key must not rewrite the hive file.
  EXPECT_EQ(ReadFile(UserHive()), before);
}

TEST_F(RegistryStore, RootKeyAndDefaultValue) {
  // The empty path is the hive's root key and the empty name is its default value. The three
  // values below must stay distinct.
  Put("", "", REG_SZ, "root default");
  Put("", "named", REG_SZ, "root named");
  Put("Software", "", REG_SZ, "software default");
  RegistryValue value;
  ASSERT_EQ(Get("", "", value), kSuccess);
  EXPECT_EQ(value.data, Bytes("root default"));
  ASSERT_EQ(Get("", "named", value), kSuccess);
  EXPECT_EQ(value.data, Bytes("root named"));
  ASSERT_EQ(Get("Software", "", value), kSuccess);
  EXPECT_EQ(value.data, Bytes("software default"));
}

TEST_F(RegistryStore, DeletingValuesAndKeys) {
  Put("Software\\Helmora\\HMQDLL", "Log info details level", REG_DWORD,
      std::string("\x04\0\0\0", 4));
  Put("Software\\Helmora\\HMQDLL\\Deeper", "d", REG_SZ, "deep");
  Put("Software\\Helmora", "keep", REG_SZ, "kept");

  RegistryKey level;
  ASSERT_EQ(level.Open(HKEY_CURRENT_USER, "Software\\Helmora\\HMQDLL", KEY_ALL_ACCESS), kSuccess);
  // Deletion finds the value in any case. A second delete of the same name then finds nothing.
  EXPECT_EQ(level.DeleteValue("LOG INFO DETAILS LEVEL"), kSuccess);
  EXPECT_EQ(level.DeleteValue("Log info details level"), kFileNotFound);
  RegistryValue value;
  EXPECT_EQ(level.GetValue("Log info details level", value), kFileNotFound);

  RegistryKey parent;
  ASSERT_EQ(parent.Open(HKEY_CURRENT_USER, "Software", KEY_ALL_ACCESS), kSuccess);
  // An empty subkey name would mean the parent itself, which DeleteKey rejects.
  EXPECT_EQ(parent.DeleteKey(""), kInvalidParameter);
  EXPECT_EQ(parent.DeleteKey("Helmora\\Missing"), kFileNotFound);
  // A case-different spelling matches. The key goes together with its child "Deeper".
  EXPECT_EQ(parent.DeleteKey("helmora\\hmqdll"), kSuccess);  // with its subkey
  EXPECT_EQ(platform::LastError(), kSuccess);

  // The key deleted under an open handle: its operations find nothing.
  EXPECT_EQ(level.GetValue("x", value), kFileNotFound);
  const std::uint8_t byte = 1;
  EXPECT_EQ(level.SetValue("x", REG_BINARY, &byte, 1), kFileNotFound);
  RegistryKey gone;
  EXPECT_EQ(gone.Open(HKEY_CURRENT_USER, "Software\\Helmora\\HMQDLL\\Deeper", KEY_READ),
            kFileNotFound);
  // Deleting a sibling subtree leaves the parent's own value in place.
  ASSERT_EQ(Get("Software\\Helmora", "keep", value), kSuccess);
  EXPECT_EQ(value.data, Bytes("kept"));
}

TEST_F(RegistryStore, ClosedKeyAndBadArguments) {
  RegistryKey key;
  RegistryValue value;
  const std::uint8_t byte = 0;
  // A default-constructed key is closed, so every operation reports kInvalidHandle before doing
  // anything.
  EXPECT_EQ(key.GetValue("v", value), kInvalidHandle);
  EXPECT_EQ(key.SetValue("v", REG_BINARY, &byte, 1), kInvalidHandle);
  EXPECT_EQ(key.DeleteValue("v"), kInvalidHandle);

  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, "Software", KEY_ALL_ACCESS), kSuccess);
  // A null buffer is allowed only when the size is 0, which stores an empty value.
  EXPECT_EQ(key.SetValue("v", REG_BINARY, nullptr, 3), kInvalidParameter);
  EXPECT_EQ(key.SetValue("v", REG_BINARY, nullptr, 0), kSuccess);
  const std::string longName(platform::kRegistryMaxValueNameBytes + 1, 'n');
  // Both limits are checked one byte past their maximum.
  EXPECT_EQ(key.SetValue(longName, REG_BINARY, &byte, 1), kInvalidParameter);
  const std::vector<std::uint8_t> big(platform::kRegistryMaxValueBytes + 1);
  EXPECT_EQ(key.SetValue("big", REG_BINARY, big.data(), static_cast<std::uint32_t>(big.size())),
            kInvalidParameter);

  // Moving transfers the open key and leaves the source closed.
  RegistryKey moved(std::move(key));
  EXPECT_FALSE(key.IsOpen());
  ASSERT_TRUE(moved.IsOpen());
  EXPECT_EQ(moved.GetValue("v", value), kSuccess);
  moved.Close();
  // After Close the key behaves like a default-constructed one.
  EXPECT_EQ(moved.GetValue("v", value), kInvalidHandle);
}

// Without a root setting the user's hive lives in the user's configuration
// directory.  (The machine hives' system directory is not written by tests.)
TEST_F(RegistryStore, UserHiveFollowsTheConfigurationDirectory) {
  // The values are copied into strings for the final restore, because later setenv calls may
  // invalidate the pointers getenv returned.
  const char* savedHome = std::getenv("HOME");
  const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
  const std::string home = savedHome != nullptr ? savedHome : "";
  const std::string config = savedConfig != nullptr ? savedConfig : "";
  const struct {
    const char* home;
    const char* config;  // null: unset
    const char* expected;
  } cases[] = {
      {"/home1", "/config1", "/config1/helmora-registry/current_user.hive"},
      {"/home2", nullptr, "/home2/.config/helmora-registry/current_user.hive"},
      {"/home3", "", "/home3/.config/helmora-registry/current_user.hive"},
      {"/home4", "relative/config", "/home4/.config/helmora-registry/current_user.hive"},
  };
  // Without the root variable, the store must derive the user hive's place from HOME and
  // XDG_CONFIG_HOME.
  unsetenv(kRootVariable);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // Every directory is placed inside the sandbox, so TearDown removes the hives. The relative
    // case is passed unprefixed, and the store must ignore it.
    setenv("HOME", (sandbox_ + c.home).c_str(), 1);
    if (c.config == nullptr) {
      unsetenv("XDG_CONFIG_HOME");
    } else {
      setenv("XDG_CONFIG_HOME", c.config[0] == '/' ? (sandbox_ + c.config).c_str() : c.config, 1);
    }
    // The expected path is stored as the value, so each case writes to its own hive file.
    Put("Software", "where", REG_SZ, c.expected);
    // A mode of 0600 also proves that the file exists at exactly the expected path, since ModeOf
    // returns 0 when it is missing.
    EXPECT_EQ(ModeOf(sandbox_ + c.expected), 0600u);
    RegistryValue value;
    ASSERT_EQ(Get("Software", "where", value), kSuccess);
    EXPECT_EQ(value.data, Bytes(c.expected));
  }
  setenv("HOME", home.c_str(), 1);
  if (savedConfig != nullptr) {
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

// Threads of one process take the hive's lock like separate processes do.
TEST_F(RegistryStore, ThreadsWritingOneKeyAtOnceLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kValuesPerThread = 10;
  RegistryKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, "Software\\Threads", KEY_ALL_ACCESS), kSuccess);
  // The results start as kGenFailure, so a thread that cannot open its key leaves its slots failed
  // rather than silently passing.
  std::vector<std::uint32_t> results(kThreads * kValuesPerThread, kGenFailure);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      RegistryKey own;
      if (own.Open(HKEY_CURRENT_USER, "Software\\Threads", KEY_ALL_ACCESS) != kSuccess) return;
      for (int i = 0; i < kValuesPerThread; ++i) {
        // Thread t writes the indices t*10 to t*10+9; thread 2 writes "v20" to "v29", for example.
        // No two threads touch the same results slot or value name.
        const std::uint32_t data = static_cast<std::uint32_t>(t * kValuesPerThread + i);
        results[data] = own.SetValue("v" + std::to_string(data), REG_DWORD,
                                     reinterpret_cast<const std::uint8_t*>(&data), sizeof data);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::uint32_t n = 0; n < results.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(results[n], kSuccess);
    std::uint32_t data = 0;
    std::uint32_t size = sizeof data;
    // Each of the 40 values must be present with its own number, so no write replaced the file
    // with a version missing another thread's value.
    ASSERT_EQ(key.QueryValue("v" + std::to_string(n), nullptr,
                             reinterpret_cast<std::uint8_t*>(&data), &size),
              kSuccess);
    EXPECT_EQ(data, n);
  }
}

// Each update reads the counter and writes it increased, on threads that
// each hold a key of their own: no increase is lost, so no other change came
// between one update's read and its write.
TEST_F(RegistryStore, UpdateValuesReadsAndWritesAsOneLockedStep) {
  constexpr int kThreads = 4;
  constexpr int kUpdatesPerThread = 25;
  constexpr const char* kPath = "Software\\Counter";
  RegistryKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kPath, KEY_ALL_ACCESS), kSuccess);
  std::vector<std::uint32_t> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      RegistryKey own;
      if (own.Open(HKEY_CURRENT_USER, kPath, KEY_ALL_ACCESS) != kSuccess) {
        ++failures[t];
        return;
      }
      for (int i = 0; i < kUpdatesPerThread; ++i) {
        // The callback sees the key's values and reports through "changed" whether they should be
        // written back.
        const std::uint32_t result = own.UpdateValues([](auto& values, bool& changed) {
          std::uint32_t count = 0;
          if (values.empty()) {
            // The first update finds no values and adds a 4-byte zero "count". Later updates take
            // the current number from it.
            values.push_back({"count", {REG_DWORD, std::vector<std::uint8_t>(4, 0)}});
          } else {
            std::memcpy(&count, values[0].value.data.data(), sizeof count);
          }
          ++count;
          // The count is copied in native byte order, the same way it is read back below.
          std::memcpy(values[0].value.data.data(), &count, sizeof count);
          changed = true;
          return kSuccess;
        });
        if (result != kSuccess) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<std::uint32_t>(kThreads, 0));
  std::uint32_t count = 0;
  std::uint32_t size = sizeof count;
  ASSERT_EQ(key.QueryValue("count", nullptr, reinterpret_cast<std::uint8_t*>(&count), &size),
            kSuccess);
  // Four threads with 25 increments each must end at 100. Any lost read-modify-write would leave
  // it lower.
  EXPECT_EQ(count, static_cast<std::uint32_t>(kThreads * kUpdatesPerThread));
}

// The values become exactly what the change leaves (subkeys stay); a change
// that sets nothing, fails, or leaves a name twice writes nothing.
TEST_F(RegistryStore, UpdateValuesWritesOnlyAChangeItMayKeep) {
  Put("Software\\Kept", "a", REG_SZ, "one");
  Put("Software\\Kept", "b", REG_SZ, "two");
  Put("Software\\Kept\\Sub", "c", REG_SZ, "three");
  RegistryKey key;
  ASSERT_EQ(key.Open(HKEY_CURRENT_USER, "Software\\Kept", KEY_ALL_ACCESS), kSuccess);
  // Taken after the three Puts, so each refused change must leave the file byte-identical.
  const std::string before = ReadFile(UserHive());
  const struct {
    const char* what;
    std::uint32_t result;
    std::function<std::uint32_t(std::vector<platform::RegistryNamedValue>&, bool&)> change;
  } refused[] = {
      {"nothing set", kSuccess,
       [](auto& values, bool&) {
         // The values are cleared but "changed" stays false, so nothing is written and the call
         // still succeeds.
         values.clear();
         return kSuccess;
       }},
      {"its own failure", kFileNotFound,
       [](auto& values, bool& changed) {
         values.clear();
         changed = true;
         // The callback's own error is returned, and its edits are dropped.
         return kFileNotFound;
       }},
      {"a name twice", kInvalidParameter,
       [](auto& values, bool& changed) {
         // "A" collides with the existing "a", since names ignore ASCII case.
         values.push_back({"A", {REG_SZ, Bytes("again")}});
         changed = true;
         return kSuccess;
       }},
      {"a name beyond the limit", kInvalidParameter,
       [](auto& values, bool& changed) {
         // One byte past the name limit, caught on the values the callback leaves, not on a direct
         // SetValue.
         values.push_back({std::string(kRegistryMaxValueNameBytes + 1, 'n'), {}});
         changed = true;
         return kSuccess;
       }},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(key.UpdateValues(c.change), c.result);
    EXPECT_EQ(ReadFile(UserHive()), before);
  }

  ASSERT_EQ(key.UpdateValues([](auto& values, bool& changed) {
    // The refused changes above left both "a" and "b" in place.
    EXPECT_EQ(values.size(), 2u);
    values.erase(values.begin());  // "a"
    values.push_back({"d", {REG_BINARY, Bytes("four")}});
    changed = true;
    return kSuccess;
  }),
            kSuccess);
  std::vector<std::string> names;
  ASSERT_EQ(key.ValueNames(names), kSuccess);
  // The order shows that the values are stored exactly as the vector was left: "a" removed, "b"
  // kept, "d" appended.
  EXPECT_EQ(names, (std::vector<std::string>{"b", "d"}));
  RegistryValue value;
  // Replacing values leaves subkeys and their values alone.
  ASSERT_EQ(Get("Software\\Kept\\Sub", "c", value), kSuccess);
  EXPECT_EQ(value.data, Bytes("three"));

  RegistryKey readOnly;
  ASSERT_EQ(readOnly.Open(HKEY_CURRENT_USER, "Software\\Kept", KEY_READ), kSuccess);
  RegistryKey writeOnly;
  ASSERT_EQ(writeOnly.Open(HKEY_CURRENT_USER, "Software\\Kept", KEY_SET_VALUE), kSuccess);
  const auto touch = [](auto&, bool& changed) {
    changed = true;
    return kSuccess;
  };
  // UpdateValues both reads and writes, so a handle with only one of these rights is refused.
  EXPECT_EQ(readOnly.UpdateValues(touch), kAccessDenied);
  EXPECT_EQ(writeOnly.UpdateValues(touch), kAccessDenied);
  EXPECT_EQ(RegistryKey().UpdateValues(touch), kInvalidHandle);
}

// Names that look like paths stay names: each reads back as the same bytes
// or fails, and nothing outside the root changes.
TEST_F(RegistryStore, NamesNeverReachOutsideTheRoot) {
  const std::string sentinel = sandbox_ + "/sentinel";
  ASSERT_EQ(mkdir(sentinel.c_str(), 0755), 0);
  WriteFile(sentinel + "/x", "sentinel");
  ASSERT_EQ(mkdir((sandbox_ + "/etc").c_str(), 0755), 0);
  WriteFile(sandbox_ + "/etc/passwd", "sentinel");
  // The root sits two levels below the sentinel, so resolving "..\\..\\x" against it would reach
  // sentinel/x.
  UseRoot(sentinel + "/inner/root");  // "..\..\x" from the root would be sentinel/x
  const auto before = Snapshot(sandbox_);

  std::string high;
  // The 128 bytes from 0x80 to 0xFF. They are split below into two 64-byte components around one
  // separator.
  for (int b = 0x80; b <= 0xFF; ++b) high += static_cast<char>(b);
  const struct {
    std::string key;
    std::uint32_t result;
  } cases[] = {
      {"..\\..\\x", kSuccess},
      {"../../etc/passwd", kSuccess},
      {"/tmp/x", kSuccess},
      {"a/b", kSuccess},
      {".", kSuccess},
      {"..", kSuccess},
      {high.substr(0, 64) + "\\" + high.substr(64), kSuccess},
      {std::string(255, '.'), kSuccess},
      {std::string(256, '.'), kInvalidParameter},
      {std::string("nul\0byte", 8), kSuccess},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.substr(0, 16));
    RegistryKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, c.key, KEY_ALL_ACCESS), c.result);
    if (c.result != kSuccess) continue;
    const auto data = Bytes(c.key);
    // Each key name is also used as its value name and data, so a mix-up between cases would show
    // up in the read-back.
    ASSERT_EQ(key.SetValue(c.key, REG_BINARY, data.data(), static_cast<std::uint32_t>(data.size())),
              kSuccess);
  }
  for (const auto& c : cases) {
    if (c.result != kSuccess) continue;
    SCOPED_TRACE(c.key.substr(0, 16));
    RegistryValue value;
    ASSERT_EQ(Get(c.key, c.key, value), kSuccess);
    EXPECT_EQ(value.data, Bytes(c.key));
  }

  // The store added only its own files inside the root.
  auto after = Snapshot(sandbox_);
  // These four entries are everything the store may add, the two directories it created and its
  // two files. Each must be present exactly once.
  for (const char* own : {"/inner", "/inner/root", "/inner/root/current_user.hive",
                          "/inner/root/current_user.hive.lock"}) {
    EXPECT_EQ(after.erase(sentinel + own), 1u) << own;
  }
  // With the store's own entries removed, the sandbox must match its first snapshot, so the
  // sentinel files and everything else are unchanged.
  EXPECT_EQ(after, before);
}

TEST_F(RegistryStore, FilesAndDirectoriesArePrivateWhateverTheUmask) {
  const mode_t umasks[] = {0, 022, 0277};
  for (mode_t mask : umasks) {
    SCOPED_TRACE(mask);
    // std::to_string prints the mask in decimal, so the directories are umask0, umask18 and
    // umask191.
    UseRoot(sandbox_ + "/umask" + std::to_string(mask) + "/deep/root");
    // umask is per process and is restored right after the write. A mask of 0277 would otherwise
    // strip the owner's own write bit from files the test creates later.
    const mode_t previous = umask(mask);
    Put("Software", "v", REG_SZ, "x");
    umask(previous);
    // The root and the two parents the store had to create are all 0700, whatever mask was in
    // force.
    for (const char* dir : {"", "/..", "/../.."}) EXPECT_EQ(ModeOf(root_ + dir), 0700u) << dir;
    EXPECT_EQ(ModeOf(UserHive()), 0600u);
    EXPECT_EQ(ModeOf(root_ + "/" + kUserLockFile), 0600u);
  }
}

TEST_F(RegistryStore, WritesWithoutAccessToTheDirectoryFail) {
  // A hive directory nobody may write; the superuser checks as another user.
  ASSERT_EQ(chmod(sandbox_.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(root_.c_str(), 0555), 0);
  // The superuser bypasses directory permission bits, so in that case the child switches to
  // kNobodyUid to make the denial happen.
  const int result = platform::testing::RunInChild(
      [] {
        RegistryKey key;
        // Each failing step returns a different exit code, so the result shows which check broke.
        if (key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Helmora\\HMQDLL", KEY_ALL_ACCESS) !=
            kAccessDenied)
          return 1;
        if (platform::LastError() != kAccessDenied) return 2;
        // Reading the machine hive's root still succeeds with no hive file, because a hive that
        // does not exist reads as empty.
        if (key.Open(HKEY_LOCAL_MACHINE, "", KEY_READ) != kSuccess)
          return 3;  // an empty hive to read
        return 0;
      },
      geteuid() == 0 ? platform::testing::kNobodyUid : static_cast<uid_t>(-1));
  EXPECT_EQ(result, 0);
}

// A symlink in place of one of the store's files is never followed.
TEST_F(RegistryStore, SymlinksAreNotFollowed) {
  const struct {
    const char* file;
    std::uint32_t open;
    std::uint32_t create;
  } cases[] = {
      {kUserHiveFile, kAccessDenied, kAccessDenied},
      {kUserLockFile, kSuccess, kAccessDenied},
      {"current_user.hive.new", kSuccess,
       kSuccess},  // a stale temporary file is removed, not followed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Each file gets its own root, so one case's symlink cannot affect another's.
    UseRoot(sandbox_ + "/" + c.file + ".root");
    ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
    const std::string target = sandbox_ + "/" + c.file + ".target";
    WriteFile(target, "target");
    const mode_t targetMode = ModeOf(target);
    ASSERT_EQ(symlink(target.c_str(), (root_ + "/" + c.file).c_str()), 0);

    RegistryKey key;
    // Opening for reading does not need the lock file, so a symlinked lock fails only the Create.
    EXPECT_EQ(key.Open(HKEY_CURRENT_USER, "", KEY_READ), c.open);
    EXPECT_EQ(key.Create(HKEY_CURRENT_USER, "Software", KEY_ALL_ACCESS), c.create);
    // The target's content and mode must both survive, whether the call failed or replaced the
    // link.
    EXPECT_EQ(ReadFile(target), "target");
    EXPECT_EQ(ModeOf(target), targetMode);
  }
}

// The notice sink is a plain function, so this global is how it reaches the test's vector.
std::vector<std::string>* noticeTexts = nullptr;
void CollectNotice(std::string_view caption, std::string_view text) {
  if (noticeTexts != nullptr)
    noticeTexts->push_back(std::string(caption) + ": " + std::string(text));
}

TEST_F(RegistryStore, ADamagedHiveIsNeverOverwritten) {
  platform::registry::HiveKey sample;
  bool created = false;
  // A small hive with one key path. Its serialized form is the base for the damaged copies below.
  platform::registry::CreateKey(sample, {"Software", "Helmora"}, created);
  const std::string sound = platform::registry::SerializeHive(sample);
  std::string flipped = sound;
  flipped.back() ^= 0x01;
  std::string badMagic = sound;
  badMagic[0] = 'X';
  // The damaged files: empty, truncated at three lengths, one byte appended, the last byte
  // flipped, the first byte changed, and unrelated text.
  const std::string cases[] = {
      "",
      sound.substr(0, 10),
      sound.substr(0, 16),
      sound.substr(0, sound.size() - 1),
      sound + "K",
      flipped,
      badMagic,
      "plain text, not a hive\n",
  };
  std::vector<std::string> notices;
  noticeTexts = &notices;
  platform::SetNoticeSink(CollectNotice);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    UseRoot(sandbox_ + "/damaged" + std::to_string(i));
    ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
    WriteFile(UserHive(), cases[i]);
    notices.clear();

    RegistryKey key;
    // A damaged hive reads as if the key were absent, for named keys and the root key alike.
    EXPECT_EQ(key.Open(HKEY_CURRENT_USER, "Software\\Helmora", KEY_ALL_ACCESS), kFileNotFound);
    EXPECT_EQ(key.Open(HKEY_CURRENT_USER, "", KEY_ALL_ACCESS), kFileNotFound);
    // Changes are refused with kRegistryCorrupt, so a damaged file is never replaced by a fresh,
    // empty hive.
    EXPECT_EQ(key.Create(HKEY_CURRENT_USER, "Software\\Helmora", KEY_ALL_ACCESS), kRegistryCorrupt);
    EXPECT_EQ(platform::LastError(), kRegistryCorrupt);
    EXPECT_EQ(key.Create(HKEY_CURRENT_USER, "Other", KEY_ALL_ACCESS), kRegistryCorrupt);
    EXPECT_EQ(ReadFile(UserHive()), cases[i]);
    // Two Creates fail here, yet only one notice is sent, and it must name the hive file's path.
    ASSERT_EQ(notices.size(), 1u);  // one notice for the first failed change only
    EXPECT_NE(notices[0].find(UserHive()), std::string::npos);
  }
  platform::SetNoticeSink(nullptr);
  noticeTexts = nullptr;
}

TEST(RegistryHiveFormat, RoundTripsAndRejectsEveryTruncation) {
  using platform::registry::HiveKey;
  HiveKey root;
  bool created = false;
  platform::registry::CreateKey(root, {"Software", "Helmora", "HMQDLL"}, created);
  platform::registry::CreateKey(root, {"Software", "Other"}, created);
  // The root key's default value, with a NUL inside its data, so the round trip must keep empty
  // names and embedded zeros.
  root.values.push_back({"", RegistryValue{REG_SZ, Bytes(std::string("root\0", 5))}});
  platform::registry::FindKey(root, {"Software", "Helmora", "HMQDLL"})
      ->values.push_back({"Log info details level", RegistryValue{REG_DWORD, {4, 0, 0, 0}}});

  const std::string file = platform::registry::SerializeHive(root);
  HiveKey parsed;
  ASSERT_TRUE(platform::registry::ParseHive(file, parsed));
  // Reserializing the parsed tree gives identical bytes, so the format is deterministic for a
  // given tree.
  EXPECT_EQ(platform::registry::SerializeHive(parsed), file);
  // Lookup in the parsed tree ignores case, like the store itself.
  const auto* level = platform::registry::FindKey(parsed, {"SOFTWARE", "helmora", "hmqdll"});
  ASSERT_NE(level, nullptr);
  ASSERT_EQ(level->values.size(), 1u);
  EXPECT_EQ(level->values[0].value.data, (std::vector<std::uint8_t>{4, 0, 0, 0}));

  // Every proper prefix, from 0 bytes up to one short of the full file, must be rejected.
  for (std::size_t length = 0; length < file.size(); ++length) {
    EXPECT_FALSE(platform::registry::ParseHive(file.substr(0, length), parsed)) << length;
  }
}

TEST(RegistryHiveFormat, ChecksumIsTheStandardCrc32) {
  // The well-known CRC-32 check value for "123456789". An empty input gives 0.
  EXPECT_EQ(platform::registry::Crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(platform::registry::Crc32(""), 0u);
}

// Several processes share one key: writers add their own values at once while
// a reader keeps reading the hive.  The children are this test binary, run
// again with a filter and a role in the environment.
constexpr int kWriters = 4;
constexpr int kValuesPerWriter = 20;
constexpr const char* kSharedKey = "Software\\Shared";
constexpr const char* kDoneFile = "writers-done";
// Bounds each wait on a child process in the multi-process test below.
constexpr int kChildBoundMs = 60000;  // a child that has not ended by then is killed

// Writer 2's value 5 is named "writer 2 value 5". Names never repeat across writers, and the same
// text serves as the data.
std::string WriterValueName(int writer, int index) {
  return "writer " + std::to_string(writer) + " value " + std::to_string(index);
}

pid_t Spawn(const std::string& role) {
  const pid_t pid = fork();
  // The child re-executes this same binary through /proc/self/exe. The gtest filter runs only the
  // registered child entry, and the role travels in the environment.
  if (pid == 0) {
    setenv(kRoleVariable, role.c_str(), 1);
    char filter[] = "--gtest_filter=RegistryStoreChild.Role";
    char* argv[] = {const_cast<char*>("/proc/self/exe"), filter, nullptr};
    execv("/proc/self/exe", argv);
    // If exec fails, _exit ends the child without running the parent's exit handlers or test
    // teardown.
    _exit(127);
  }
  return pid;
}

TEST_F(RegistryStore, ProcessesWritingOneKeyAtOnceLoseNothing) {
  RegistryKey key;
  // The key exists before any child starts, so every child can simply Open it.
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kSharedKey, KEY_ALL_ACCESS), kSuccess);
  const pid_t reader = Spawn("reader");
  ASSERT_GT(reader, 0);
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(Spawn("writer " + std::to_string(w)));
    ASSERT_GT(writers.back(), 0);
  }
  for (pid_t writer : writers) EXPECT_EQ(platform::testing::WaitChild(writer, kChildBoundMs), 0);
  // The done file is written only after every writer has ended, so the reader's final pass sees
  // the finished hive.
  WriteFile(root_ + "/" + kDoneFile, "done");
  EXPECT_EQ(platform::testing::WaitChild(reader, kChildBoundMs), 0);

  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kValuesPerWriter; ++i) {
      RegistryValue value;
      // All 80 values (4 writers × 20) must be present with their own data.
      ASSERT_EQ(key.GetValue(WriterValueName(w, i), value), kSuccess) << w << " " << i;
      EXPECT_EQ(value.data, Bytes(WriterValueName(w, i)));
    }
  }
}

void RunWriter(int writer) {
  RegistryKey key;
  // ASSERT in a void function returns at the first failure, ending this writer early.
  ASSERT_EQ(key.Open(HKEY_CURRENT_USER, kSharedKey, KEY_ALL_ACCESS), kSuccess);
  for (int i = 0; i < kValuesPerWriter; ++i) {
    const auto data = Bytes(WriterValueName(writer, i));
    ASSERT_EQ(key.SetValue(WriterValueName(writer, i), REG_SZ, data.data(),
                           static_cast<std::uint32_t>(data.size())),
              kSuccess);
  }
}

// Reads until the writers are done: every read of the file parses, and the
// number of values in the key never goes down.
void RunReader() {
  // The root comes from the environment the child inherited, which UseRoot set before the fork.
  const std::string root = std::getenv(kRootVariable);
  const std::string hive = root + "/" + kUserHiveFile;
  const std::string done = root + "/" + kDoneFile;
  std::size_t seen = 0;
  bool finished = false;
  while (!finished) {
    // The check comes before the read, so the pass that first sees the done file still reads the
    // hive once more.
    finished = access(done.c_str(), F_OK) == 0;  // one more full pass after the writers end
    platform::registry::HiveKey parsed;
    // The raw file is read without the store's lock. Parsing on every pass shows no partly written
    // hive is ever visible.
    ASSERT_TRUE(platform::registry::ParseHive(ReadFile(hive), parsed));
    const auto* shared = platform::registry::FindKey(parsed, {"Software", "Shared"});
    ASSERT_NE(shared, nullptr);
    // A count that fell would mean a write had dropped another writer's value.
    ASSERT_GE(shared->values.size(), seen);
    seen = shared->values.size();

    RegistryKey key;
    // The store's own read path is exercised as well, while the writers are active.
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, kSharedKey, KEY_READ), kSuccess);
    std::vector<std::string> names;
    ASSERT_EQ(key.ValueNames(names), kSuccess);
  }
  // The last pass must see all 4 × 20 = 80 values.
  EXPECT_EQ(seen, static_cast<std::size_t>(kWriters * kValuesPerWriter));
}

void ChildRole() {
  const std::string text = std::getenv(kRoleVariable);
  if (text == "reader") {
    RunReader();
  } else {
    // "writer 3" becomes 3 by dropping the 7-character prefix.
    RunWriter(std::stoi(text.substr(std::strlen("writer "))));
  }
}
// Registers the RegistryStoreChild.Role entry that Spawn's filter selects, tied to the role
// variable and ChildRole. Only the initialization's side effect matters, hence maybe_unused.
[[maybe_unused]] const bool kChildRoleRegistered = platform::testing::RegisterChildRole(
    "RegistryStoreChild", "Role", kRoleVariable, &ChildRole, __FILE__, __LINE__);

}  // namespace
