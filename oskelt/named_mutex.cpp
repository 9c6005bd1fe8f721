/*
 * Emulates named mutexes with exclusive flock locks on files in a private per-user folder.
 * CreateNamedMutex maps the name to a file name, picks the folder through MutexFolder, then opens
 * and locks the file without blocking. It records the open descriptor in a process-wide table
 * under a fresh positive id. ReleaseNamedMutex erases the entry by id, and all access to the table
 * goes through the table's own mutex.
 */
#include "oskelt/named_mutex.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include "oskelt/text_lines.hpp"
#include "platform/unique_fd.hpp"

namespace oskelt {
namespace {

constexpr std::string_view kLocalPrefix = "Local\\";
constexpr std::string_view kFolderName = "oskelt-mutex";
constexpr std::string_view kUserRuntimeRoot = "/run/user/";
constexpr std::string_view kHomeRuntimeName = ".oskelt-runtime";
constexpr std::size_t kPasswdBufferStart = 1024;
constexpr std::size_t kPasswdBufferLimit = 1 << 20;
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr mode_t kOthersAccess = 077;

// A process-wide map from handed-out ids to the descriptors that carry the locks; next is the id
// that Enter tries first.
struct Table {
  std::mutex lock;
  std::map<std::int32_t, platform::UniqueFd> entries;
  std::int32_t next = 1;
};

Table& TheTable() {
  static Table table;
  return table;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// A real folder (no symlink) of this user that nobody else may enter.
bool IsPrivateFolder(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return false;
  // lstat does not follow a symlink, so a link to a folder fails the S_ISDIR test; the owner must
  // be this effective user, and every group and other permission bit must be clear.
  return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & kOthersAccess) == 0;
}

// A folder of ours: created 0700 when missing, then checked.
bool EnsurePrivateFolder(const std::string& path) {
  // An existing folder is accepted only after the same checks, so a folder owned by another user,
  // or one with wider permissions, is refused.
  if (mkdir(path.c_str(), kFolderMode) != 0 && errno != EEXIST) return false;
  return IsPrivateFolder(path);
}

// The home folder of the user `uid` as the password database gives it;
// empty when it has none.
std::string PasswordHome(uid_t uid) {
  std::vector<char> buffer(kPasswdBufferStart);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    // On ERANGE the buffer doubles from 1 KiB until it reaches 1 MiB; after that an ERANGE is
    // treated as a failure.
    if (error == ERANGE && buffer.size() < kPasswdBufferLimit) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr || found->pw_dir == nullptr) return {};
    return found->pw_dir;
  }
}

std::int32_t Enter(platform::UniqueFd file) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  // Ids stay positive and are not reused while in use.
  for (;;) {
    std::int32_t id = table.next;
    // After INT32_MAX the counter wraps to 1, and ids still in the map are skipped, so an id that
    // is still held is never handed out twice.
    table.next = id == std::numeric_limits<std::int32_t>::max() ? 1 : id + 1;
    if (table.entries.find(id) == table.entries.end()) {
      table.entries.emplace(id, std::move(file));
      return id;
    }
  }
}

}  // namespace

std::string MutexFileName(std::string_view name) {
  // Only the "Local\" prefix is removed, so "Local\app" and "app" name the same file;
  // PercentEncode handles every byte outside letters, digits, '-' and '_'.
  if (name.substr(0, kLocalPrefix.size()) == kLocalPrefix) name.remove_prefix(kLocalPrefix.size());
  return PercentEncode(name, IsUnreserved);
}

std::string MutexFolderAmong(const char* runtimeVariable, const std::string& userRuntime,
                             const std::string& home) {
  const std::string name(kFolderName);
  // The folders are tried in order: $XDG_RUNTIME_DIR, then /run/user/<uid>, then .oskelt-runtime
  // under the home folder. Each runtime base must be absolute and already private, and the
  // oskelt-mutex folder inside it is created or checked the same way.
  if (runtimeVariable != nullptr && runtimeVariable[0] == '/' && IsPrivateFolder(runtimeVariable)) {
    std::string folder = std::string(runtimeVariable) + "/" + name;
    if (EnsurePrivateFolder(folder)) return folder;
  }
  if (!userRuntime.empty() && userRuntime[0] == '/' && IsPrivateFolder(userRuntime)) {
    std::string folder = userRuntime + "/" + name;
    if (EnsurePrivateFolder(folder)) return folder;
  }
  if (!home.empty() && home[0] == '/') {
    std::string base = home + "/" + std::string(kHomeRuntimeName);
    std::string folder = base + "/" + name;
    // The home fallback creates its own private base folder first, since the home folder itself
    // need not be private.
    if (EnsurePrivateFolder(base) && EnsurePrivateFolder(folder)) return folder;
  }
  return {};
}

std::string MutexFolder() {
  const uid_t uid = geteuid();
  return MutexFolderAmong(std::getenv("XDG_RUNTIME_DIR"),
                          std::string(kUserRuntimeRoot) + std::to_string(uid), PasswordHome(uid));
}

std::int32_t CreateNamedMutex(std::string_view name) {
  try {
    std::string fileName = MutexFileName(name);
    // An empty name makes an unnamed marker, which nobody else can name.
    if (fileName.empty()) return Enter(platform::UniqueFd(-1));
    std::string folder = MutexFolder();
    // Without a usable private folder no mutex can be made.
    if (folder.empty()) return kNoMutex;
    std::string path = folder + "/" + fileName;
    platform::UniqueFd file(
        open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode));
    if (file.Get() < 0) return kNoMutex;
    // LOCK_NB makes a held lock fail at once instead of waiting. flock locks belong to the open
    // file description, so a second open of the same name in this process also fails while the
    // first is held.
    if (flock(file.Get(), LOCK_EX | LOCK_NB) != 0) return kNoMutex;
    return Enter(std::move(file));
  } catch (...) {
    return kNoMutex;
  }
}

bool ReleaseNamedMutex(std::int32_t id) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  // Returns false for an unknown or already released id; erasing the entry ends the table's hold
  // on that id's descriptor.
  return table.entries.erase(id) == 1;
}

}  // namespace oskelt
