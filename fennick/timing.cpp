/*
 * Keeps the host's bulk IN read time-out in an atomic, where 0 means unset and falls back to the
 * table's kReadTimeout.
 */
#include "fennick/timing.hpp"

#include <atomic>

namespace fennick {

namespace {
std::atomic<std::uint32_t> hostReadTimeout{0};
}

std::uint32_t ReadTimeoutMs() noexcept {
  const std::uint32_t host = hostReadTimeout.load();
  return host != 0 ? host : kReadTimeout.Ms();
}

void SetReadTimeoutMs(std::uint32_t ms) noexcept { hostReadTimeout.store(ms); }

}  // namespace fennick
