// The bounded record of the device models: the last entries in order, the
// count of all since the last Clear.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "simulators/device_frame/bounded_log.hpp"

namespace simulators::device_frame {
namespace {

// Builds the inclusive run from first to last, e.g. Range(2, 5) gives {2, 3, 4, 5}; the cases
// below use it for the entries a log must keep.
std::vector<int> Range(int first, int last) {
  std::vector<int> v(static_cast<std::size_t>(last - first + 1));
  std::iota(v.begin(), v.end(), first);
  return v;
}

// Each case adds 1 to `added` in order, then checks the kept tail and the count of all adds; after
// Clear the same log must start afresh, so one Add of 7 leaves exactly {7} and a total of 1.
TEST(BoundedLog, KeepsTheLastEntriesAndCountsAll) {
  struct Case {
    const char* name;
    std::size_t capacity;
    int added;
    std::vector<int> kept;
  };
  // With capacity 4 and 1003 adds only 1000 to 1003 stay while Total still reports 1003, and a
  // capacity of 0 still keeps the newest entry.
  const Case cases[] = {
      {"empty", 4, 0, {}},
      {"below the capacity", 4, 3, Range(1, 3)},
      {"at the capacity", 4, 4, Range(1, 4)},
      {"one past it", 4, 5, Range(2, 5)},
      {"many times over", 4, 1003, Range(1000, 1003)},
      {"capacity 0 keeps one", 0, 3, {3}},
      {"the default capacity", kLogCapacity, static_cast<int>(kLogCapacity) + 10,
       Range(11, static_cast<int>(kLogCapacity) + 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoundedLog<int> log(c.capacity);
    for (int i = 1; i <= c.added; ++i) log.Add(i);
    EXPECT_EQ(log.Entries(), c.kept);
    EXPECT_EQ(log.Total(), static_cast<std::uint64_t>(c.added));
    log.Clear();
    EXPECT_TRUE(log.Entries().empty());
    EXPECT_EQ(log.Total(), 0u);
    log.Add(7);
    EXPECT_EQ(log.Entries(), std::vector<int>{7});
    EXPECT_EQ(log.Total(), 1u);
  }
}

}  // namespace
}  // namespace simulators::device_frame
