// Registry keys over the hive files.
#include "platform/registry/registry_store.hpp"

#include <cstring>
#include <new>
#include <utility>

#include "platform/error.hpp"
#include "platform/registry/registry_files.hpp"
#include "platform/registry/registry_hive_format.hpp"
#include "platform/registry/registry_names.hpp"

namespace platform {
namespace {

using registry::HiveKey;
using registry::HiveLocation;

// Sets the thread's last error to the result and returns it.
std::uint32_t Report(std::uint32_t error) noexcept {
  SetLastError(error);
  return error;
}

// Runs `body`, turning a failed allocation into 8 and any other exception
// into a general failure, and reports the result.
template <typename Body>
std::uint32_t Guarded(Body&& body) noexcept {
  // Report runs on success too, so a call that succeeds sets the thread's last error to 0; this
  // wrapper is what lets the public methods be noexcept.
  try {
    return Report(body());
  } catch (const std::bad_alloc&) {
    return Report(win32::kNotEnoughMemory);
  } catch (...) {
    return Report(win32::kGenFailure);
  }
}

// A missing or damaged hive reads as a missing key.
std::uint32_t AsReadResult(std::uint32_t error) noexcept {
  return error == win32::kRegistryCorrupt ? win32::kFileNotFound : error;
}

// A key as a caller names it: its path components and its hive's file now.
struct KeyName {
  std::vector<std::string> components;
  HiveLocation location;
};

// The path is split before the hive is located, so a bad path fails with kInvalidParameter
// whatever the hive.
std::uint32_t ResolveKey(RegistryHive hive, std::string_view path, KeyName& name) {
  if (const std::uint32_t error = registry::SplitKeyPath(path, name.components)) return error;
  return registry::LocateHive(hive, name.location);
}

// 0 when the key is in its hive as the hive is on disk now.
std::uint32_t FindOnDisk(const KeyName& name) {
  // The whole hive is read afresh on each call; nothing is cached between calls.
  HiveKey root;
  if (const std::uint32_t error = registry::ReadHive(name.location, root))
    return AsReadResult(error);
  return registry::FindKey(root, name.components) != nullptr ? win32::kSuccess
                                                             : win32::kFileNotFound;
}

// True when every name and value is within the limits and no name comes
// twice.
bool AreStorable(const std::vector<RegistryNamedValue>& values) {
  // Each name is compared with every earlier one through NamesEqual, so "Path" and "PATH" count as
  // a duplicate; the check is quadratic in the number of values.
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i].name.size() > kRegistryMaxValueNameBytes ||
        values[i].value.data.size() > kRegistryMaxValueBytes) {
      return false;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (registry::NamesEqual(values[i].name, values[j].name)) return false;
    }
  }
  return true;
}

}  // namespace

// The exchanges leave the source closed with no access, so its own destructor's Close has nothing
// left to clear.
RegistryKey::RegistryKey(RegistryKey&& other) noexcept
    : open_(std::exchange(other.open_, false)),
      access_(std::exchange(other.access_, 0)),
      directory_(std::move(other.directory_)),
      fileName_(std::move(other.fileName_)),
      path_(std::move(other.path_)) {}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
  if (this != &other) {
    open_ = std::exchange(other.open_, false);
    access_ = std::exchange(other.access_, 0);
    directory_ = std::move(other.directory_);
    fileName_ = std::move(other.fileName_);
    path_ = std::move(other.path_);
  }
  return *this;
}

void RegistryKey::Close() noexcept {
  open_ = false;
  access_ = 0;
  directory_.clear();
  fileName_.clear();
  path_.clear();
}

void RegistryKey::Adopt(std::uint32_t access, std::string directory, std::string fileName,
                        std::vector<std::string> path) noexcept {
  open_ = true;
  access_ = access;
  directory_ = std::move(directory);
  fileName_ = std::move(fileName);
  path_ = std::move(path);
}

std::uint32_t RegistryKey::Open(RegistryHive hive, std::string_view path,
                                std::uint32_t access) noexcept {
  // Closing first means a failed Open leaves this key closed rather than still naming the key it
  // held before.
  Close();
  return Guarded([&]() -> std::uint32_t {
    KeyName name;
    if (const std::uint32_t error = ResolveKey(hive, path, name)) return error;
    if (const std::uint32_t error = FindOnDisk(name)) return error;
    Adopt(access, std::move(name.location.directory), std::move(name.location.fileName),
          std::move(name.components));
    return win32::kSuccess;
  });
}

std::uint32_t RegistryKey::Create(RegistryHive hive, std::string_view path, std::uint32_t access,
                                  bool* created) noexcept {
  Close();
  // This is cleared before any failure path, so *created is false whenever the call fails or the
  // key was already there.
  if (created != nullptr) *created = false;
  return Guarded([&]() -> std::uint32_t {
    KeyName name;
    if (const std::uint32_t error = ResolveKey(hive, path, name)) return error;
    // An existing key is opened without touching the hive, so that a key of
    // a hive we may not write can still be opened this way.
    if (FindOnDisk(name) != win32::kSuccess) {
      // Any failure of the lookup above, including a hive that fails to parse, goes on to the
      // locked update, and that update's error becomes the result.
      bool added = false;
      const std::uint32_t error =
          registry::UpdateHive(name.location, [&](HiveKey& root, bool& changed) {
            // CreateKey runs again under the lock. If another process made the key since
            // FindOnDisk, `added` stays false, `changed` stays false and *created stays false.
            registry::CreateKey(root, name.components, added);
            changed = added;
            return win32::kSuccess;
          });
      if (error != win32::kSuccess) return error;
      if (created != nullptr) *created = added;
    }
    Adopt(access, std::move(name.location.directory), std::move(name.location.fileName),
          std::move(name.components));
    return win32::kSuccess;
  });
}

std::uint32_t RegistryKey::Read(std::uint32_t needed, const Reading& reading) const {
  if (!open_) return win32::kInvalidHandle;
  // Every bit of `needed` must be held: with KEY_WRITE (0x20006) and needed KEY_QUERY_VALUE
  // (0x0001), the masked result is 0, not 1, so the read is refused.
  if ((access_ & needed) != needed) return win32::kAccessDenied;
  HiveKey root;
  // The hive is read from the directory fixed at open, so a later change of root does not move
  // this key.
  if (const std::uint32_t error = registry::ReadHive(HiveLocation{directory_, fileName_}, root)) {
    return AsReadResult(error);
  }
  const HiveKey* key = registry::FindKey(root, path_);
  return key == nullptr ? win32::kFileNotFound : reading(*key);
}

std::uint32_t RegistryKey::Modify(const Change& change) {
  if (!open_) return win32::kInvalidHandle;
  if ((access_ & win32::KEY_SET_VALUE) == 0) return win32::kAccessDenied;
  return registry::UpdateHive(
      HiveLocation{directory_, fileName_}, [&](HiveKey& root, bool& changed) {
        // The key is looked up again inside the update, so a key deleted since it was opened gives
        // kFileNotFound and `changed` stays unset.
        HiveKey* key = registry::FindKey(root, path_);
        return key == nullptr ? win32::kFileNotFound : change(*key, changed);
      });
}

std::uint32_t RegistryKey::QueryValue(std::string_view name, std::uint32_t* type,
                                      std::uint8_t* data, std::uint32_t* size) const noexcept {
  return Guarded([&]() -> std::uint32_t {
    // A buffer without its size cannot be bounded, so it is refused before the hive is read.
    if (data != nullptr && size == nullptr) return win32::kInvalidParameter;
    return Read(win32::KEY_QUERY_VALUE, [&](const HiveKey& key) -> std::uint32_t {
      const registry::HiveValue* value = key.FindValue(name);
      if (value == nullptr) return win32::kFileNotFound;
      const auto& bytes = value->value.data;
      const auto needed = static_cast<std::uint32_t>(bytes.size());
      if (type != nullptr) *type = value->value.type;
      if (size == nullptr) return win32::kSuccess;
      // The buffer's size is kept before *size is overwritten: with room 4 and a 10-byte value,
      // *size becomes 10 and the result is kMoreData with nothing copied.
      const std::uint32_t room = *size;
      *size = needed;
      if (data == nullptr) return win32::kSuccess;
      if (room < needed) return win32::kMoreData;
      if (needed != 0) std::memcpy(data, bytes.data(), needed);
      return win32::kSuccess;
    });
  });
}

std::uint32_t RegistryKey::GetValue(std::string_view name, RegistryValue& value) const noexcept {
  return Guarded([&]() -> std::uint32_t {
    return Read(win32::KEY_QUERY_VALUE, [&](const HiveKey& key) -> std::uint32_t {
      const registry::HiveValue* found = key.FindValue(name);
      if (found == nullptr) return win32::kFileNotFound;
      value = found->value;
      return win32::kSuccess;
    });
  });
}

std::uint32_t RegistryKey::SetValue(std::string_view name, std::uint32_t type,
                                    const std::uint8_t* data, std::uint32_t size) noexcept {
  return Guarded([&]() -> std::uint32_t {
    // The limits are checked before Modify runs, so a refused call never reaches the hive file.
    if (name.size() > kRegistryMaxValueNameBytes || size > kRegistryMaxValueBytes ||
        (data == nullptr && size != 0)) {
      return win32::kInvalidParameter;
    }
    RegistryValue stored{type, data == nullptr ? std::vector<std::uint8_t>()
                                               : std::vector<std::uint8_t>(data, data + size)};
    return Modify([&](HiveKey& key, bool& changed) {
      // FindValue matches case-insensitively, so writing "path" over "Path" replaces the type and
      // data but keeps the stored spelling "Path".
      if (registry::HiveValue* existing = key.FindValue(name)) {
        existing->value = std::move(stored);
      } else {
        key.values.push_back(registry::HiveValue{std::string(name), std::move(stored)});
      }
      // This is set even when the type and bytes are unchanged, so every successful SetValue
      // rewrites the hive.
      changed = true;
      return win32::kSuccess;
    });
  });
}

std::uint32_t RegistryKey::DeleteValue(std::string_view name) noexcept {
  return Guarded([&]() -> std::uint32_t {
    return Modify([&](HiveKey& key, bool& changed) {
      // RemoveValue's result drives both `changed` and the result: a missing name sets nothing and
      // gives kFileNotFound.
      changed = key.RemoveValue(name);
      return changed ? win32::kSuccess : win32::kFileNotFound;
    });
  });
}

std::uint32_t RegistryKey::DeleteKey(std::string_view path) noexcept {
  return Guarded([&]() -> std::uint32_t {
    std::vector<std::string> components;
    if (const std::uint32_t error = registry::SplitKeyPath(path, components)) return error;
    // An empty path would name this key itself, which DeleteKey does not remove.
    if (components.empty()) return win32::kInvalidParameter;
    // The path splits into the parent path and the last name: "A\B" looks up "A" below this key
    // and removes its subkey "B".
    const std::string last = std::move(components.back());
    components.pop_back();
    return Modify([&](HiveKey& key, bool& changed) -> std::uint32_t {
      HiveKey* parent = registry::FindKey(key, components);
      changed = parent != nullptr && parent->RemoveSubkey(last);
      return changed ? win32::kSuccess : win32::kFileNotFound;
    });
  });
}

std::uint32_t RegistryKey::UpdateValues(const ValuesChange& change) noexcept {
  return Guarded([&]() -> std::uint32_t {
    // A closed key passes this check and fails in Modify with kInvalidHandle. Modify also checks
    // KEY_SET_VALUE, so both rights are needed.
    if (open_ && (access_ & win32::KEY_QUERY_VALUE) == 0) return win32::kAccessDenied;
    return Modify([&](HiveKey& key, bool& changed) -> std::uint32_t {
      // The hive read under the lock is only written when `changed` is set
      // and the result is 0, so a refused change leaves the file alone.
      bool wanted = false;
      // A separate flag keeps `changed` false when `change` fails, so an error never writes its
      // half-made values.
      if (const std::uint32_t error = change(key.values, wanted)) return error;
      if (!wanted) return win32::kSuccess;
      // This is checked after `change` ran, on the whole list, so an added name equal to an
      // existing one, or an oversized value, refuses the whole update.
      if (!AreStorable(key.values)) return win32::kInvalidParameter;
      changed = true;
      return win32::kSuccess;
    });
  });
}

std::uint32_t RegistryKey::ValueNames(std::vector<std::string>& names) const noexcept {
  return Guarded([&]() -> std::uint32_t {
    names.clear();
    return Read(win32::KEY_QUERY_VALUE, [&](const HiveKey& key) {
      for (const auto& value : key.values) names.push_back(value.name);
      return win32::kSuccess;
    });
  });
}

std::uint32_t RegistryKey::SubkeyNames(std::vector<std::string>& names) const noexcept {
  return Guarded([&]() -> std::uint32_t {
    names.clear();
    // Listing subkeys needs KEY_ENUMERATE_SUB_KEYS, not KEY_QUERY_VALUE; KEY_READ (0x20019)
    // carries both.
    return Read(win32::KEY_ENUMERATE_SUB_KEYS, [&](const HiveKey& key) {
      for (const auto& subkey : key.subkeys) names.push_back(subkey.name);
      return win32::kSuccess;
    });
  });
}

}  // namespace platform
