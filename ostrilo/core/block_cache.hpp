// The allocator of the engine's lists.  An evaluation builds and drops a few
// dozen whole-curve arrays; taken from the C heap each time, they make the
// heap grow and shrink by hundreds of kilobytes per call, and the kernel work
// of returning and faulting those pages back in costs more than the
// evaluation itself.  Large blocks are therefore kept, per thread, for the
// next array of that thread; small ones go to the C++ heap as usual.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

namespace ostrilo {

namespace block_cache {

// Blocks of at least this many bytes go through the cache.
inline constexpr std::size_t kMinBytes = 16 * 1024;

namespace detail {

// Each block starts with a header that records its usable size, so a block
// handed out for fewer bytes than it holds is kept at its real size.
struct alignas(alignof(std::max_align_t)) Header {
  std::size_t bytes;
};

// Limits of one thread's cache: enough for the working arrays of an
// evaluation of a densified curve of a million points, no more.
inline constexpr int kMaxBlocks = 48;
inline constexpr std::size_t kMaxBlockBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxKeptBytes = std::size_t{48} << 20;
// Block sizes are rounded up to whole pages, so that arrays that differ by a
// few elements share blocks.
inline constexpr std::size_t kGranule = 4096;

inline Header* HeaderOf(void* block) { return static_cast<Header*>(block) - 1; }

struct Cache {
  Header* blocks[kMaxBlocks] = {};
  int count = 0;
  std::size_t kept = 0;

  ~Cache();

  void Clear() noexcept {
    for (int i = 0; i < count; ++i) std::free(blocks[i]);
    count = 0;
    kept = 0;
  }

  // The smallest kept block of at least `bytes` bytes and at most twice as
  // many, removed from the cache; null when none fits.
  Header* Fit(std::size_t bytes) noexcept {
    int best = -1;
    for (int i = 0; i < count; ++i) {
      std::size_t size = blocks[i]->bytes;
      if (size >= bytes && size / 2 <= bytes && (best < 0 || size < blocks[best]->bytes)) best = i;
    }
    if (best < 0) return nullptr;
    Header* h = blocks[best];
    blocks[best] = blocks[--count];
    kept -= h->bytes;
    return h;
  }

  bool Keep(Header* h) noexcept {
    if (h->bytes > kMaxBlockBytes) return false;
    // Room is made by releasing the smallest blocks first: the large ones
    // are the expensive ones to fault in again.
    while (count > 0 && (count == kMaxBlocks || kept + h->bytes > kMaxKeptBytes)) {
      int smallest = 0;
      for (int i = 1; i < count; ++i)
        if (blocks[i]->bytes < blocks[smallest]->bytes) smallest = i;
      if (blocks[smallest]->bytes >= h->bytes) return false;
      kept -= blocks[smallest]->bytes;
      std::free(blocks[smallest]);
      blocks[smallest] = blocks[--count];
    }
    if (kept + h->bytes > kMaxKeptBytes) return false;
    blocks[count++] = h;
    kept += h->bytes;
    return true;
  }
};

// Set once the thread's cache is gone (at thread exit): blocks given back
// after that, by objects destroyed later, are released at once.
inline thread_local bool cacheGone = false;

inline Cache::~Cache() {
  Clear();
  cacheGone = true;
}

inline Cache* ThreadCache() {
  if (cacheGone) return nullptr;
  thread_local Cache cache;
  return &cache;
}

}  // namespace detail

// A block of at least `bytes` bytes (a kept one if one fits), aligned for
// any fundamental type.  Throws std::bad_alloc when memory is exhausted.
inline void* Take(std::size_t bytes) {
  using namespace detail;
  if (bytes > static_cast<std::size_t>(-1) - sizeof(Header) - kGranule) throw std::bad_alloc();
  Cache* cache = ThreadCache();
  Header* h = cache != nullptr ? cache->Fit(bytes) : nullptr;
  if (h == nullptr) {
    std::size_t rounded = (bytes + kGranule - 1) / kGranule * kGranule;
    h = static_cast<Header*>(std::malloc(sizeof(Header) + rounded));
    if (h == nullptr) throw std::bad_alloc();
    h->bytes = rounded;
  }
  return h + 1;
}

// Gives back a block from Take: kept for reuse while the thread's cache has
// room, released otherwise.  A null block is ignored.
inline void Give(void* block) noexcept {
  using namespace detail;
  if (block == nullptr) return;
  Header* h = HeaderOf(block);
  Cache* cache = ThreadCache();
  if (cache == nullptr || !cache->Keep(h)) std::free(h);
}

// Releases every block the calling thread keeps (also done at thread exit).
inline void Release() noexcept {
  if (detail::Cache* cache = detail::ThreadCache()) cache->Clear();
}

// Bytes the calling thread keeps at the moment.
inline std::size_t KeptBytes() noexcept {
  detail::Cache* cache = detail::ThreadCache();
  return cache != nullptr ? cache->kept : 0;
}

}  // namespace block_cache

template <class T>
struct CachingAllocator {
  using value_type = T;

  CachingAllocator() noexcept = default;
  template <class U>
  CachingAllocator(const CachingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= alignof(std::max_align_t), "cached blocks are max_align_t aligned");
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    std::size_t bytes = n * sizeof(T);
    if (bytes < block_cache::kMinBytes) return static_cast<T*>(::operator new(bytes));
    return static_cast<T*>(block_cache::Take(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < block_cache::kMinBytes) {
      ::operator delete(p);
      return;
    }
    block_cache::Give(p);
  }

  template <class U>
  bool operator==(const CachingAllocator<U>&) const noexcept {
    return true;
  }
};

// A list of the engine compares equal to a standard vector with the same
// elements (found by argument-dependent lookup through the allocator).
template <class T>
bool operator==(const std::vector<T, CachingAllocator<T>>& a, const std::vector<T>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace ostrilo
