/*
 * Maps two named POSIX shared-memory objects per suffix: the block, and the companion that holds
 * the list mutex. An exclusive flock on the block descriptor serves as a gate, so one process's
 * set-up or tear-down never interleaves with another's. While holding the gate, a non-blocking
 * exclusive flock on the companion succeeds only when no live process holds it shared; the
 * constructor then zeroes both objects and initializes the list mutex. Each process that finishes
 * set-up keeps a shared companion flock until its destructor closes that descriptor.
 */
#include "prismol/shared_memory.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "prismol/console.hpp"
#include "prismol/list_mutex.hpp"
#include "prismol/log_text.hpp"
#include "prismol/private_logger.hpp"

namespace prismol {

namespace {
// Owner read and write only, so other accounts cannot open the objects.
constexpr mode_t kObjectMode = 0600;
constexpr std::size_t kMaxSuffixBytes = 64;

// Only letters, digits, '_', '-' and '.', so the object name keeps its single leading slash.
bool SuffixCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

std::string ObjectPath(const char* name, const std::string& suffix) {
  return std::string("/").append(name).append(suffix);
}

// Opens or creates the object and gives it exactly `size` bytes.
int OpenObject(const std::string& path, std::size_t size) {
  const int fd = ::shm_open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kObjectMode);
  if (fd < 0) return -1;
  struct stat info {};
  // The object is resized only when its size differs, so an existing object of the right size
  // keeps its contents.
  if (::fstat(fd, &info) != 0 ||
      (static_cast<std::size_t>(info.st_size) != size && ::ftruncate(fd, static_cast<off_t>(size)) != 0)) {
    const int error = errno;
    ::close(fd);
    // errno is restored after close because callers hand it to Fail.
    errno = error;
    return -1;
  }
  return fd;
}

void* MapObject(int fd, std::size_t size) {
  void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return address == MAP_FAILED ? nullptr : address;
}

// Holds an exclusive flock for a scope (the set-up gate).
class GateLock {
 public:
  explicit GateLock(int fd) : fd_(fd) {
    // Retries only when a signal interrupts the wait.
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

bool ObjectSuffixFromEnvironment(std::string& suffix) {
  suffix.clear();
  const char* value = std::getenv(kObjectSuffixVariable);
  // A missing variable is success with an empty suffix. An over-long suffix or one with a bad
  // character fails, leaving the suffix cleared.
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

SharedMemory::SharedMemory(const std::string& suffix) {
  blockFd_.Reset(OpenObject(ObjectPath(kBlockName, suffix), kBlockBytes));
  if (!blockFd_.Valid()) { Fail("SharedMemory konnte nicht angelegt werden: ", errno); return; }
  companionFd_.Reset(OpenObject(ObjectPath(kCompanionName, suffix), sizeof(CompanionBlock)));
  if (!companionFd_.Valid()) { Fail("SharedMemory konnte nicht angelegt werden: ", errno); return; }

  // Without the gate, a second process could map the list while the first is still zeroing it.
  GateLock gate(blockFd_.Get());
  auto* block = static_cast<PrismolBlock*>(MapObject(blockFd_.Get(), kBlockBytes));
  if (block == nullptr) { Fail("Could not map view of file: ", errno); return; }
  auto* companion = static_cast<CompanionBlock*>(MapObject(companionFd_.Get(), sizeof(CompanionBlock)));
  if (companion == nullptr) {
    const int error = errno;
    ::munmap(block, kBlockBytes);
    { Fail("Could not map view of file: ", error); return; }
  }
  // Flocks end when their holder's descriptor closes or its process dies, so success means
  // contents left by ended processes, which are discarded.
  if (::flock(companionFd_.Get(), LOCK_EX | LOCK_NB) == 0) {
    // Nobody alive maps the list: whatever it holds is left over.
    std::memset(static_cast<void*>(block), 0, kBlockBytes);
    std::memset(static_cast<void*>(companion), 0, sizeof(CompanionBlock));
    if (!InitListMutex(&companion->listMutex)) {
      ::munmap(companion, sizeof(CompanionBlock));
      ::munmap(block, kBlockBytes);
      { Fail("listMutex handle ist NULL: ", errno); return; }
    }
    zeroed_ = true;
  }
  ::flock(companionFd_.Get(), LOCK_SH);
  // Assigned only here, so every early return above leaves them unset.
  block_ = block;
  companion_ = companion;
}

SharedMemory::~SharedMemory() {
  if (Ok()) {
    GateLock gate(blockFd_.Get());
    ::munmap(companion_, sizeof(CompanionBlock));
    ::munmap(block_, kBlockBytes);
    // Closing the descriptor drops the shared flock; this happens under the gate, so a concurrent
    // constructor cannot test it midway.
    companionFd_.Reset();  // gives up the user's shared flock
  }
}

// Only removes the names; existing mappings stay valid until they are unmapped.
void SharedMemory::Unlink(const std::string& suffix) {
  ::shm_unlink(ObjectPath(kBlockName, suffix).c_str());
  ::shm_unlink(ObjectPath(kCompanionName, suffix).c_str());
}

}  // namespace prismol
