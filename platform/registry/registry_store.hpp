// The registry store: keys and values that the libraries kept in the Windows
// registry, held in one file per hive.
//
// Where the hives live (read at every open, so a process may switch roots):
//   - SYSTEM_REGISTRY_ROOT set and not empty: every hive in that directory;
//   - else the current user's hive in $XDG_CONFIG_HOME/helmora-registry
//     ($XDG_CONFIG_HOME defaults to ~/.config) and the machine hives in
//     /var/lib/helmora-registry.  A machine hive without write access there
//     reads as empty and refuses changes with kAccessDenied.
// The performance-data and dynamic-data hives have no Linux meaning: opening
// or creating a key in them fails with kFileNotFound, as for a missing key.
//
// Names are 8-bit data.  A key path is split at backslashes into components of
// 1 to 255 bytes (an empty or longer component fails with kInvalidParameter);
// names are compared ASCII-case-insensitively (bytes 0x80-0xFF exactly) and
// keep the spelling they were created with.  A name never becomes a file path.
// The empty path names the hive's root key, the empty value name the key's
// default value.  Value names are not split (a backslash is part of them).
//
// Values keep the type number and bytes they were written with; nothing is
// expanded or converted.
//
// Every change locks the hive (flock on a lock file beside it), reads it,
// changes it, writes a temporary file beside it, syncs it, renames it over the
// hive and syncs the directory, so that several processes may change one hive
// at once and a reader sees either the old or the new hive, never a broken one.
// Files are 0600 and directories 0700 whatever the umask; a symlink in place of
// a hive, its lock file or its temporary file is never followed (the operation
// fails with kAccessDenied).  A hive file that fails to parse is never
// overwritten: reads of it fail as a missing key (kFileNotFound), changes fail
// with kRegistryCorrupt and the first such failure of a hive raises one notice.
//
// Every function returns 0 or a Win32 error number (see error.hpp) and sets
// the calling thread's last error to that result.  Nothing throws.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

namespace registry {
struct HiveKey;  // a key as read from its hive file
}

// The hives, numbered as the Win32 predefined keys.
enum class RegistryHive : std::uint32_t {
  kClassesRoot = 0x80000000u,
  kCurrentUser = 0x80000001u,
  kLocalMachine = 0x80000002u,
  kUsers = 0x80000003u,
  kPerformanceData = 0x80000004u,
  kCurrentConfig = 0x80000005u,
  kDynData = 0x80000006u,
};

namespace win32 {
inline constexpr RegistryHive HKEY_CLASSES_ROOT = RegistryHive::kClassesRoot;
inline constexpr RegistryHive HKEY_CURRENT_USER = RegistryHive::kCurrentUser;
inline constexpr RegistryHive HKEY_LOCAL_MACHINE = RegistryHive::kLocalMachine;
inline constexpr RegistryHive HKEY_USERS = RegistryHive::kUsers;
inline constexpr RegistryHive HKEY_PERFORMANCE_DATA = RegistryHive::kPerformanceData;
inline constexpr RegistryHive HKEY_CURRENT_CONFIG = RegistryHive::kCurrentConfig;
inline constexpr RegistryHive HKEY_DYN_DATA = RegistryHive::kDynData;

// Access rights of a key.  Reading values needs KEY_QUERY_VALUE; every change
// made through a key (set or delete a value, delete a subkey) needs
// KEY_SET_VALUE, otherwise it fails with kAccessDenied.
inline constexpr std::uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr std::uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr std::uint32_t KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr std::uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr std::uint32_t KEY_NOTIFY = 0x0010;
inline constexpr std::uint32_t KEY_READ = 0x20019;
inline constexpr std::uint32_t KEY_WRITE = 0x20006;
inline constexpr std::uint32_t KEY_ALL_ACCESS = 0xF003F;

// Value types (kept as numbers: any other type number is stored as well).
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;
inline constexpr std::uint32_t REG_QWORD = 11;
}  // namespace win32

// Limits of names and data; beyond them a call fails with kInvalidParameter.
inline constexpr std::size_t kRegistryMaxKeyNameBytes = 255;  // per path component
inline constexpr std::size_t kRegistryMaxKeyDepth = 512;      // components per path
inline constexpr std::size_t kRegistryMaxValueNameBytes = 16383;
inline constexpr std::size_t kRegistryMaxValueBytes = 1u << 20;

// A value as stored: its type number and its bytes.
struct RegistryValue {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
};

// A value with its name, as a key holds it.
struct RegistryNamedValue {
  std::string name;
  RegistryValue value;
};

// One open key.  It names the key by hive, root directory (fixed when it was
// opened) and path, and carries the access it was opened with; it holds no file
// open, so every operation sees the hive as it is on disk now.  A key deleted
// after it was opened makes the key's operations fail with kFileNotFound.
// Movable, not copyable; closed when destroyed.
class RegistryKey {
 public:
  RegistryKey() noexcept = default;
  RegistryKey(RegistryKey&& other) noexcept;
  RegistryKey& operator=(RegistryKey&& other) noexcept;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() { Close(); }

  // Opens the existing key `path` of `hive` with `access`, closing whatever
  // this key held first.  kFileNotFound when the key, the hive or its file is
  // missing or the hive fails to parse; kInvalidParameter for a bad path;
  // kInvalidHandle for an unknown hive number; kAccessDenied when the hive file
  // is a symlink or cannot be read.
  std::uint32_t Open(RegistryHive hive, std::string_view path, std::uint32_t access) noexcept;

  // Opens the key, creating it and its missing parents first (the hive file and
  // its directories too).  `created`, when given, tells whether the key was
  // new.  A key that exists already is opened without writing the hive, so this
  // also works in a hive the caller may only read.  Errors as Open, and
  // kAccessDenied when the hive cannot be written, kRegistryCorrupt when its
  // file fails to parse.
  std::uint32_t Create(RegistryHive hive, std::string_view path, std::uint32_t access,
                       bool* created = nullptr) noexcept;

  // Forgets the key; harmless when closed.
  void Close() noexcept;

  bool IsOpen() const noexcept { return open_; }
  std::uint32_t Access() const noexcept { return access_; }

  // The value's type and bytes, in the manner of RegQueryValueEx: `type` and
  // `data` may be null; `size` may be null only when `data` is.  On entry *size
  // is the buffer's size.  With no `data`, *size becomes the value's size and
  // the result is 0; with a buffer shorter than the value, *size becomes the
  // value's size and the result is kMoreData (nothing is copied); otherwise the
  // bytes are copied and *size is their count.  kFileNotFound when the value is
  // missing, kInvalidHandle when the key is closed, kAccessDenied without
  // KEY_QUERY_VALUE.
  std::uint32_t QueryValue(std::string_view name, std::uint32_t* type, std::uint8_t* data,
                           std::uint32_t* size) const noexcept;

  // The whole value; the same errors as QueryValue (never kMoreData).
  std::uint32_t GetValue(std::string_view name, RegistryValue& value) const noexcept;

  // Writes the value (replacing one of the same name, whose spelling stays).
  // kAccessDenied without KEY_SET_VALUE, kInvalidParameter for a name or data
  // beyond the limits or a null `data` with a non-zero size, kRegistryCorrupt
  // for a hive that fails to parse.
  std::uint32_t SetValue(std::string_view name, std::uint32_t type, const std::uint8_t* data,
                         std::uint32_t size) noexcept;

  // Removes the value; kFileNotFound when it is missing; kAccessDenied without
  // KEY_SET_VALUE.
  std::uint32_t DeleteValue(std::string_view name) noexcept;

  // Removes the subkey `path` below this key with all its values and subkeys.
  // kInvalidParameter for an empty or bad path (a key does not delete itself),
  // kFileNotFound when the subkey is missing, kAccessDenied without
  // KEY_SET_VALUE.
  std::uint32_t DeleteKey(std::string_view path) noexcept;

  // Reads the key's values and writes them back changed as one locked update
  // of the hive: no other change of the hive, from this process or another,
  // comes between the read and the write, so that a decision taken on what
  // the key holds is never lost to another writer.  `change` gets the values
  // as they are on disk now, in creation order, and may change, add or remove
  // entries; when it returns 0 and sets `changed`, the key's values become
  // exactly those (its subkeys stay), else nothing is written and the result
  // is that of `change`.  kAccessDenied without KEY_QUERY_VALUE and
  // KEY_SET_VALUE; kInvalidParameter, with nothing written, when a name or
  // data is beyond the limits or a name comes twice; else as SetValue.
  using ValuesChange =
      std::function<std::uint32_t(std::vector<RegistryNamedValue>& values, bool& changed)>;
  std::uint32_t UpdateValues(const ValuesChange& change) noexcept;

  // The names of the key's values and of its direct subkeys, in the order they
  // were created; kAccessDenied without KEY_QUERY_VALUE (values) or
  // KEY_ENUMERATE_SUB_KEYS (subkeys).
  std::uint32_t ValueNames(std::vector<std::string>& names) const noexcept;
  std::uint32_t SubkeyNames(std::vector<std::string>& names) const noexcept;

 private:
  using Reading = std::function<std::uint32_t(const registry::HiveKey& key)>;
  using Change = std::function<std::uint32_t(registry::HiveKey& key, bool& changed)>;

  void Adopt(std::uint32_t access, std::string directory, std::string fileName,
             std::vector<std::string> path) noexcept;
  // Reads the hive and hands the key to `reading`; kInvalidHandle when closed,
  // kAccessDenied without `needed` access, kFileNotFound when the key is
  // missing.
  std::uint32_t Read(std::uint32_t needed, const Reading& reading) const;
  // Changes the key as one locked update of its hive.
  std::uint32_t Modify(const Change& change);

  bool open_ = false;
  std::uint32_t access_ = 0;
  std::string directory_;          // the hive's directory when the key was opened
  std::string fileName_;           // the hive's file in it
  std::vector<std::string> path_;  // the key's components
};

}  // namespace platform
