#include "prismol/list/shared_memory.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "prismol/list/list_mutex.hpp"
#include "prismol/log/console.hpp"
#include "prismol/log/log_text.hpp"
#include "prismol/log/private_logger.hpp"

namespace prismol {

namespace {
constexpr mode_t kObjectMode = 0600;
constexpr mode_t kOthersAccess = 0077;
constexpr std::size_t kMaxSuffixBytes = 64;

bool SuffixCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

// Attempts to create or open an object that others may remove meanwhile.
constexpr int kOpenAttempts = 5;
// Where the objects' names live.
constexpr const char* kObjectDirectory = "/dev/shm";

// Why an object could not be had: the error number, and whether the object
// exists but is refused (another owner or access for others).
struct OpenFailure {
  int error = 0;
  bool refused = false;
  uid_t owner = 0;
  mode_t mode = 0;
};

void Refuse(const struct stat& info, OpenFailure& failure) {
  failure.error = EACCES;
  failure.refused = true;
  failure.owner = info.st_uid;
  failure.mode = info.st_mode & 07777;
}

// Creates the object exclusively with mode 0600, or opens the existing one
// when it belongs to this user and nobody else has access; gives it exactly
// `size` bytes.  Not valid, with `failure` filled in, otherwise.  An
// existing object this user may not open at all is refused too, its owner
// and mode read from its name.
platform::UniqueFd OpenObject(const std::string& name, std::size_t size, OpenFailure& failure) {
  const uid_t self = ::geteuid();
  failure = OpenFailure{};
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    platform::UniqueFd object(
        ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kObjectMode));
    const bool created = object.Valid();
    if (!created) {
      if (errno != EEXIST) break;
      object.Reset(::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0));
      if (!object.Valid()) {
        if (errno == ENOENT) continue;  // removed in between: create it again
        if (errno != EACCES) break;
        struct stat info {};
        if (::stat((kObjectDirectory + name).c_str(), &info) == 0) {
          Refuse(info, failure);
          return {};
        }
        if (errno == ENOENT) continue;
        errno = EACCES;
        break;
      }
    }
    struct stat info {};
    if (::fstat(object.Get(), &info) != 0) break;
    if (created) {
      // The umask may have taken bits away; the mode is set exactly all
      // the same.
      if (::fchmod(object.Get(), kObjectMode) != 0) break;
    } else if (info.st_uid != self || (info.st_mode & kOthersAccess) != 0 ||
               !S_ISREG(info.st_mode)) {
      Refuse(info, failure);
      return {};
    }
    if (static_cast<std::size_t>(info.st_size) != size &&
        ::ftruncate(object.Get(), static_cast<off_t>(size)) != 0)
      break;
    return object;
  }
  failure.error = errno;
  return {};
}

void* MapObject(int fd, std::size_t size) {
  void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return address == MAP_FAILED ? nullptr : address;
}

// Holds an exclusive flock for a scope (the set-up gate).
class GateLock {
 public:
  explicit GateLock(int fd) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~GateLock() { ::flock(fd_, LOCK_UN); }
  GateLock(const GateLock&) = delete;
  GateLock& operator=(const GateLock&) = delete;

 private:
  int fd_;
};
}  // namespace

std::string ObjectName(const char* base, uid_t user, const std::string& suffix) {
  return std::string("/").append(base).append(".").append(std::to_string(user)).append(suffix);
}

bool ObjectSuffixFromEnvironment(std::string& suffix) {
  suffix.clear();
  const char* value = std::getenv(kObjectSuffixVariable);
  if (value == nullptr) return true;
  const std::string text(value);
  if (text.size() > kMaxSuffixBytes) return false;
  for (char c : text) {
    if (!SuffixCharacter(c)) return false;
  }
  suffix = text;
  return true;
}

void SharedMemory::Fail(const char* text, int error) {
  PRISMOL_LOG(JniCallsLog(), LogLevel::kFatal, "%s%d", text, error);
  ConsoleLine(std::string(text) + std::to_string(error));
}

bool SharedMemory::Open(platform::UniqueFd& fd, const std::string& name, std::size_t size) {
  OpenFailure failure;
  fd = OpenObject(name, size, failure);
  if (fd.Valid()) return true;
  Fail("SharedMemory konnte nicht angelegt werden: ", failure.error);
  if (failure.refused) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(failure.mode));
    ConsoleLine("SharedMemory " + std::string(kObjectDirectory) + name + " abgelehnt: Besitzer " +
                std::to_string(failure.owner) + ", Modus " + mode + " (erwartet Besitzer " +
                std::to_string(::geteuid()) + ", Modus 0600)");
  }
  return false;
}

SharedMemory::SharedMemory(const std::string& suffix) {
  const uid_t self = ::geteuid();
  if (!Open(blockFd_, ObjectName(kBlockName, self, suffix), kBlockBytes)) return;
  if (!Open(companionFd_, ObjectName(kCompanionName, self, suffix), sizeof(CompanionBlock))) return;

  GateLock gate(blockFd_.Get());
  auto* block = static_cast<PrismolBlock*>(MapObject(blockFd_.Get(), kBlockBytes));
  if (block == nullptr) {
    Fail("Could not map view of file: ", errno);
    return;
  }
  auto* companion =
      static_cast<CompanionBlock*>(MapObject(companionFd_.Get(), sizeof(CompanionBlock)));
  if (companion == nullptr) {
    const int error = errno;
    ::munmap(block, kBlockBytes);
    {
      Fail("Could not map view of file: ", error);
      return;
    }
  }
  if (::flock(companionFd_.Get(), LOCK_EX | LOCK_NB) == 0) {
    // Nobody alive maps the list: whatever it holds is left over.
    std::memset(static_cast<void*>(block), 0, kBlockBytes);
    std::memset(static_cast<void*>(companion), 0, sizeof(CompanionBlock));
    if (!InitListMutex(&companion->listMutex)) {
      ::munmap(companion, sizeof(CompanionBlock));
      ::munmap(block, kBlockBytes);
      {
        Fail("listMutex handle ist NULL: ", errno);
        return;
      }
    }
    zeroed_ = true;
  }
  ::flock(companionFd_.Get(), LOCK_SH);
  block_ = block;
  companion_ = companion;
}

SharedMemory::~SharedMemory() {
  if (Ok()) {
    GateLock gate(blockFd_.Get());
    ::munmap(companion_, sizeof(CompanionBlock));
    ::munmap(block_, kBlockBytes);
    companionFd_.Reset();  // gives up the user's shared flock
  }
}

void SharedMemory::Unlink(const std::string& suffix) { Unlink(suffix, ::geteuid()); }

void SharedMemory::Unlink(const std::string& suffix, uid_t user) {
  ::shm_unlink(ObjectName(kBlockName, user, suffix).c_str());
  ::shm_unlink(ObjectName(kCompanionName, user, suffix).c_str());
}

}  // namespace prismol
