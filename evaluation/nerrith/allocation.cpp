// Counted block allocation (see allocation.hpp).
#include "evaluation/nerrith/allocation.hpp"

#include <atomic>
#include <cstdlib>

namespace nerrith {

namespace {
// A 32-bit count as the callers know it; atomic arithmetic wraps instead of
// overflowing.
std::atomic<int32_t> byteCount{0};
constexpr int kAttempts = 10;
}  // namespace

void* Allocate(std::size_t size) noexcept {
  byteCount.fetch_add(static_cast<int32_t>(size));
  for (int attempt = 0; attempt < kAttempts; ++attempt)
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  return nullptr;
}

void ReleaseBlock(void* block, std::size_t size) noexcept {
  byteCount.fetch_sub(static_cast<int32_t>(size));
  std::free(block);
}

void ReleaseAndClear(void** holder, std::size_t size) noexcept {
  if (holder == nullptr || *holder == nullptr) return;
  ReleaseBlock(*holder, size);
  *holder = nullptr;
}

int32_t AllocatedBytes() noexcept { return byteCount.load(); }

}  // namespace nerrith
