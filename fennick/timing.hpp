// Fennick's delays, time-outs and limits.  The time-outs are timing-table
// entries (platform/timing.hpp), so tests and SYSTEM_TIMING shorten them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/timing.hpp"

namespace fennick {

// One bulk OUT write of a flush.
inline constexpr platform::Timing kWriteTimeout{"fennick", "writeTimeout", 10000};
// One vendor control request.
inline constexpr platform::Timing kVendorTimeout{"fennick", "vendorTimeout", 5000};
// One bulk IN read, until the host sets its own read time-out.
inline constexpr platform::Timing kReadTimeout{"fennick", "readTimeout", 10000};

// Bytes the interrupt queue holds at most while the host does not read it;
// an event packet that does not fit is dropped whole.
inline constexpr std::size_t kInterruptQueueLimit = 1024 * 1024;

// The read time-out in effect: the host's setting, else the table's.
std::uint32_t ReadTimeoutMs() noexcept;
// The host's read time-out (0 falls back to the table's).
void SetReadTimeoutMs(std::uint32_t ms) noexcept;

}  // namespace fennick
