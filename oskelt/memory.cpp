/*
 * Collects six memory figures, in bytes, from /proc texts and the address-space limit.
 * MemoryFiguresFrom parses texts it is given, so it runs without the live system.
 * CurrentMemoryFigures feeds it the current /proc/meminfo and /proc/self/status and the result of
 * AddressSpace.
 */
#include "oskelt/memory.hpp"

#include <sys/resource.h>

#include <charconv>
#include <limits>
#include <optional>
#include <string>

#include "oskelt/file_text.hpp"
#include "oskelt/text_lines.hpp"

namespace oskelt {
namespace {

constexpr std::uint64_t kBytesPerKb = 1024;
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

// The user part of the virtual address space of this architecture.
#if defined(__x86_64__)
constexpr std::uint64_t kUserAddressSpace = std::uint64_t{1} << 47;
#elif defined(__aarch64__)
constexpr std::uint64_t kUserAddressSpace = std::uint64_t{1} << 48;
#elif UINTPTR_MAX == 0xFFFFFFFFu
constexpr std::uint64_t kUserAddressSpace = std::uint64_t{3} << 30;
#else
constexpr std::uint64_t kUserAddressSpace = std::uint64_t{1} << 47;
#endif

// Uses the soft RLIMIT_AS when one is set; when it is unlimited or getrlimit fails, the
// architecture's user address-space size stands in.
std::uint64_t AddressSpace() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    return static_cast<std::uint64_t>(limit.rlim_cur);
  }
  return kUserAddressSpace;
}

// Gives 0 instead of wrapping around when used exceeds total.
std::uint64_t Remaining(std::uint64_t total, std::uint64_t used) {
  return total > used ? total - used : 0;
}

}  // namespace

std::uint64_t ProcFigureBytes(std::string_view text, std::string_view key) {
  std::optional<std::uint64_t> bytes;
  // Only the first line that starts with the key directly followed by ':' counts, so "VmSize"
  // matches neither "VmSizeX:" nor a later duplicate.
  ForEachLine(text, [&](std::string_view line) {
    if (bytes || line.size() <= key.size() || line.substr(0, key.size()) != key ||
        line[key.size()] != ':') {
      return;
    }
    std::string_view rest = Trim(line.substr(key.size() + 1));
    std::uint64_t kb = 0;
    // from_chars stops at the first non-digit, so "16384 kB" reads 16384 and yields 16777216
    // bytes. Text with no leading digits, or a number too large for 64 bits, gives 0; a kB figure
    // whose byte count would overflow is capped at the maximum.
    auto [ptr, error] = std::from_chars(rest.data(), rest.data() + rest.size(), kb);
    if (error != std::errc{}) {
      bytes = 0;
    } else if (kb > std::numeric_limits<std::uint64_t>::max() / kBytesPerKb) {
      bytes = std::numeric_limits<std::uint64_t>::max();
    } else {
      bytes = kb * kBytesPerKb;
    }
  });
  return bytes.value_or(0);
}

MemoryFigures MemoryFiguresFrom(std::string_view meminfo, std::string_view status,
                                std::uint64_t addressSpace) {
  MemoryFigures figures;
  figures.totalPhysical = ProcFigureBytes(meminfo, "MemTotal");
  figures.freePhysical = ProcFigureBytes(meminfo, "MemAvailable");
  figures.totalPaging = ProcFigureBytes(meminfo, "CommitLimit");
  figures.freePaging = Remaining(figures.totalPaging, ProcFigureBytes(meminfo, "Committed_AS"));
  figures.totalVirtual = addressSpace;
  figures.freeVirtual = Remaining(addressSpace, ProcFigureBytes(status, "VmSize"));
  return figures;
}

MemoryFigures CurrentMemoryFigures() {
  return MemoryFiguresFrom(ReadTextFile("/proc/meminfo"), ReadTextFile("/proc/self/status"),
                           AddressSpace());
}

// Values above 2^32 - 1 become all ones, which reads as -1; 3 GiB (0xC0000000) reads as
// -1073741824.
std::int32_t Clamp32(std::uint64_t bytes) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes > kMax32 ? kMax32 : bytes));
}

}  // namespace oskelt
