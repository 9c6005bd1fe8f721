// The registry operations of the host's registry natives: one key of the
// registry store, opened or created for one call, with the reads that fall
// back to (and may store) the caller's default.
//
// Texts are UTF-8; a REG_SZ value holds the text and a terminating zero.
// A stored text is read up to its first zero and never past its size, and
// bytes that are not UTF-8 read as U+FFFD.  A value that grows between the
// size query and the read is read again at its new size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/registry/registry_store.hpp"

namespace oskelt {

// The bytes of the value `name` when it has the type `type`, read through
// any key with RegistryKey's QueryValue: the size first, then the bytes; a
// value that grew in between (234) is asked again, a few times at most.
// `result` is the key's last answer.
inline constexpr int kRegistryReadAttempts = 8;

template <class Key>
std::optional<std::vector<std::uint8_t>> ReadValueBytes(const Key& key, std::string_view name,
                                                        std::uint32_t type, std::uint32_t& result) {
  using platform::win32::kMoreData;
  using platform::win32::kSuccess;
  for (int attempt = 0; attempt < kRegistryReadAttempts; ++attempt) {
    std::uint32_t stored = 0;
    std::uint32_t size = 0;
    result = key.QueryValue(name, &stored, nullptr, &size);
    if (result != kSuccess || stored != type) return std::nullopt;
    std::vector<std::uint8_t> bytes(size);
    if (size == 0) return bytes;
    result = key.QueryValue(name, &stored, bytes.data(), &size);
    if (result == kMoreData) continue;
    if (result != kSuccess || stored != type) return std::nullopt;
    bytes.resize(size);
    return bytes;
  }
  return std::nullopt;
}

// The hive of a root index: 1 HKCU, 2 HKCR, 3 HKU, 4 HKPD, 5 HKCC, 6 HKDD,
// any other HKLM.
platform::RegistryHive HiveOfRoot(std::int32_t root);

class RegistryAccess {
 public:
  // Opens the key for reading: nothing read through it is ever written back.
  bool OpenForReading(std::int32_t root, std::string_view path);
  // Creates or opens the key with full access; reads store their default
  // when the value is missing or of another type.
  bool Create(std::int32_t root, std::string_view path);

  std::string ReadString(std::string_view name, std::string_view fallback);
  std::int32_t ReadInt(std::string_view name, std::int32_t fallback);
  // The bytes of a REG_BINARY value; nothing when missing or of another type.
  std::optional<std::vector<std::uint8_t>> ReadBinary(std::string_view name);

  bool WriteString(std::string_view name, std::string_view text);
  bool WriteInt(std::string_view name, std::int32_t value);
  bool WriteBinary(std::string_view name, const std::vector<std::uint8_t>& bytes);

  // The store's result of the last call (0 or a Win32 error number).
  std::uint32_t LastResult() const { return result_; }

 private:
  // The value's bytes when it has the type `type`.
  std::optional<std::vector<std::uint8_t>> ReadTyped(std::string_view name, std::uint32_t type);

  platform::RegistryKey key_;
  bool writeBack_ = false;
  std::uint32_t result_ = 0;
};

}  // namespace oskelt
