// Named markers that one process holds at a time (single-instance checks):
// a lock file per name, held with flock, and a table of the ids handed out.
//
// The folder: oskelt-mutex in the user's runtime folder, created 0700 and
// used only when it is a real folder (no symlink) of this user that nobody
// else may enter.  The runtime folder is $XDG_RUNTIME_DIR when that is such a
// private folder, else /run/user/<uid> when that is one (the folder the
// session's variable names, so a process whose environment lost the
// variable still meets the others of its session), else .oskelt-runtime in
// the home folder that the password database gives (never a shared folder
// such as /tmp, where another user could take the name first).  A name's "Local\" prefix is
// dropped; the rest becomes the file name with every byte but A-Z a-z 0-9 '-' '_' percent-encoded,
// so no name leaves the folder or names "." or "..". A marker ends when its id is released or its
// process dies.  An empty name gives an unnamed marker (always a new id); a name whose file name
// exceeds the file system's limit fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace oskelt {

inline constexpr std::int32_t kNoMutex = 0;

// The file name that stands for a mutex name.
std::string MutexFileName(std::string_view name);

// The folder of the lock files, created when missing; empty when no safe
// folder can be had.
std::string MutexFolder();

// The same choice among the given places: the value of XDG_RUNTIME_DIR
// (null when unset), the user's /run/user folder and home folder.
std::string MutexFolderAmong(const char* runtimeVariable, const std::string& userRuntime,
                             const std::string& home);

// A new id when this call took the marker `name` (UTF-8); 0 when someone
// holds it already (this process included) or on failure.
std::int32_t CreateNamedMutex(std::string_view name);

// Releases an id of the table; false for any other number.
bool ReleaseNamedMutex(std::int32_t id);

}  // namespace oskelt
