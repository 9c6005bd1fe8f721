// Hive files: their places, unlocked reads and locked, atomic replacement.
#include "platform/registry/registry_files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/error.hpp"
#include "platform/module.hpp"
#include "platform/notice.hpp"
#include "platform/unique_fd.hpp"

namespace platform::registry {
namespace {

// When set and non-empty, this one directory holds the file of every hive, user and machine alike,
// in place of the per-user and machine directories below.
constexpr const char* kRootVariable = "SYSTEM_REGISTRY_ROOT";
constexpr const char* kConfigHomeVariable = "XDG_CONFIG_HOME";
constexpr const char* kHomeVariable = "HOME";
constexpr const char* kDefaultConfigFolder = "/.config";
constexpr const char* kUserFolder = "/helmora-registry";
constexpr const char* kMachineDirectory = "/var/lib/helmora-registry";
constexpr const char* kLockSuffix = ".lock";
constexpr const char* kTemporarySuffix = ".new";
// Both modes are applied again with fchmod or chmod after creation, since the process umask can
// narrow the mode given to open and mkdir.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirectoryMode = 0700;
// A hive larger than this is not one we wrote: it fails to parse.
constexpr off_t kMaxHiveBytes = off_t{64} << 20;
// The loop in ReadFileAt checks the running total against kMaxHiveBytes after each chunk, so
// reading stops at most one chunk past that limit.
constexpr std::size_t kReadChunk = 64 * 1024;

// Null for the hives without a file (performance and dynamic data) and for any value outside the
// enumeration; IsKnownHive tells those two cases apart.
const char* HiveFileName(RegistryHive hive) noexcept {
  switch (hive) {
    case RegistryHive::kClassesRoot:
      return "classes_root.hive";
    case RegistryHive::kCurrentUser:
      return "current_user.hive";
    case RegistryHive::kLocalMachine:
      return "local_machine.hive";
    case RegistryHive::kUsers:
      return "users.hive";
    case RegistryHive::kCurrentConfig:
      return "current_config.hive";
    case RegistryHive::kPerformanceData:
    case RegistryHive::kDynData:
      break;
  }
  return nullptr;
}

bool IsKnownHive(RegistryHive hive) noexcept {
  return hive == RegistryHive::kPerformanceData || hive == RegistryHive::kDynData ||
         HiveFileName(hive) != nullptr;
}

// An unset variable and one set to the empty string both give an empty result, which callers treat
// as not set.
std::string NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// HOME wins; otherwise the password database entry of the real user id is used, and the result is
// empty when neither gives a directory.
std::string HomeDirectory() {
  std::string home = NonEmptyEnv(kHomeVariable);
  if (!home.empty()) return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

// XDG_CONFIG_HOME="/cfg" gives "/cfg" plus kUserFolder; with it unset and HOME="/home/u" the
// result is "/home/u/.config" plus kUserFolder. Empty when no home directory is found.
std::string UserDirectory() {
  std::string config = NonEmptyEnv(kConfigHomeVariable);
  if (config.empty() || config.front() != '/') {  // a relative setting is ignored
    const std::string home = HomeDirectory();
    if (home.empty()) return {};
    config = home + kDefaultConfigFolder;
  }
  return config + kUserFolder;
}

// A symlink or special file in place of one of our files is refused.
std::uint32_t RefusalOfOpen(int error) noexcept {
  // O_NOFOLLOW makes opening a symlink fail with ELOOP, which becomes kAccessDenied; other errors
  // map through Win32FromErrno.
  return error == ELOOP ? win32::kAccessDenied : Win32FromErrno(error);
}

// Returns kSuccess, which is zero, for a regular file, so callers can test the result as a failure
// flag.
std::uint32_t CheckRegularFile(int fd) noexcept {
  struct stat st {};
  if (fstat(fd, &st) != 0) return Win32FromErrno(errno);
  return S_ISREG(st.st_mode) ? win32::kSuccess : win32::kAccessDenied;
}

// Reads the file `name` (relative to `dirFd`) into `bytes`; 2 when missing.
std::uint32_t ReadFileAt(int dirFd, const std::string& name, std::string& bytes) {
  bytes.clear();
  // O_NONBLOCK keeps open from waiting when a FIFO sits at the path; CheckRegularFile then refuses
  // it.
  UniqueFd fd(
      ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.Valid()) {
    // ENOTDIR also counts as missing, so a plain file where a directory of the path should be
    // reads as an empty hive rather than an error.
    if (errno == ENOENT || errno == ENOTDIR) return win32::kFileNotFound;
    return RefusalOfOpen(errno);
  }
  if (const std::uint32_t error = CheckRegularFile(fd.Get())) return error;
  char chunk[kReadChunk];
  while (true) {
    const ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
    if (n == 0) return win32::kSuccess;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Win32FromErrno(errno);
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
    // Stops as soon as the total passes kMaxHiveBytes, so an oversized file is reported as corrupt
    // without being read whole.
    if (static_cast<off_t>(bytes.size()) > kMaxHiveBytes) return win32::kRegistryCorrupt;
  }
}

std::uint32_t ParseFileAt(int dirFd, const std::string& name, HiveKey& root) {
  std::string bytes;
  const std::uint32_t error = ReadFileAt(dirFd, name, bytes);
  // A missing file is an empty hive: a root with no name, values or subkeys.
  if (error == win32::kFileNotFound) {
    root = HiveKey{};
    return win32::kSuccess;
  }
  if (error != win32::kSuccess) return error;
  return ParseHive(bytes, root) ? win32::kSuccess : win32::kRegistryCorrupt;
}

// Creates the directory and its missing parents; those created get 0700.
std::uint32_t EnsureDirectory(const std::string& path) {
  // Walks each slash-separated prefix: "/a/b" tries "/a" and then "/a/b". Prefixes ending in '/'
  // (from doubled or trailing slashes) are skipped, and an existing directory (EEXIST) keeps its
  // mode.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (!prefix.empty() && prefix.back() != '/') {
      if (::mkdir(prefix.c_str(), kDirectoryMode) == 0) {
        // chmod after mkdir because the umask may have removed bits from kDirectoryMode.
        if (::chmod(prefix.c_str(), kDirectoryMode) != 0) return Win32FromErrno(errno);
      } else if (errno != EEXIST) {
        return Win32FromErrno(errno);
      }
    }
    if (end == std::string::npos) return win32::kSuccess;
  }
}

std::string ThisLibraryName() {
  // The address of this function-local static lies inside the module holding this code, so
  // ModuleOf finds that module; its file name without directories labels the notice, with
  // "platform" when no path is known.
  static const char anchor = 0;
  const std::string path = ModulePath(ModuleOf(&anchor));
  const std::size_t slash = path.rfind('/');
  return path.empty() ? std::string("platform")
                      : path.substr(slash == std::string::npos ? 0 : slash + 1);
}

// One notice for the first failed change of each damaged hive file.
void NoteCorruptHive(const std::string& path) {
  // The set is checked under the mutex, but Notice runs after the lock is released so a slow
  // stderr write does not hold up other threads; each path is noted only once.
  static std::mutex mutex;
  static std::set<std::string> noted;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!noted.insert(path).second) return;
  }
  Notice(ThisLibraryName(), "Registry",
         "The registry file " + path + " is damaged; it is left as it is and changes to it fail.");
}

std::uint32_t WriteAll(int fd, const std::string& bytes) noexcept {
  std::size_t done = 0;
  // write may accept fewer bytes than asked; the loop resumes at the first unwritten byte and
  // retries on EINTR.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Win32FromErrno(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return win32::kSuccess;
}

// Writes `bytes` to a new temporary file beside the hive, syncs it and
// renames it over the hive, then syncs the directory.
std::uint32_t ReplaceFile(int dirFd, const std::string& name, const std::string& bytes) {
  const std::string temporary = name + kTemporarySuffix;
  // A temporary left behind by an earlier failed replacement is removed first so that the
  // exclusive create below can succeed.
  if (::unlinkat(dirFd, temporary.c_str(), 0) != 0 && errno != ENOENT) return Win32FromErrno(errno);
  // O_EXCL with O_NOFOLLOW always creates a new file and never writes through a link or file
  // already at the temporary name.
  UniqueFd fd(::openat(dirFd, temporary.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, kFileMode));
  if (!fd.Valid()) return RefusalOfOpen(errno);
  std::uint32_t error =
      ::fchmod(fd.Get(), kFileMode) == 0 ? WriteAll(fd.Get(), bytes) : Win32FromErrno(errno);
  // The data is synced before the rename so that the hive's name never points at a file whose
  // contents are not yet on disk.
  if (error == win32::kSuccess && ::fsync(fd.Get()) != 0) error = Win32FromErrno(errno);
  if (!fd.Close() && error == win32::kSuccess) error = Win32FromErrno(errno);
  if (error == win32::kSuccess && ::renameat(dirFd, temporary.c_str(), dirFd, name.c_str()) != 0) {
    error = Win32FromErrno(errno);
  }
  // On any failure the temporary is removed and the hive file keeps its previous contents, since
  // the rename is the only step that touches it.
  if (error != win32::kSuccess) {
    ::unlinkat(dirFd, temporary.c_str(), 0);
    return error;
  }
  // Syncing the directory makes the rename itself durable.
  return ::fsync(dirFd) == 0 ? win32::kSuccess : Win32FromErrno(errno);
}

std::uint32_t LockHive(int dirFd, const std::string& name, UniqueFd& lock) {
  // The lock is taken on a separate file because the hive file is replaced by rename: a lock on
  // the hive's own inode would stay with the old, unlinked file. The lock file is never removed,
  // and the flock lasts until `lock` is closed.
  const std::string lockName = name + kLockSuffix;
  lock.Reset(::openat(dirFd, lockName.c_str(),
                      O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                      kFileMode));
  if (!lock.Valid()) return RefusalOfOpen(errno);
  if (const std::uint32_t error = CheckRegularFile(lock.Get())) return error;
  ::fchmod(lock.Get(), kFileMode);  // best effort: the file may belong to another user
  // Blocks until any other holder releases the lock; interrupted waits are retried.
  while (::flock(lock.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Win32FromErrno(errno);
  }
  return win32::kSuccess;
}

}  // namespace

std::uint32_t LocateHive(RegistryHive hive, HiveLocation& location) {
  // Values outside the enumeration give kInvalidHandle; performance and dynamic data pass this
  // check but have no file name and give kFileNotFound.
  if (!IsKnownHive(hive)) return win32::kInvalidHandle;
  const char* fileName = HiveFileName(hive);
  if (fileName == nullptr) return win32::kFileNotFound;
  std::string root = NonEmptyEnv(kRootVariable);
  // Without the override, the current user's hive lives under the user's configuration directory
  // and every other hive in the machine directory.
  if (root.empty())
    root = hive == RegistryHive::kCurrentUser ? UserDirectory() : std::string(kMachineDirectory);
  if (root.empty()) return win32::kFileNotFound;
  location.directory = std::move(root);
  location.fileName = fileName;
  return win32::kSuccess;
}

std::uint32_t ReadHive(const HiveLocation& location, HiveKey& root) {
  // No lock is taken: writers only rename a complete file into place, so a reader opens either the
  // old file or the new one, never a partial one.
  return ParseFileAt(AT_FDCWD, location.directory + "/" + location.fileName, root);
}

std::uint32_t UpdateHive(const HiveLocation& location, const HiveChange& change) {
  // Order matters: the directory first so the lock file can be created in it, then the lock, then
  // the read, so that two updaters cannot read the same state and lose one of the changes.
  if (const std::uint32_t error = EnsureDirectory(location.directory)) return error;
  UniqueFd dir(::open(location.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) return Win32FromErrno(errno);
  UniqueFd lock;
  if (const std::uint32_t error = LockHive(dir.Get(), location.fileName, lock)) return error;

  HiveKey root;
  if (const std::uint32_t error = ParseFileAt(dir.Get(), location.fileName, root)) {
    // A damaged file is never overwritten; each change to it fails until the file is repaired or
    // removed.
    if (error == win32::kRegistryCorrupt)
      NoteCorruptHive(location.directory + "/" + location.fileName);
    return error;
  }
  bool changed = false;
  if (const std::uint32_t error = change(root, changed)) return error;
  // An unchanged tree is not rewritten, so a change that alters nothing leaves the file untouched.
  if (!changed) return win32::kSuccess;
  return ReplaceFile(dir.Get(), location.fileName, SerializeHive(root));
}

}  // namespace platform::registry
