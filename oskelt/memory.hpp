// Memory figures: physical memory, commit limit and address space.
#pragma once

#include <cstdint>
#include <string_view>

namespace oskelt {

// The six figures in bytes, in the order of the host's natives.
struct MemoryFigures {
  std::uint64_t totalPhysical = 0;  // MemTotal
  std::uint64_t freePhysical = 0;   // MemAvailable
  std::uint64_t totalPaging = 0;    // CommitLimit
  std::uint64_t freePaging = 0;     // CommitLimit - Committed_AS, 0 when negative
  std::uint64_t totalVirtual = 0;   // RLIMIT_AS, or the architecture's user address space
  std::uint64_t freeVirtual = 0;    // totalVirtual - VmSize, 0 when negative
};

// The kB figure of `key` ("MemTotal") in a /proc/meminfo or /proc/self/status
// text, in bytes; 0 when missing.
std::uint64_t ProcFigureBytes(std::string_view text, std::string_view key);

// Figures from the texts of /proc/meminfo and /proc/self/status and the
// address-space size.
MemoryFigures MemoryFiguresFrom(std::string_view meminfo, std::string_view status,
                                std::uint64_t addressSpace);

// The figures of this process and system now.
MemoryFigures CurrentMemoryFigures();

// A figure as a 32-bit system reports it: at most 2^32 - 1, the 32 bits
// handed over unchanged (so 2^31 and more read as negative numbers).
std::int32_t Clamp32(std::uint64_t bytes);

}  // namespace oskelt
