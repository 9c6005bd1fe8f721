/*
 * Checks how memory figures are derived from the text of /proc/meminfo and /proc/self/status: kB
 * values become bytes, free physical memory is MemAvailable, free paging space is CommitLimit
 * minus Committed_AS floored at zero, and free virtual space is the given address space size minus
 * VmSize. Clamp32 reports a byte count as a 32-bit value, and the live figures are checked only
 * for consistency.
 */
#include "oskelt/memory.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace oskelt {
namespace {

constexpr const char* kMeminfo =
    "MemTotal:       16318440 kB\n"
    "MemFree:         1022428 kB\n"
    "MemAvailable:    9437184 kB\n"
    "CommitLimit:    12354620 kB\n"
    "Committed_AS:   14000000 kB\n";
constexpr const char* kStatus = "Name:\tjava\nVmPeak:\t 9000 kB\nVmSize:\t    4096 kB\n";

TEST(Memory, ReadsTheFiguresInBytes) {
  // 2^47 bytes stands in for the address space size; free physical uses MemAvailable (9437184 kB),
  // not MemFree.
  MemoryFigures figures = MemoryFiguresFrom(kMeminfo, kStatus, std::uint64_t{1} << 47);
  EXPECT_EQ(figures.totalPhysical, 16318440ull * 1024);
  EXPECT_EQ(figures.freePhysical, 9437184ull * 1024);
  EXPECT_EQ(figures.totalPaging, 12354620ull * 1024);
  // Committed_AS of 14000000 kB exceeds CommitLimit of 12354620 kB; the difference would be
  // negative, so the figure is zero.
  EXPECT_EQ(figures.freePaging, 0u);  // overcommitted: never negative
  EXPECT_EQ(figures.totalVirtual, std::uint64_t{1} << 47);
  // Only VmSize counts (4096 kB = 4194304 bytes); VmPeak is ignored.
  EXPECT_EQ(figures.freeVirtual, (std::uint64_t{1} << 47) - 4096ull * 1024);
}

TEST(Memory, MissingOrMalformedFiguresAreZero) {
  // A key matches only in full: "MemTotalX" is not MemTotal, and a MemTotal line without a number
  // gives 0.
  EXPECT_EQ(ProcFigureBytes("MemTotalX: 5 kB\nMemTotal:\n", "MemTotal"), 0u);
  EXPECT_EQ(ProcFigureBytes("", "MemTotal"), 0u);
  // 10 kB - 4 kB = 6144 bytes of paging space; with no status text VmSize is 0, so free virtual
  // equals the 4096 given.
  MemoryFigures figures = MemoryFiguresFrom("CommitLimit: 10 kB\nCommitted_AS: 4 kB\n", "", 4096);
  EXPECT_EQ(figures.freePaging, 6u * 1024);
  EXPECT_EQ(figures.freeVirtual, 4096u);
}

TEST(Memory, ClampsAsA32BitSystem) {
  struct Case {
    std::uint64_t bytes;
    std::int32_t reported;
  };
  // Up to 2^32 - 1 the low 32 bits are reported unchanged, so 2^31 reads as INT32_MIN; larger
  // counts clamp to 0xFFFFFFFF, which reads as -1.
  const Case cases[] = {
      {0, 0},
      {0x7FFFFFFF, 0x7FFFFFFF},
      {0x80000000, std::numeric_limits<std::int32_t>::min()},  // 2^31: the bits unchanged
      {0xFFFFFFFF, -1},
      {0x100000000, -1},  // above 2^32 - 1: clamped
      {std::numeric_limits<std::uint64_t>::max(), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(Clamp32(c.bytes), c.reported) << c.bytes;
}

// Figures of the running machine: only their relations can be asserted, not their values.
TEST(Memory, CurrentFiguresAreConsistent) {
  MemoryFigures figures = CurrentMemoryFigures();
  EXPECT_GT(figures.totalPhysical, 0u);
  EXPECT_LE(figures.freePhysical, figures.totalPhysical);
  EXPECT_LE(figures.freePaging, figures.totalPaging);
  EXPECT_GT(figures.totalVirtual, 0u);
  EXPECT_LE(figures.freeVirtual, figures.totalVirtual);
}

}  // namespace
}  // namespace oskelt
