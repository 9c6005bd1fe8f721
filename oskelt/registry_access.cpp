/*
 * Maps the host's root indices to registry hives and wraps one RegistryKey whose every call stores
 * its status in result_, so LastResult reports the latest. OpenForReading or Create must come
 * first: they open the key and set writeBack_, which decides whether a failed ReadString or
 * ReadInt also stores its fallback. All reads pass through ReadTyped and ReadValueBytes, which
 * return bytes only when the stored type matches the one asked for.
 */
#include "oskelt/registry_access.hpp"

#include <algorithm>
#include <cstring>

#include "platform/error.hpp"
#include "platform/text.hpp"

namespace oskelt {
namespace {

namespace win32 = platform::win32;

// The host's root key indices.
constexpr std::int32_t kRootCurrentUser = 1;
constexpr std::int32_t kRootClassesRoot = 2;
constexpr std::int32_t kRootUsers = 3;
constexpr std::int32_t kRootPerformanceData = 4;
constexpr std::int32_t kRootCurrentConfig = 5;
constexpr std::int32_t kRootDynData = 6;

}  // namespace

platform::RegistryHive HiveOfRoot(std::int32_t root) {
  switch (root) {
    case kRootCurrentUser:
      return platform::RegistryHive::kCurrentUser;
    case kRootClassesRoot:
      return platform::RegistryHive::kClassesRoot;
    case kRootUsers:
      return platform::RegistryHive::kUsers;
    case kRootPerformanceData:
      return platform::RegistryHive::kPerformanceData;
    case kRootCurrentConfig:
      return platform::RegistryHive::kCurrentConfig;
    case kRootDynData:
      return platform::RegistryHive::kDynData;
    default:
      // Any index outside 1 to 6, including 0 and negative numbers, selects HKLM.
      return platform::RegistryHive::kLocalMachine;
  }
}

bool RegistryAccess::OpenForReading(std::int32_t root, std::string_view path) {
  writeBack_ = false;
  result_ = key_.Open(HiveOfRoot(root), path, win32::KEY_READ);
  return result_ == win32::kSuccess;
}

bool RegistryAccess::Create(std::int32_t root, std::string_view path) {
  writeBack_ = true;
  result_ = key_.Create(HiveOfRoot(root), path, win32::KEY_ALL_ACCESS);
  return result_ == win32::kSuccess;
}

std::optional<std::vector<std::uint8_t>> RegistryAccess::ReadTyped(std::string_view name,
                                                                   std::uint32_t type) {
  return ReadValueBytes(key_, name, type, result_);
}

std::string RegistryAccess::ReadString(std::string_view name, std::string_view fallback) {
  std::optional<std::vector<std::uint8_t>> bytes = ReadTyped(name, win32::REG_SZ);
  if (!bytes) {
    // A value that is missing or of another type counts as absent. On a created key the fallback
    // is stored, so result_ then holds the write's answer rather than the read's.
    if (writeBack_) WriteString(name, fallback);
    return std::string(fallback);
  }
  // The text ends at the first zero byte, or at the value's size when it has none. For example,
  // the bytes a b 0 c 0 read as "ab".
  auto end = std::find(bytes->begin(), bytes->end(), std::uint8_t{0});
  std::string_view text(reinterpret_cast<const char*>(bytes->data()),
                        static_cast<std::size_t>(end - bytes->begin()));
  // Converting to wide text and back turns bytes that are not valid UTF-8 into U+FFFD.
  return platform::WideToUtf8(platform::Utf8ToWide(text));
}

std::int32_t RegistryAccess::ReadInt(std::string_view name, std::int32_t fallback) {
  std::optional<std::vector<std::uint8_t>> bytes = ReadTyped(name, win32::REG_DWORD);
  // A REG_DWORD whose size is not 4 bytes is treated like a missing value.
  if (!bytes || bytes->size() != sizeof(std::int32_t)) {
    if (writeBack_) WriteInt(name, fallback);
    return fallback;
  }
  std::int32_t value = 0;
  std::memcpy(&value, bytes->data(), sizeof value);  // little-endian, as stored
  return value;
}

std::optional<std::vector<std::uint8_t>> RegistryAccess::ReadBinary(std::string_view name) {
  return ReadTyped(name, win32::REG_BINARY);
}

bool RegistryAccess::WriteString(std::string_view name, std::string_view text) {
  // The copy gives a zero-terminated buffer, which a string_view need not have.
  std::string stored(text);
  result_ =
      key_.SetValue(name, win32::REG_SZ, reinterpret_cast<const std::uint8_t*>(stored.c_str()),
                    static_cast<std::uint32_t>(stored.size() + 1));
  return result_ == win32::kSuccess;
}

bool RegistryAccess::WriteInt(std::string_view name, std::int32_t value) {
  std::uint8_t bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  result_ = key_.SetValue(name, win32::REG_DWORD, bytes, sizeof bytes);
  return result_ == win32::kSuccess;
}

bool RegistryAccess::WriteBinary(std::string_view name, const std::vector<std::uint8_t>& bytes) {
  result_ = key_.SetValue(name, win32::REG_BINARY, bytes.data(),
                          static_cast<std::uint32_t>(bytes.size()));
  return result_ == win32::kSuccess;
}

}  // namespace oskelt
