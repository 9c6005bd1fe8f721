// The hive tree and its file form.
#include "platform/registry/registry_hive_format.hpp"

#include <array>
#include <cstring>

#include "platform/registry/registry_names.hpp"

namespace platform::registry {
namespace {

// File layout: this magic, then the payload length and the payload's CRC-32 as little-endian
// 32-bit words, then the payload; kHeaderSize is 8 + 4 + 4 = 16 bytes.
constexpr std::string_view kMagic = "HLMREG01";
constexpr std::size_t kHeaderSize = kMagic.size() + 2 * sizeof(std::uint32_t);
// Payload records: 'K', a depth word and that many length-prefixed names giving the key's full
// path from the root; then, for each value of that key, 'V', a length-prefixed name, a type word
// and length-prefixed data.
constexpr char kKeyRecord = 'K';
constexpr char kValueRecord = 'V';
constexpr std::uint32_t kCrcPolynomial = 0xEDB88320u;  // reflected IEEE 802.3
constexpr std::uint32_t kCrcInitial = 0xFFFFFFFFu;

// Byte-at-a-time table for the reflected CRC: entry i is i shifted right eight times, XORing the
// polynomial whenever a 1 bit falls off; built at compile time.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < table.size(); ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (c >> 1) ^ kCrcPolynomial : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr auto kCrcTable = MakeCrcTable();

// Returns the first item whose name matches under NamesEqual; parsing rejects duplicates, so a
// parsed tree has at most one match.
template <typename Item>
Item* FindNamed(std::vector<Item>& items, std::string_view name) noexcept {
  for (auto& item : items) {
    if (NamesEqual(item.name, name)) return &item;
  }
  return nullptr;
}

template <typename Item>
bool RemoveNamed(std::vector<Item>& items, std::string_view name) {
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (NamesEqual(it->name, name)) {
      items.erase(it);
      return true;
    }
  }
  return false;
}

// Little-endian: 0x01020304 is written as the bytes 04 03 02 01, matching Reader::U32.
void PutU32(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<char>((v >> shift) & 0xFFu));
}

void PutBytes(std::string& out, std::string_view bytes) {
  PutU32(out, static_cast<std::uint32_t>(bytes.size()));
  out.append(bytes);
}

// Writes keys depth-first, each key before its subkeys, which ParseKeyRecord relies on to find the
// parent already built. `path` holds the names from below the root down, so the root has depth 0.
// Example: a root with subkey "A" holding value "x" is written as K 0, then K 1 "A", then V "x"
// with its type and data.
void PutKey(std::string& out, const HiveKey& key, std::vector<const std::string*>& path) {
  out.push_back(kKeyRecord);
  PutU32(out, static_cast<std::uint32_t>(path.size()));
  for (const std::string* name : path) PutBytes(out, *name);
  for (const HiveValue& v : key.values) {
    out.push_back(kValueRecord);
    PutBytes(out, v.name);
    PutU32(out, v.value.type);
    PutBytes(out, std::string_view(reinterpret_cast<const char*>(v.value.data.data()),
                                   v.value.data.size()));
  }
  for (const HiveKey& sub : key.subkeys) {
    path.push_back(&sub.name);
    PutKey(out, sub, path);
    path.pop_back();
  }
}

// Reads the payload with every length checked against what is left.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  bool AtEnd() const { return rest_.empty(); }
  bool Byte(char& c) {
    if (rest_.empty()) return false;
    c = rest_.front();
    rest_.remove_prefix(1);
    return true;
  }
  bool U32(std::uint32_t& v) {
    if (rest_.size() < sizeof(std::uint32_t)) return false;
    v = 0;
    for (int i = 0; i < 4; ++i)
      v |= static_cast<std::uint32_t>(static_cast<unsigned char>(rest_[i])) << (8 * i);
    rest_.remove_prefix(sizeof(std::uint32_t));
    return true;
  }
  // Fails, after consuming the length word, when the length exceeds `limit` or the bytes left;
  // `out` views the input, so it is valid only while those bytes live.
  bool Bytes(std::size_t limit, std::string_view& out) {
    std::uint32_t n = 0;
    if (!U32(n) || n > limit || n > rest_.size()) return false;
    out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return true;
  }

 private:
  std::string_view rest_;
};

// `first` is true before any key record; the root must come first with depth 0 and every later key
// has depth 1 or more, so path.back() below always exists. The parent is found by its full path,
// and a key repeated under the same parent fails the parse.
bool ParseKeyRecord(Reader& in, HiveKey& root, bool first, HiveKey*& current) {
  std::uint32_t depth = 0;
  if (!in.U32(depth) || depth > kRegistryMaxKeyDepth) return false;
  if (first != (depth == 0)) return false;  // the root comes first, and only once
  if (first) {
    current = &root;
    return true;
  }
  std::vector<std::string> path;
  for (std::uint32_t i = 0; i < depth; ++i) {
    std::string_view name;
    if (!in.Bytes(kRegistryMaxKeyNameBytes, name) || !IsValidKeyName(name)) return false;
    path.emplace_back(name);
  }
  const std::string last = std::move(path.back());
  path.pop_back();
  HiveKey* parent = FindKey(root, path);
  if (parent == nullptr || parent->FindSubkey(last) != nullptr) return false;
  parent->subkeys.push_back(HiveKey{last, {}, {}});
  // A pointer into parent->subkeys; adding a sibling later may move that vector's storage, which
  // is why each key record sets `current` afresh.
  current = &parent->subkeys.back();
  return true;
}

bool ParseValueRecord(Reader& in, HiveKey& current) {
  std::string_view name;
  std::string_view data;
  std::uint32_t type = 0;
  if (!in.Bytes(kRegistryMaxValueNameBytes, name) || !in.U32(type) ||
      !in.Bytes(kRegistryMaxValueBytes, data)) {
    return false;
  }
  // A value name repeated within one key fails the parse.
  if (current.FindValue(name) != nullptr) return false;
  const auto* first = reinterpret_cast<const std::uint8_t*>(data.data());
  current.values.push_back(
      HiveValue{std::string(name), RegistryValue{type, {first, first + data.size()}}});
  return true;
}

bool ParsePayload(std::string_view payload, HiveKey& root) {
  Reader in(payload);
  HiveKey* current = nullptr;
  while (!in.AtEnd()) {
    char tag = 0;
    in.Byte(tag);
    if (tag == kKeyRecord) {
      if (!ParseKeyRecord(in, root, current == nullptr, current)) return false;
    } else if (tag == kValueRecord && current != nullptr) {
      if (!ParseValueRecord(in, *current)) return false;
    } else {
      return false;
    }
  }
  // An empty payload, or one whose records never began with the root key, is not a hive.
  return current != nullptr;
}

}  // namespace

HiveKey* HiveKey::FindSubkey(std::string_view subkeyName) noexcept {
  return FindNamed(subkeys, subkeyName);
}
const HiveKey* HiveKey::FindSubkey(std::string_view subkeyName) const noexcept {
  // The const lookups reuse the non-const ones, which never modify the key.
  return const_cast<HiveKey*>(this)->FindSubkey(subkeyName);
}
HiveValue* HiveKey::FindValue(std::string_view valueName) noexcept {
  return FindNamed(values, valueName);
}
const HiveValue* HiveKey::FindValue(std::string_view valueName) const noexcept {
  return const_cast<HiveKey*>(this)->FindValue(valueName);
}

bool HiveKey::RemoveValue(std::string_view valueName) { return RemoveNamed(values, valueName); }
bool HiveKey::RemoveSubkey(std::string_view subkeyName) { return RemoveNamed(subkeys, subkeyName); }

HiveKey* FindKey(HiveKey& root, const std::vector<std::string>& path) noexcept {
  HiveKey* key = &root;
  for (const std::string& name : path) {
    key = key->FindSubkey(name);
    if (key == nullptr) return nullptr;
  }
  return key;
}

const HiveKey* FindKey(const HiveKey& root, const std::vector<std::string>& path) noexcept {
  return FindKey(const_cast<HiveKey&>(root), path);
}

// `created` is true when at least one key on the path was added; existing keys are reused. The
// returned reference stays valid only until a sibling is added to the same parent.
HiveKey& CreateKey(HiveKey& root, const std::vector<std::string>& path, bool& created) {
  created = false;
  HiveKey* key = &root;
  for (const std::string& name : path) {
    HiveKey* next = key->FindSubkey(name);
    if (next == nullptr) {
      key->subkeys.push_back(HiveKey{name, {}, {}});
      next = &key->subkeys.back();
      created = true;
    }
    key = next;
  }
  return *key;
}

std::string SerializeHive(const HiveKey& root) {
  std::string payload;
  std::vector<const std::string*> path;
  PutKey(payload, root, path);
  std::string file(kMagic);
  PutU32(file, static_cast<std::uint32_t>(payload.size()));
  PutU32(file, Crc32(payload));
  file += payload;
  return file;
}

bool ParseHive(std::string_view bytes, HiveKey& root) {
  root = HiveKey{};
  // The magic and both header words must be present before the header is read, so the two header
  // reads below cannot fail.
  if (bytes.size() < kHeaderSize || bytes.substr(0, kMagic.size()) != kMagic) return false;
  Reader header(bytes.substr(kMagic.size(), kHeaderSize - kMagic.size()));
  std::uint32_t size = 0;
  std::uint32_t crc = 0;
  header.U32(size);
  header.U32(crc);
  const std::string_view payload = bytes.substr(kHeaderSize);
  // On any failure root is reset, so a caller never sees a partly built tree.
  if (payload.size() != size || Crc32(payload) != crc || !ParsePayload(payload, root)) {
    root = HiveKey{};
    return false;
  }
  return true;
}

std::uint32_t Crc32(std::string_view bytes) noexcept {
  std::uint32_t c = kCrcInitial;
  // CRC-32 with an all-ones initial value and final inversion; the bytes "123456789" give
  // 0xCBF43926.
  for (char b : bytes) c = kCrcTable[(c ^ static_cast<unsigned char>(b)) & 0xFFu] ^ (c >> 8);
  return c ^ kCrcInitial;
}

}  // namespace platform::registry
