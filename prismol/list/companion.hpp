// What the fixed block has no room for, in a second shared object beside it
// (named like the list mutex): the list mutex itself, the process that
// reserved and the one that activated each slot, and the processes that use
// the list.  The layout is private to this bridge version.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "prismol/list/layout.hpp"
#include "prismol/log/process_stamp.hpp"

namespace prismol {

inline constexpr int kMaxUserProcesses = 64;

// A process that loaded the bridge and its share of the usage count (its
// loads minus its exits); an ended process's share is taken back.
struct UserProcess {
  ProcessStamp process;
  std::int32_t loads;
  std::uint32_t unused;
};

struct CompanionBlock {
  pthread_mutex_t listMutex;
  ProcessStamp reserver[kSlotCount];
  ProcessStamp activator[kSlotCount];
  UserProcess users[kMaxUserProcesses];
};

}  // namespace prismol
