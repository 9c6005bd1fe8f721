// The two shared objects of the list: "PrismolMemory" (the fixed block) and
// "SpektrometerListMutex" (the companion with the mutex and the process
// tables), POSIX shared memory of mode 0600.  They belong to one user: their
// names carry the user's id, a new object is created exclusively and given
// mode 0600 whatever the umask, and an existing one is used only when it
// belongs to this user and nobody else may open it (another account could
// otherwise plant an object the bridge would trust).
//
// Every user holds a shared flock on the companion for as long as it maps
// it.  Setting up runs under an exclusive flock on the block: when a
// non-blocking exclusive flock on the companion succeeds there, no live
// process maps the objects, and both are zeroed (the mutex set up anew).
// A killed process loses its flock with its descriptors, so it no longer
// keeps the objects from being zeroed.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/unique_fd.hpp"
#include "prismol/list/companion.hpp"
#include "prismol/list/layout.hpp"

namespace prismol {

// The environment variable whose value suffixes both object names (tests;
// unset in production).  Letters, digits, '_', '-' and '.' only, at most
// 64 bytes; any other value is refused.
inline constexpr const char* kObjectSuffixVariable = "PRISMOL_OBJECT_SUFFIX";
inline constexpr const char* kBlockName = "PrismolMemory";
inline constexpr const char* kCompanionName = "SpektrometerListMutex";

// The suffix from the environment; false for a value that is refused.
bool ObjectSuffixFromEnvironment(std::string& suffix);

// The name of a shared object of the list (`base` kBlockName or
// kCompanionName) for the user `user`: "/PrismolMemory.1000_suffix" lives
// at /dev/shm/PrismolMemory.1000_suffix.
std::string ObjectName(const char* base, uid_t user, const std::string& suffix);

class SharedMemory {
 public:
  // Opens or creates both objects of `suffix` and maps them.  On failure
  // logs (fatal) and writes the line to the standard output; Ok() is false.
  explicit SharedMemory(const std::string& suffix);
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  bool Ok() const noexcept { return block_ != nullptr && companion_ != nullptr; }
  PrismolBlock* Block() const noexcept { return block_; }
  CompanionBlock* Companion() const noexcept { return companion_; }
  // Whether this process found no live user and zeroed the objects.
  bool Zeroed() const noexcept { return zeroed_; }

  // Removes both names of this user (tests clean up after themselves), or
  // of `user`.
  static void Unlink(const std::string& suffix);
  static void Unlink(const std::string& suffix, uid_t user);

 private:
  void Fail(const char* text, int error);
  // Opens or creates one object into `fd`; false after its failure lines.
  bool Open(platform::UniqueFd& fd, const std::string& name, std::size_t size);

  platform::UniqueFd blockFd_;
  platform::UniqueFd companionFd_;
  PrismolBlock* block_ = nullptr;
  CompanionBlock* companion_ = nullptr;
  bool zeroed_ = false;
};

}  // namespace prismol
