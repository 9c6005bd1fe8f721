// The per-thread cache of large list blocks.
#include "ostrilo/core/block_cache.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace ostrilo {
namespace {

using Doubles = std::vector<double, CachingAllocator<double>>;

TEST(BlockCache, LargeBlocksAreReusedSmallOnesAreNot) {
  block_cache::Release();
  const double* first = nullptr;
  {
    Doubles v(10000, 1.0);
    first = v.data();
  }
  const size_t kept = block_cache::KeptBytes();
  EXPECT_GE(kept, 10000 * sizeof(double));
  {
    Doubles w(9990, 2.0);  // a little smaller: the same block
    EXPECT_EQ(w.data(), first);
    EXPECT_EQ(block_cache::KeptBytes(), 0u);
    EXPECT_EQ(w[9989], 2.0);
  }
  {
    Doubles tiny(100, 0.0);  // below the cache's size: the ordinary heap
    EXPECT_EQ(block_cache::KeptBytes(), kept);
  }
  {
    Doubles quarter(2500, 0.0);  // too wasteful a fit for the kept block
    EXPECT_NE(quarter.data(), first);
  }
  block_cache::Release();
  EXPECT_EQ(block_cache::KeptBytes(), 0u);
}

TEST(BlockCache, KeepsABoundedAmount) {
  block_cache::Release();
  {
    std::vector<Doubles> many;
    for (int i = 0; i < 60; ++i) many.emplace_back(1 << 17, 0.0);  // 1 MiB each
    Doubles huge(std::size_t{17} << 17, 0.0);                      // 17 MiB: never kept
  }
  EXPECT_LE(block_cache::KeptBytes(), std::size_t{48} << 20);
  EXPECT_GT(block_cache::KeptBytes(), 0u);
  block_cache::Release();
}

TEST(BlockCache, EachThreadHasItsOwn) {
  block_cache::Release();
  { Doubles v(10000, 0.0); }
  const size_t here = block_cache::KeptBytes();
  size_t there = 1;
  std::thread([&there] {
    // A new thread starts with an empty cache; what it keeps is released
    // when it ends and never reaches this thread's cache.
    there = block_cache::KeptBytes();
    { Doubles w(20000, 0.0); }
  }).join();
  EXPECT_EQ(there, 0u);
  EXPECT_EQ(block_cache::KeptBytes(), here);
  block_cache::Release();
}

}  // namespace
}  // namespace ostrilo
