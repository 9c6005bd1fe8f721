// Where the hive files live, and how they are read and replaced.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/registry/registry_hive_format.hpp"
#include "platform/registry/registry_store.hpp"

namespace platform::registry {

// The directory that holds `hive`'s file now (the environment is read at each
// call) and the file's name in it.  kFileNotFound for a hive without a Linux
// meaning (performance data, dynamic data), kInvalidHandle for an unknown hive
// number.
struct HiveLocation {
  std::string directory;
  std::string fileName;
};
std::uint32_t LocateHive(RegistryHive hive, HiveLocation& location);

// Reads the hive without locking it (a hive is only ever replaced whole).
// A missing file or directory is an empty hive (only the root key).
// kSuccess with `root` filled; kRegistryCorrupt when the file fails to
// parse; kAccessDenied when the file is a symlink or not a regular file;
// else the error of the failed read.
std::uint32_t ReadHive(const HiveLocation& location, HiveKey& root);

// Changes the hive as one atomic update: creates the directory (0700) when
// missing, locks the hive's lock file, reads the hive, calls `change`, and,
// when `change` returned 0 and set `changed`, replaces the file (0600) through
// a synced temporary file and a rename, then syncs the directory.  Returns the
// first failure (a hive that fails to parse gives kRegistryCorrupt and is left
// alone, with one notice for the first such failure of each file) or the result
// of `change`.
using HiveChange = std::function<std::uint32_t(HiveKey& root, bool& changed)>;
std::uint32_t UpdateHive(const HiveLocation& location, const HiveChange& change);

}  // namespace platform::registry
