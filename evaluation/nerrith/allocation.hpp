// Block allocation that retries and keeps a process-wide count of the
// bytes handed out and not yet returned.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nerrith {

// Adds size to the count (also when the allocation then fails) and tries
// up to 10 times; null after 10 failures.
void* Allocate(std::size_t size) noexcept;
// Subtracts size from the count and frees the block.
void ReleaseBlock(void* block, std::size_t size) noexcept;
// ReleaseBlock(*holder) and *holder = null, when *holder is not null.
void ReleaseAndClear(void** holder, std::size_t size) noexcept;
int32_t AllocatedBytes() noexcept;

}  // namespace nerrith
