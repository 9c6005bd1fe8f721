// A hive in memory and its file form.
//
// File form (all numbers little-endian):
//   header, 16 bytes: the magic "HLMREG01", u32 payload size, u32 CRC-32
//     (IEEE, as in zlib) of the payload;
//   payload: records, one after the other, filling it exactly:
//     key   'K', u32 component count n, n x (u32 length, name bytes):
//           the key's full path; the first record is the root key (n = 0),
//           and every key's parent comes before it;
//     value 'V', u32 name length, name bytes, u32 type, u32 data length,
//           data bytes: a value of the key named by the last key record.
// A file whose size, checksum, record structure, names or limits are not
// exactly so (a truncated or damaged file, a duplicate name) fails to parse.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry_store.hpp"

namespace platform::registry {

using HiveValue = RegistryNamedValue;

// A key with its values and subkeys, in creation order.
struct HiveKey {
  std::string name;
  std::vector<HiveValue> values;
  std::vector<HiveKey> subkeys;

  HiveKey* FindSubkey(std::string_view subkeyName) noexcept;
  const HiveKey* FindSubkey(std::string_view subkeyName) const noexcept;
  HiveValue* FindValue(std::string_view valueName) noexcept;
  const HiveValue* FindValue(std::string_view valueName) const noexcept;
  // Remove the named value or subkey (with all below it); false when missing.
  bool RemoveValue(std::string_view valueName);
  bool RemoveSubkey(std::string_view subkeyName);
};

// The key at `path` below `root`, or null.
HiveKey* FindKey(HiveKey& root, const std::vector<std::string>& path) noexcept;
const HiveKey* FindKey(const HiveKey& root, const std::vector<std::string>& path) noexcept;

// The key at `path`, created with its missing parents; `created` tells
// whether anything was added.
HiveKey& CreateKey(HiveKey& root, const std::vector<std::string>& path, bool& created);

// The file form of a hive, and back.  ParseHive returns false (and leaves
// `root` empty) for bytes that are not a whole, sound hive.
std::string SerializeHive(const HiveKey& root);
bool ParseHive(std::string_view bytes, HiveKey& root);

// CRC-32 (IEEE 802.3, reflected, initial and final value 0xFFFFFFFF).
std::uint32_t Crc32(std::string_view bytes) noexcept;

}  // namespace platform::registry
